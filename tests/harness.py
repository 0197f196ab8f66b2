"""Runs the real player programs under a private Xvfb, through the capture layer.

Settings come from the environment that CTest gives every test:
  ANIM_BUILD_DIR   the build folder (programs, capture layer, pictures/)
"""

import atexit
import os
import shutil
import subprocess
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager
from dataclasses import dataclass, field

BUILD_DIR = os.path.abspath(os.environ.get("ANIM_BUILD_DIR", "build"))
PROGRAMS = ("anim_windowed", "anim_fullscreen")
PICTURES = ("main.bmp", "suni1.bmp", "suni2.bmp", "furo.bmp",
            "grass.bmp", "blood1.bmp", "blood2.bmp", "blood3.bmp")
CAPTURE = os.path.join(BUILD_DIR, "tests", "capture", "libanim_capture.so")
PICTURES_DIR = os.path.join(BUILD_DIR, "pictures")

# The pauses of a complete run, scene by scene.
RUN_PAUSES = [50] * 52 + [50] * 35 + [500] * 3 + [5000]


def program_path(name):
    """A program of the build folder by name, or any program by absolute path."""
    return name if os.path.isabs(name) else os.path.join(BUILD_DIR, name)


class Xvfb:
    """A private X server at the given depth; its display number is picked by the server."""

    def __init__(self, depth=24, size="1024x768"):
        self.depth = depth
        self.size = size

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.size}x{self.depth}",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


@contextmanager
def x_workers(depth=24, count=4):
    """Threads that each own a private X server (full-screen programs cannot share one).

    Yields submit(fn, *args), which runs fn(display, *args) on one of them and returns a future."""
    servers, local, lock = [], threading.local(), threading.Lock()

    def call(fn, *args):
        if not hasattr(local, "server"):
            local.server = Xvfb(depth).__enter__()
            with lock:
                servers.append(local.server)
        return fn(local.server.display, *args)

    pool = ThreadPoolExecutor(count)
    try:
        yield lambda fn, *args: pool.submit(call, fn, *args)
    finally:
        pool.shutdown()
        for server in servers:
            server.__exit__(None, None, None)


@dataclass
class Event:
    us: int
    name: str
    args: list


@dataclass
class Run:
    status: int
    stderr: str
    events: list = field(default_factory=list)

    def named(self, name):
        return [e for e in self.events if e.name == name]

    @property
    def frames(self):
        return self.named("frame")

    @property
    def frame_crcs(self):
        return [e.args[e.args.index("crc") + 1] for e in self.frames]

    @property
    def pauses(self):
        return [int(e.args[0]) for e in self.named("rest")]

    @property
    def messages(self):
        return [" ".join(e.args).replace("\\n", "\n").replace("\\\\", "\\") for e in self.named("message")]

    @property
    def depth_requests(self):
        return [int(e.args[0]) for e in self.named("set_color_depth")]

    @property
    def mode_requests(self):
        """(depth, result) of every graphics mode request but the text mode."""
        out = []
        for e in self.named("set_gfx_mode"):
            if e.args[0] != "TEXT":
                out.append((int(e.args[e.args.index("depth") + 1]), int(e.args[e.args.index("->") + 1])))
        return out

    @property
    def loads(self):
        return [e.args[0] for e in self.named("load_bitmap")]


def make_workdir(pictures_dir=PICTURES_DIR, leave_out=()):
    """A fresh working folder holding copies of the pictures."""
    work = tempfile.mkdtemp(prefix="anim-test-")
    atexit.register(shutil.rmtree, work, True)
    for name in PICTURES:
        if name not in leave_out:
            shutil.copy(os.path.join(pictures_dir, name), work)
    return work


def player_env(display, log, capture=True, desktop_depth=None, fail_depths=(), sleep=False,
               frames_dir=None, extra_env=None):
    """The environment of one run: the display and the capture layer's settings."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if display:
        env["DISPLAY"] = display
    if capture:
        env["LD_PRELOAD"] = CAPTURE
        env["ANIM_CAPTURE_LOG"] = log
        if desktop_depth is not None:
            env["ANIM_CAPTURE_DESKTOP_DEPTH"] = str(desktop_depth)
        if fail_depths:
            env["ANIM_CAPTURE_FAIL_DEPTHS"] = ",".join(map(str, fail_depths))
        if not sleep:
            env["ANIM_CAPTURE_NO_SLEEP"] = "1"
        if frames_dir:
            env["ANIM_CAPTURE_FRAMES_DIR"] = frames_dir
    env.update(extra_env or {})
    return env


def read_events(log):
    """The events that the capture layer has written to log so far."""
    events = []
    if os.path.exists(log):
        with open(log) as f:
            for line in f:
                if not line.endswith("\n"):
                    break                    # still being written
                us, name, *rest = line.rstrip("\n").split(" ")
                events.append(Event(int(us), name, rest))
    return events


def run_player(program, display, workdir, args=(), desktop_depth=None, fail_depths=(),
               sleep=False, frames_dir=None, extra_env=None, capture=True, timeout=120,
               wrapper=()):
    """Runs one program in workdir and returns its status, stderr and recorded events."""
    # A log of its own, so that runs in one folder may run side by side.
    fd, log = tempfile.mkstemp(prefix=".capture-", suffix=".log", dir=workdir)
    os.close(fd)
    env = player_env(display, log, capture, desktop_depth, fail_depths, sleep, frames_dir, extra_env)
    try:
        proc = subprocess.run([*wrapper, program_path(program), *args], cwd=workdir, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=timeout)
        return Run(proc.returncode, proc.stderr, read_events(log) if capture else [])
    finally:
        os.remove(log)
