"""Starts X servers and players, and reads what the capture layer recorded.

The one place that does these, for the tests, the Windows tests, the preview
and the bench. The build folder (programs, capture layer, pictures/) is the
repository's build/, beside this folder's parent; ANIM_BUILD_DIR overrides it.
"""

import functools
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor
from contextlib import ExitStack, contextmanager
from dataclasses import dataclass, field

from animation import PICTURES

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.path.abspath(os.environ.get("ANIM_BUILD_DIR") or os.path.join(ROOT, "build"))
PROGRAMS = ("anim_windowed", "anim_fullscreen")
CAPTURE = os.path.join(BUILD_DIR, "tests", "capture", "libanim_capture.so")
PICTURES_DIR = os.path.join(BUILD_DIR, "pictures")
# The stand-in message box's folder, for PATH (tests/box/recording_box.cpp).
RECORDING_BOX_DIR = os.path.join(BUILD_DIR, "tests", "box")


def _preload():
    """LD_PRELOAD for a run through the capture layer. A sanitizer build names the
    sanitizer's runtime (tests/capture/preload_first), which must be loaded before it."""
    first = os.path.join(BUILD_DIR, "tests", "capture", "preload_first")
    if not os.path.exists(first):
        return CAPTURE
    with open(first) as f:
        return f.read().strip() + ":" + CAPTURE


PRELOAD = _preload()


@functools.cache
def emulated():
    """Whether the programs here run under qemu's user emulation (an arm64 Debian on an amd64
    machine, say, the kernel starting the emulator for each program through binfmt_misc), not on
    a processor of their own kind, as on a real arm64 machine.

    The emulator hides itself from the program it runs (uname names the emulated processor,
    /proc/self/exe the program), but not what the kernel says of another process: to the kernel
    a child of an emulated process is the emulator again, before and after it starts its program."""
    with subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL) as child:
        try:
            exe = os.readlink(f"/proc/{child.pid}/exe")
        except OSError:
            exe = ""
        child.stdin.close()
    return os.path.basename(exe).startswith("qemu-")


def slowness():
    """How many times longer a whole test, or a test's wait for a whole run, may take here: qemu's
    user emulation runs programs about 20 times slower. The program's own bounds (a stop within
    its second, say) are never scaled."""
    return 20 if emulated() else 1


def program_stderr(status, stderr):
    """What the program wrote on standard error: under emulation, without the line that qemu
    itself adds as the program it runs dies of a signal that dumps core (even with no core file
    allowed). Anything else, there and elsewhere, is the program's."""
    if emulated() and status < 0:
        line = f"qemu: uncaught target signal {-status} ({signal.strsignal(-status)}) - core dumped\n"
        if stderr.endswith(line):
            return stderr[:-len(line)]
    return stderr


def program_path(name):
    """A program of the build folder by name, or any program by absolute path."""
    return name if os.path.isabs(name) else os.path.join(BUILD_DIR, name)


def start_server(command):
    """Starts the X server that command runs, which picks its display number and tells it
    through -displayfd: the process and its display (":N"), or None for the display when
    the server told none (it did not start)."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen([*command, "-displayfd", str(write_fd)], pass_fds=(write_fd,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    return proc, ":" + number if number else None


class Xvfb:
    """A private X server at the given depth and size; its display number is picked by the server.
    With built_in_fonts, it has only the two fonts compiled into it (fixed and cursor), as a
    machine without the X fonts packages has.

    A context: the server runs from entering to leaving it. With tcp, it also listens on TCP
    (the loopback is where the tests reach it). With frame_buffer_dir, the server keeps its
    screen in a file there (Xvfb_screen0, an X window dump), which can be read at any moment;
    the pointer's cursor is then not drawn, as it is in no window's contents."""

    def __init__(self, depth=24, width=1024, height=768, wrapper=(), built_in_fonts=False, tcp=False,
                 frame_buffer_dir=None):
        self.depth, self.width, self.height, self.wrapper, self.tcp = depth, width, height, wrapper, tcp
        self.fonts = ("-fp", "built-ins") if built_in_fonts else ()
        self.fbdir = ("-fbdir", frame_buffer_dir, "-nocursor") if frame_buffer_dir else ()

    def __enter__(self):
        self.proc, self.display = start_server(
            [*self.wrapper, "Xvfb", "-screen", "0", f"{self.width}x{self.height}x{self.depth}",
             "-listen" if self.tcp else "-nolisten", "tcp", "-noreset", *self.fonts, *self.fbdir])
        if not self.display:
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError(f"Xvfb did not start at depth {self.depth}")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def modeline(size):
    """An Xorg mode line for a size ("1280x720") at about 60 Hz, which the dummy driver takes."""
    w, h = map(int, size.split("x"))
    clock = (w + 336) * (h + 40) * 60 / 1e6
    return f'Modeline "{size}" {clock:.3f} {w} {w + 56} {w + 176} {w + 336} {h} {h + 1} {h + 4} {h + 40} -hsync +vsync'


class Xorg:
    """A private Xorg with the dummy video driver, which really switches modes (XF86VidMode):
    a 1024 x 768 screen at depth 24 with the modes 1024x768, 800x600 and 640x480, the first one
    set; or with modes, a screen that holds all of them, with those modes in that order. The
    server has a configuration, a log and no input devices of its own, shares the virtual
    terminals and never switches them, so that it runs without a console of its own, in a
    container too. Only root may start Xorg so (needs_root says why not, or None).

    A context, as Xvfb: the server runs from entering to leaving it; kill() ends it sooner."""

    def __init__(self, modes=None):
        self.modes = modes

    CONFIG = """
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
  Modeline "640x480" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1024x768" "800x600" "640x480"
    Virtual 1024 768
  EndSubSection
