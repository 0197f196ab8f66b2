"""What a complete run costs over its pauses, beside ImageMagick's animate.

Plays complete runs, with the real pauses, of both programs under private
Xvfb servers at 16 and 32 bits, and of the same 91 frames as an animated GIF
in ImageMagick's animate, and prints one table per depth (median of the runs,
with min and max).

Each run is made twice: plain, for wall time, CPU time and peak memory, and
with a light log (the capture layer without pixel readback for the player,
bench/xpresent.cpp for animate) for the times of the frames.

Run it through bench/run, which sets everything up first.
"""

import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("ANIM_BUILD_DIR", os.path.join(HERE, "..", "build"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from harness import BUILD_DIR, CAPTURE, PROGRAMS, RUN_PAUSES, Xvfb, make_workdir  # noqa: E402

XPRESENT = os.path.join(BUILD_DIR, "bench", "libanim_xpresent.so")
# By full path: another convert earlier in PATH would not be ImageMagick's.
CONVERT = "/usr/bin/convert"
ANIMATE = "/usr/bin/animate"
# Peak memory comes from GNU time's wait for its own small child: a child of
# this Python process would count the interpreter's pages from before exec.
TIME = "/usr/bin/time"
FLOOR_MS = sum(RUN_PAUSES)   # 10 850
DEPTHS = ((16, 16), (24, 32))   # X server depth, mode depth the programs set there
GIF = "animate (GIF)"


def debian_package(path):
    """The Debian package that installed the file behind path, or None."""
    real = os.path.realpath(path)
    out = subprocess.run(["dpkg", "-S", real], capture_output=True, text=True)
    return out.stdout.split(":")[0] if out.returncode == 0 else None


def spawn(argv, cwd, env):
    """Runs argv to its end: (start ns, exit ns, resource usage), CLOCK_MONOTONIC."""
    err = os.path.join(cwd, ".stderr")
    actions = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
               (os.POSIX_SPAWN_OPEN, 2, err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
    here = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.monotonic_ns()
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        end = time.monotonic_ns()
    finally:
        os.chdir(here)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(err) as f:
            raise RuntimeError(f"{argv[0]} ended with {code}: {f.read().strip()}")
    return start, end, usage


def read_log(path):
    """Lines of a capture or present log as (us, name, args); the absolute start in ns."""
    events, start = [], None
    with open(path) as f:
        for line in f:
            us, name, *args = line.split()
            if name == "monotonic_start_ns":
                start = int(args[0])
            else:
                events.append((int(us), name, args))
    if start is None:
        raise RuntimeError(f"{path}: no start line")
    return events, start


def per_frame(present_ns, pauses):
    """Time between two presents minus the pause between them, in ms."""
    return [(b - a) / 1e6 - p for a, b, p in zip(present_ns, present_ns[1:], pauses)]


def percentile(values, q):
    """Linear interpolation between the closest ranks."""
    s = sorted(values)
    k = (len(s) - 1) * q
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def frame_figures(start, end, presents, last_pause_end):
    frames = per_frame(presents, RUN_PAUSES)
    return {"first": (presents[0] - start) / 1e6,
            "exit": (end - last_pause_end) / 1e6,
            "frame_median": statistics.median(frames),
            "frame_p99": percentile(frames, 0.99),
            "frame_worst": max(frames)}


def plain_figures(argv, workdir, env):
    """Wall, CPU and peak memory of a run under GNU time, which adds about 1.5 ms of wall time."""
    peak = os.path.join(workdir, ".peak")
    start, end, usage = spawn([TIME, "-f", "%M", "-o", peak, *argv], workdir, env)
    with open(peak) as f:
        peak_kib = int(f.read().split()[-1])
    wall = (end - start) / 1e9
    return {"wall": wall, "floor": wall * 1000 / FLOOR_MS,
            "cpu": 100 * (usage.ru_utime + usage.ru_stime) / wall,
            "rss": peak_kib * 1024 / 1e6}


class Player:
    """One of our programs: plain, and through the capture layer without pixel readback."""

    def __init__(self, program, workdir):
        self.name = program
        self.argv = [os.path.join(BUILD_DIR, program)]
        self.workdir = workdir

    def env(self, display, log=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ANIM_")}
        env["DISPLAY"] = display
        if log:
            env.update(LD_PRELOAD=CAPTURE, ANIM_CAPTURE_LOG=log, ANIM_CAPTURE_NO_PIXELS="1")
        return env

    def plain(self, display):
        return plain_figures(self.argv, self.workdir, self.env(display))

    def timed(self, display):
        log = os.path.join(self.workdir, ".times.log")
        if os.path.exists(log):
            os.remove(log)
        start, end, _ = spawn(self.argv, self.workdir, self.env(display, log))
        events, base = read_log(log)
        at = lambda us: base + us * 1000  # noqa: E731
        presents = [at(us) for us, name, _ in events if name == "frame"]
        pauses = [int(args[0]) for _, name, args in events if name == "rest"]
        ends = [at(us) for us, name, _ in events if name == "rest_end"]
        if len(presents) != 91 or pauses != RUN_PAUSES or len(ends) != 91:
            raise RuntimeError(f"{self.name}: not a complete run ({len(presents)} frames)")
        return {**frame_figures(start, end, presents, ends[-1]), "light_wall": (end - start) / 1e9}


class Animate(Player):
    """ImageMagick's animate playing the GIF once; presents from bench/xpresent.cpp."""

    def __init__(self, gif, workdir):
        self.name = GIF
        self.argv = [ANIMATE, gif]
        self.workdir = workdir

    def env(self, display, log=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ANIM_")}
        env["DISPLAY"] = display
        if log:
            env.update(LD_PRELOAD=XPRESENT, ANIM_XPRESENT_LOG=log)
        return env

    def timed(self, display):
        log = os.path.join(self.workdir, ".times.log")
        if os.path.exists(log):
            os.remove(log)
        start, end, _ = spawn(self.argv, self.workdir, self.env(display, log))
        events, base = read_log(log)
        presents = [base + us * 1000 for us, name, args in events
                    if name == "present" and args[-1] == "640x480"]
        if len(presents) < 91:
            raise RuntimeError(f"animate: {len(presents)} frames presented, not 91")
        # animate shows the first frame once while it prepares the others, then
        # plays all 91: the first present counts for the first frame, the last
        # 91 for the frames' pace. Its pauses cannot be seen, so the last one
        # is taken to end 5 s after the last frame.
        loop = presents[-91:]
        figures = frame_figures(start, end, loop, loop[-1] + RUN_PAUSES[-1] * 1_000_000)
        figures["first"] = (presents[0] - start) / 1e6
        figures["loop_start"] = (loop[0] - start) / 1e6
        return {**figures, "light_wall": (end - start) / 1e9}


def make_gif(display, workdir, out):
    """The 91 frames as the player shows them at 32 bits, as a GIF with the run's delays."""
    frames = tempfile.mkdtemp(prefix="anim-bench-frames-")
    log = os.path.join(workdir, ".frames.log")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANIM_")}
    env.update(DISPLAY=display, LD_PRELOAD=CAPTURE, ANIM_CAPTURE_LOG=log,
               ANIM_CAPTURE_NO_SLEEP="1", ANIM_CAPTURE_FRAMES_DIR=frames)
    spawn([os.path.join(BUILD_DIR, "anim_windowed")], workdir, env)
    names = sorted(n for n in os.listdir(frames) if n.endswith(".ppm"))
    if len(names) != 91:
        raise RuntimeError(f"{len(names)} frames captured, not 91")
    args = [CONVERT]
    for name, pause in zip(names, RUN_PAUSES):
        args += ["-delay", str(pause // 10), os.path.join(frames, name)]   # GIF delays are in 1/100 s
    subprocess.run(args + ["-loop", "1", out], check=True)
    shutil.rmtree(frames)


ROWS = [  # key, label, decimals, target for our programs (at most)
    ("wall", "wall time (s)", 3, None),
    ("floor", "wall ÷ 10.85 s floor", 4, 1.005),
    ("first", "process start → first frame (ms)", 1, 40),
    ("exit", "end of last pause → exit (ms)", 1, None),
    ("frame_median", "per frame: median (ms)", 2, None),
    ("frame_p99", "per frame: 99th percentile (ms)", 2, None),
    ("frame_worst", "per frame: worst (ms)", 2, None),
    ("cpu", "CPU time, share of wall (%)", 2, 2),
    ("rss", "peak resident memory (MB)", 1, 12),
]


def cell(values, decimals):
    m = statistics.median(values)
    return f"{m:.{decimals}f} ({min(values):.{decimals}f}–{max(values):.{decimals}f})"


def ratio(a, b):
    return f"{a / b:.2f}" if b else "–"


def print_table(xdepth, depth, results, runs):
    names = [p for p in PROGRAMS] + [GIF]
    each = f"{runs} run{'s' if runs != 1 else ''} each"
    print(f"\n### {depth}-bit mode (Xvfb at depth {xdepth}), {each}: median (min–max)\n")
    print("| figure | " + " | ".join(f"`{n}`" if n != GIF else n for n in names)
          + " | windowed ÷ animate | fullscreen ÷ animate | target (windowed, fullscreen) |")
    print("|---" * (len(names) + 4) + "|")
    for key, label, decimals, target in ROWS:
        med = {n: statistics.median(results[n][key]) for n in names}
        line = [label] + [cell(results[n][key], decimals) for n in names]
        line += [ratio(med[p], med[GIF]) for p in PROGRAMS]
        if target is None:
            line.append("")
        else:
            met = ", ".join("met" if med[p] <= target else "not met" for p in PROGRAMS)
            line.append(f"≤ {target} ({met})")
        print("| " + " | ".join(line) + " |")
    light = {n: statistics.median(results[n]["light_wall"]) - statistics.median(results[n]["wall"])
             for n in names}
    print("\nMedian wall time of the runs with the light log minus that of the plain runs (ms): "
          + ", ".join(f"{n} {light[n] * 1000:+.1f}" for n in names)
          + f". animate shows the first frame once, then starts playing all 91 "
          f"{statistics.median(results[GIF]['loop_start']):.0f} ms after the process started.")


def describe_machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    version = lambda pkg: subprocess.run(  # noqa: E731
        ["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True).stdout or "?"
    return (f"{datetime.date.today().isoformat()}, {cpu}, {os.cpu_count()} CPUs, Linux {platform.release()}; "
            f"liballegro4.4 {version('liballegro4.4')}, Xvfb {version('xvfb')}, "
            f"ImageMagick {version('imagemagick-6.q16')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each program at each depth (default 5)")
    args = parser.parse_args()

    for path in (CAPTURE, XPRESENT, *(os.path.join(BUILD_DIR, p) for p in PROGRAMS)):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build first (scripts/build)")
    if debian_package(TIME) != "time":
        sys.exit(f"{TIME} is not GNU time (Debian package time)")
    for tool in (CONVERT, ANIMATE):
        if not (debian_package(tool) or "").startswith("imagemagick"):
            sys.exit(f"{tool} is not ImageMagick's (Debian package imagemagick)")

    work = make_workdir()
    gif = os.path.join(work, "anim.gif")
    print(f"Machine: {describe_machine()}; load average at the start {os.getloadavg()[0]:.2f}", flush=True)
    with Xvfb(24) as x:
        print("Making the GIF from the 91 frames ...", file=sys.stderr, flush=True)
        make_gif(x.display, work, gif)

    players = [Player(p, work) for p in PROGRAMS] + [Animate(gif, work)]
    tables = []
    for xdepth, depth in DEPTHS:
        results = {p.name: {} for p in players}
        with Xvfb(xdepth) as x:
            for run in range(args.runs):
                for p in players:
                    print(f"{depth} bits, run {run + 1}/{args.runs}: {p.name}", file=sys.stderr, flush=True)
                    for figures in (p.plain(x.display), p.timed(x.display)):
                        for key, value in figures.items():
                            results[p.name].setdefault(key, []).append(value)
        tables.append((xdepth, depth, results))

    print(f"Load average at the end {os.getloadavg()[0]:.2f}.")
    print(f"\nFloor: the pauses of a complete run add up to {FLOOR_MS} ms. Per frame: time between two "
          "presents minus the pause between them. Wall, CPU and memory come from plain runs (under GNU time); "
          "the other figures from runs with a light log of every present (no pixel readback).")
    for xdepth, depth, results in tables:
        print_table(xdepth, depth, results, args.runs)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