EndSection
"""

    def config(self):
        if not self.modes:
            return self.CONFIG
        sizes = [tuple(map(int, m.split("x"))) for m in self.modes]
        lines = "\n".join("  " + modeline(m) for m in self.modes)
        names = " ".join(f'"{m}"' for m in self.modes)
        virtual = f"{max(w for w, _ in sizes)} {max(h for _, h in sizes)}"
        config = re.sub(r'(  Modeline .*\n)+', lines + "\n", self.CONFIG)
        return config.replace('Modes "1024x768" "800x600" "640x480"', "Modes " + names) \
                     .replace("Virtual 1024 768", "Virtual " + virtual)

    @staticmethod
    def needs_root():
        return None if os.geteuid() == 0 else "Xorg needs root here"

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="anim-xorg-")
        config = os.path.join(self.folder, "xorg.conf")
        with open(config, "w") as f:
            f.write(self.config())
        os.mkdir(os.path.join(self.folder, "xorg.conf.d"))
        self.proc, self.display = start_server(
            ["Xorg", "-config", config, "-configdir", os.path.join(self.folder, "xorg.conf.d"),
             "-logfile", os.path.join(self.folder, "Xorg.log"),
             "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", "vt1"])
        if not self.display:
            self.kill()
            with open(os.path.join(self.folder, "Xorg.log"), errors="replace") as f:
                log = f.read()
            shutil.rmtree(self.folder, True)
            raise RuntimeError("Xorg with the dummy driver did not start:\n" + log[-3000:])
        return self

    def kill(self):
        self.proc.terminate()
        self.proc.wait()

    def __exit__(self, *exc):
        self.kill()
        shutil.rmtree(self.folder, True)


@contextmanager
def x_workers(depth=24, count=4, kind=None, **server):
    """Threads that each own a private X server (full-screen programs cannot share one), made
    with Xvfb's other settings in server, or by kind() when given (Xorg).

    Yields submit(fn, *args), which runs fn(display, *args) on one of them and returns a future."""
    local, lock = threading.local(), threading.Lock()
    with ExitStack() as servers:
        def call(fn, *args):
            if not hasattr(local, "server"):
                with lock:
                    local.server = servers.enter_context(kind() if kind else Xvfb(depth, **server))
            return fn(local.server.display, *args)

        with ThreadPoolExecutor(count) as pool:
            yield lambda fn, *args: pool.submit(call, fn, *args)


def ppm_rows(ppm):
    """A binary PPM picture with 8 bits a channel, as ImageMagick and grim write one: its width,
    its height and its rows of RGB bytes."""
    magic, width, height, top, rgb = ppm.split(maxsplit=4)
    assert (magic, top) == (b"P6", b"255"), ppm[:20]
    width, height = int(width), int(height)
    return width, height, [rgb[row * width * 3:(row + 1) * width * 3] for row in range(height)]


# --- work folders -------------------------------------------------------------------------

def work_folder(test, prefix="anim-test-"):
    """A fresh empty folder, removed when the test is done, passed or failed: given a test
    class, when the class is done; given None (in setUpModule), when the module is done."""
    folder = tempfile.mkdtemp(prefix=prefix)
    if test is None:
        unittest.addModuleCleanup(shutil.rmtree, folder, True)
    elif isinstance(test, type):
        test.addClassCleanup(shutil.rmtree, folder, True)
    else:
        test.addCleanup(shutil.rmtree, folder, True)
    return folder


def copy_pictures(folder, pictures_dir=PICTURES_DIR, leave_out=()):
    """Copies the pictures, but those left out, into folder; returns folder."""
    for name in PICTURES:
        if name not in leave_out:
            shutil.copy(os.path.join(pictures_dir, name), folder)
    return folder


def make_workdir(test, pictures_dir=PICTURES_DIR, leave_out=()):
    """A work folder of the test's (see work_folder) holding copies of the pictures."""
    return copy_pictures(work_folder(test), pictures_dir, leave_out)


# --- starting a player --------------------------------------------------------------------

def player_env(display, log, capture=True, desktop_depth=None, fail_depths=(), sleep=False,
               frames_dir=None, pixels=True, extra_env=None):
    """The environment of one run: the display and the capture layer's settings.

    Nothing of the caller's own settings for the capture layer is passed on."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANIM_") and k not in ("DISPLAY", "LD_PRELOAD")}
    if display:
        env["DISPLAY"] = display
    if capture:
        env["LD_PRELOAD"] = PRELOAD
        env["ANIM_CAPTURE_LOG"] = log
        if desktop_depth is not None:
            env["ANIM_CAPTURE_DESKTOP_DEPTH"] = str(desktop_depth)
        if fail_depths:
            env["ANIM_CAPTURE_FAIL_DEPTHS"] = ",".join(map(str, fail_depths))
        if not sleep:
            env["ANIM_CAPTURE_NO_SLEEP"] = "1"
        if frames_dir:
            env["ANIM_CAPTURE_FRAMES_DIR"] = frames_dir
        if not pixels:
            env["ANIM_CAPTURE_NO_PIXELS"] = "1"
    env.update(extra_env or {})
    return env


def start_player(program, workdir, env, args=(), wrapper=(), **popen):
    """Starts a program (ours by name, any by absolute path) in workdir; returns the process.

    Standard input and output are /dev/null and standard error a text pipe, unless popen says otherwise."""
    for stream, default in (("stdin", subprocess.DEVNULL), ("stdout", subprocess.DEVNULL),
                            ("stderr", subprocess.PIPE)):
        popen.setdefault(stream, default)
    popen.setdefault("text", True)
    return subprocess.Popen([*wrapper, program_path(program), *args], cwd=workdir, env=env, **popen)


def run_player(program, display, workdir, args=(), timeout=120, wrapper=(), capture=True, preexec_fn=None,
               **settings):
    """Runs one program in workdir to its end and returns its status, stderr and recorded events;
    a run still going after timeout seconds (slowness() times that under emulation) is killed.

    settings are player_env's (desktop_depth, fail_depths, sleep, frames_dir, extra_env, ...)."""
    # A log of its own, so that runs in one folder may run side by side.
    fd, log = tempfile.mkstemp(prefix=".capture-", suffix=".log", dir=workdir)
    os.close(fd)
    try:
        proc = start_player(program, workdir, player_env(display, log, capture, **settings), args, wrapper,
                            preexec_fn=preexec_fn)
        try:
            _, stderr = proc.communicate(timeout=timeout * slowness())
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
        return Run(proc.returncode, program_stderr(proc.returncode, stderr), read_events(log) if capture else [])
    finally:
        os.remove(log)


# --- the capture log ----------------------------------------------------------------------

@dataclass
class Event:
    us: int        # microseconds since the log's start
    name: str
    args: list


def read_log(path, prefix=""):
    """The events of a log written so far (the capture layer's, the bench's present log or frame
    watcher's), each name after prefix, and the log's start as absolute CLOCK_MONOTONIC
    nanoseconds (None before its first line)."""
    events, start = [], None
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if not line.endswith("\n"):
                    break                    # still being written
                us, name, *rest = line.rstrip("\n").split(" ")
                if name == "monotonic_start_ns":
                    start = int(rest[0])
                else:
                    events.append(Event(int(us), prefix + name, rest))
    return events, start


def read_events(path):
    """The events that the capture layer has written to the log so far."""
    return read_log(path)[0]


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
    def server_frame_crcs(self):
        """What the X server showed at each pause (ANIM_CAPTURE_SERVER_FRAMES)."""
        return [e.args[2] for e in self.named("server_frame")]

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
