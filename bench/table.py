"""When the frames reach the screen and what a complete run costs, beside mpv and animate.

Plays complete runs, with the real pauses, of both programs under private
Xvfb servers at 16 and 32 bits, and of the same frames as an animated GIF
in mpv (--vo=x11) and ImageMagick's animate, and prints one table per depth
(median of the runs, with min and max).

Every run is watched from outside by bench/watch.cpp, which records when each
new picture reaches the screen. Each player is run plain, for the frames on
screen, wall time, CPU time and peak memory; our programs once more with a
light log (the capture layer without pixel readback), for the delay from each
present to the screen and the loading time. With --plot it also draws each
frame's time on screen against its pause (bench/plot_frames.py).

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from animation import FRAMES, PICTURES, RUN_PAUSES  # noqa: E402
from harness import (BUILD_DIR, CAPTURE, PROGRAMS, Xvfb, copy_pictures, player_env, read_log,  # noqa: E402
                     start_player)
import model  # noqa: E402
import plot_frames  # noqa: E402

WATCH = os.path.join(BUILD_DIR, "bench", "anim_watch")
MPV = "/usr/bin/mpv"
# By full path: another convert earlier in PATH would not be ImageMagick's.
CONVERT = "/usr/bin/convert"
ANIMATE = "/usr/bin/animate"
# Peak memory comes from GNU time's wait for its own small child: a child of
# this Python process would count the interpreter's pages from before exec.
TIME = "/usr/bin/time"
FLOOR_MS = sum(RUN_PAUSES)
PLOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                                    "frames-on-screen.png"))
DEPTHS = ((16, 16), (24, 32))   # X server depth, mode depth the programs set there
GIF = "animate (GIF)"
MPV_NAME = "mpv (GIF)"


def debian_package(path):
    """The Debian package that installed the file behind path, or None."""
    real = os.path.realpath(path)
    out = subprocess.run(["dpkg", "-S", real], capture_output=True, text=True)
    return out.stdout.split(":")[0] if out.returncode == 0 else None


def spawn(argv, cwd, env):
    """Runs argv to its end: (start ns, exit ns, resource usage), CLOCK_MONOTONIC."""
    err = os.path.join(cwd, ".stderr")
    with open(err, "w") as stderr:
        start = time.monotonic_ns()
        proc = start_player(argv[0], cwd, env, argv[1:], stderr=stderr)
        _, status, usage = os.wait4(proc.pid, 0)
        end = time.monotonic_ns()
    proc.returncode = code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(err) as f:
            raise RuntimeError(f"{argv[0]} ended with {code}: {f.read().strip()}")
    return start, end, usage


def read_timed_log(path):
    """A capture, present or watcher log's events, and its start in absolute ns."""
    events, start = read_log(path)
    if start is None:
        raise RuntimeError(f"{path}: no start line")
    return events, start


def percentile(values, q):
    """Linear interpolation between the closest ranks."""
    s = sorted(values)
    k = (len(s) - 1) * q
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def plain_figures(argv, workdir, env):
    """Wall, CPU and peak memory of a run under GNU time, which adds about 1.5 ms of wall time."""
    peak = os.path.join(workdir, ".peak")
    start, end, usage = spawn([TIME, "-f", "%M", "-o", peak, *argv], workdir, env)
    with open(peak) as f:
        peak_kib = int(f.read().split()[-1])
    wall = (end - start) / 1e9
    return {"start": start, "wall": wall, "floor": wall * 1000 / FLOOR_MS,
            "cpu": 100 * (usage.ru_utime + usage.ru_stime) / wall,
            "rss": peak_kib * 1024 / 1e6}


class Watch:
    """bench/watch.cpp on the display for one run: the pictures that reached the screen."""

    def __init__(self, display, workdir):
        self.log = os.path.join(workdir, ".watch.log")
        env = dict(os.environ, DISPLAY=display)
        self.proc = subprocess.Popen([WATCH, self.log], env=env, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the frame watcher did not start")

    def pictures(self):
        """(ns, crc) of each picture that was not one colour all over, and the ns the window went."""
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait()
        events, base = read_timed_log(self.log)
        shown = [(base + e.us * 1000, e.args[0]) for e in events
                 if e.name == "picture" and "uniform" not in e.args]
        gone = [base + e.us * 1000 for e in events if e.name == "gone"]
        if not gone:
            raise RuntimeError("the frame watcher saw no window go away")
        return shown, gone[0]


def screen_figures(start, shown, gone, expected):
    """What the watcher saw of one run, and each frame's time on screen (ms; None unless all
    were seen). The first frame is left out of the figures for every player: animate shows
    it while it prepares the others."""
    crcs = [crc for _, crc in shown]
    figures = {"seen": sum(a == b for a, b in zip(crcs, expected)) if expected else len(crcs),
               "first": (shown[0][0] - start) / 1e6 if shown else float("nan")}
    if len(shown) != FRAMES:
        return figures, None
    ends = [t for t, _ in shown[1:]] + [gone]
    on_screen = [(end - t) / 1e6 for (t, _), end in zip(shown, ends)]
    error = [abs(ms - pause) for ms, pause in zip(on_screen, RUN_PAUSES)]
    by_pause = {}
    for e, pause in zip(error[1:], RUN_PAUSES[1:]):
        by_pause.setdefault(pause, []).append(e)
    short = by_pause[50]
    figures.update(err50_median=statistics.median(short), err50_p95=percentile(short, 0.95),
                   err50_worst=max(short), err500_worst=max(by_pause[500]), err5000=max(by_pause[5000]))
    return figures, on_screen


class Player:
    """A player and how it is started; a plain run is watched from outside."""

    def __init__(self, name, argv, workdir, expected=None):
        self.name, self.argv, self.workdir = name, argv, workdir
        self.expected = expected   # the frames' CRCs at each depth, for ours

    def runs(self, display, depth):
        watch = Watch(display, self.workdir)
        figures = plain_figures(self.argv, self.workdir, player_env(display, None, capture=False))
        shown, gone = watch.pictures()
        start = figures.pop("start")
        more, on_screen = screen_figures(start, shown, gone, self.expected and self.expected[depth])
        return [{**figures, **more, "on_screen": on_screen}]


class Ours(Player):
    """Our programs: also a run with the capture layer's light log, for present and loading times."""

    def runs(self, display, depth):
        out = super().runs(display, depth)
        log = os.path.join(self.workdir, ".times.log")
        if os.path.exists(log):
            os.remove(log)
        env = player_env(display, log, sleep=True, pixels=False)
        watch = Watch(display, self.workdir)
        spawn(self.argv, self.workdir, env)
        shown, gone = watch.pictures()
        events, base = read_timed_log(log)
        at = lambda us: base + us * 1000  # noqa: E731
        presents = [at(e.us) for e in events if e.name == "frame"]
        loads = [at(e.us) for e in events if e.name in ("create_bitmap", "load_bitmap")]
        crcs = [crc for _, crc in shown]
        if len(presents) != FRAMES or crcs != self.expected[depth]:
            raise RuntimeError(f"{self.name}: {len(presents)} frames presented, "
                               f"{sum(a == b for a, b in zip(crcs, self.expected[depth]))} of {FRAMES} "
                               "seen on screen")
        delay = [(t - p) / 1e6 for (t, _), p in zip(shown, presents)]
        return out + [{"delay_median": statistics.median(delay), "delay_p95": percentile(delay, 0.95),
                       "delay_worst": max(delay), "loading": (loads[-1] - loads[0]) / 1e6}]


def make_gif(display, workdir, out):
    """The frames as the player shows them at 32 bits, as a GIF with the run's delays."""
    frames = os.path.join(workdir, "frames")
    os.mkdir(frames)
    env = player_env(display, os.path.join(workdir, ".frames.log"), frames_dir=frames)
    spawn([os.path.join(BUILD_DIR, "anim_windowed")], workdir, env)
    names = sorted(n for n in os.listdir(frames) if n.endswith(".ppm"))
    if len(names) != FRAMES:
        raise RuntimeError(f"{len(names)} frames captured, not {FRAMES}")
    args = [CONVERT]
    for name, pause in zip(names, RUN_PAUSES):
        args += ["-delay", str(pause // 10), os.path.join(frames, name)]   # GIF delays are in 1/100 s
    subprocess.run(args + ["-loop", "1", out], check=True)
    shutil.rmtree(frames)


ROWS = [  # key, label, decimals, target for our programs (at most)
    ("delay_median", "present → screen: median (ms)", 2, None),
    ("delay_p95", "present → screen: 95th percentile (ms)", 2, None),
    ("delay_worst", "present → screen: worst (ms)", 2, None),
    ("err50_median", "50 ms frames on screen, error: median (ms)", 2, None),
    ("err50_p95", "50 ms frames on screen, error: 95th percentile (ms)", 2, 2),
    ("err50_worst", "50 ms frames on screen, error: worst (ms)", 2, 4),
    ("err500_worst", "500 ms frames on screen, error: worst (ms)", 2, 2),
    ("err5000", "5 s frame on screen, error (ms)", 2, 2),
    ("first", "process start → first picture on screen (ms)", 1, 40),
    ("loading", "the eight pictures loaded (ms)", 2, 10),
    ("seen", f"frames seen on screen (of {FRAMES})", 0, None),
    ("wall", "wall time (s)", 3, None),
    ("floor", f"wall ÷ {FLOOR_MS / 1000} s floor", 4, 1.008),
    ("cpu", "CPU time, share of wall (%)", 2, None),
    ("rss", "peak resident memory (MB)", 1, None),
]
RSS_TARGET = {16: 11, 32: 14.5}


def cell(values, decimals):
    values = [v for v in values if v == v]   # no NaN
    if not values:
        return "–"
    m = statistics.median(values)
    return f"{m:.{decimals}f} ({min(values):.{decimals}f}–{max(values):.{decimals}f})"


def print_table(xdepth, depth, results, runs):
    names = list(results)
    each = f"{runs} run{'s' if runs != 1 else ''} each"
    print(f"\n### {depth}-bit mode (Xvfb at depth {xdepth}), {each}: median (min–max)\n")
    print("| figure | " + " | ".join(f"`{n}`" if n in PROGRAMS else n for n in names)
          + " | target (windowed, fullscreen) |")
    print("|---" * (len(names) + 2) + "|")
    for key, label, decimals, target in ROWS:
        if key == "rss":
            target = RSS_TARGET[depth]
        line = [label] + [cell(results[n].get(key, []), decimals) for n in names]
        if target is None:
            line.append("")
        else:
            med = [statistics.median(results[p][key]) for p in PROGRAMS]
            line.append(f"≤ {target} (" + ", ".join("met" if m <= target else "not met" for m in med) + ")")
        print("| " + " | ".join(line) + " |")


def installed_sizes():
    """Each file installed from the build, stripped as the Debian package is: its size in bytes."""
    with tempfile.TemporaryDirectory(prefix="anim-bench-install-") as prefix:
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--strip"],
                       check=True, stdout=subprocess.DEVNULL)
        sizes = {}
        for folder, _, files in os.walk(prefix):
            for name in files:
                path = os.path.join(folder, name)
                sizes[os.path.relpath(path, prefix)] = os.path.getsize(path)
    return sizes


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
            f"ImageMagick {version('imagemagick-6.q16')}, mpv {version('mpv')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="runs of each program at each depth (default 5)")
    parser.add_argument("--plot", nargs="?", const=PLOT, metavar="FILE",
                        help=f"also draw each frame's time on screen into FILE (default {PLOT})")
    args = parser.parse_args()

    for path in (CAPTURE, WATCH, *(os.path.join(BUILD_DIR, p) for p in PROGRAMS)):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build first (bench/run does)")
    if debian_package(TIME) != "time":
        sys.exit(f"{TIME} is not GNU time (Debian package time)")
    for tool in (CONVERT, ANIMATE):
        if not (debian_package(tool) or "").startswith("imagemagick"):
            sys.exit(f"{tool} is not ImageMagick's (Debian package imagemagick)")
    if debian_package(MPV) != "mpv":
        sys.exit(f"{MPV} is not Debian's mpv")

    with tempfile.TemporaryDirectory(prefix="anim-bench-") as work:
        bench(args.runs, copy_pictures(work), args.plot)


def bench(runs, work, plot):
    gif = os.path.join(work, "anim.gif")
    load_start = os.getloadavg()[0]
    print(f"Machine: {describe_machine()}; load average at the start {load_start:.2f}", flush=True)
    with Xvfb(24) as x:
        print("Making the GIF from the frames ...", file=sys.stderr, flush=True)
        make_gif(x.display, work, gif)
    pictures = model.read_pictures(work, PICTURES)
    expected = {depth: model.frame_crcs(pictures, depth) for _, depth in DEPTHS}

    players = [Ours(p, [os.path.join(BUILD_DIR, p)], work, expected) for p in PROGRAMS]
    players += [Player(MPV_NAME, [MPV, "--vo=x11", "--no-config", "--no-audio", "--really-quiet", gif], work),
                Player(GIF, [ANIMATE, gif], work)]
    tables = []
    for xdepth, depth in DEPTHS:
        results = {p.name: {} for p in players}
        with Xvfb(xdepth) as x:
            for run in range(runs):
                for p in players:
                    print(f"{depth} bits, run {run + 1}/{runs}: {p.name}", file=sys.stderr, flush=True)
                    for figures in p.runs(x.display, depth):
                        for key, value in figures.items():
                            results[p.name].setdefault(key, []).append(value)
        tables.append((xdepth, depth, results))

    sizes = installed_sizes()
    load_end = os.getloadavg()[0]
    print(f"Load average at the end {load_end:.2f}.")
    print(f"\nFloor: the pauses of a complete run add up to {FLOOR_MS} ms. Every run is watched from outside "
          "(bench/watch.cpp): a picture counts when it reaches the screen and differs from the one before; "
          "a frame's time on screen runs to the next picture (the last one's to its window going away), "
          "and its error is how far that is from its pause, the first frame left out. Present → screen: "
          "from the return of the copy in `blit_it` (capture layer, light log) to the watcher's picture. "
          "Wall, CPU and memory from the watched plain runs (under GNU time).")
    for xdepth, depth, results in tables:
        print_table(xdepth, depth, results, runs)
    total = sum(sizes.values())
    pictures_kb = sum(v for k, v in sizes.items() if k.endswith(".bmp")) / 1000
    print(f"\nInstalled, stripped: {total / 1000:.1f} kB ({'met' if total <= 400_000 else 'not met'}: ≤ 400 kB), "
          f"of which the pictures {pictures_kb:.1f} kB: "
          + ", ".join(f"{os.path.basename(k)} {v / 1000:.1f}" for k, v in sorted(sizes.items())) + ".")
    if plot:
        panels = [(f"{depth}-bit mode (Xvfb at depth {xdepth})", first_complete_runs(results))
                  for xdepth, depth, results in tables]
        plot_frames.draw(plot, panels, RUN_PAUSES,
                         f"{datetime.date.today().isoformat()}, {runs} runs each, load average "
                         f"{load_start:.1f} at the start, {load_end:.1f} at the end")
        print(f"\nEach frame's time on screen, the first run of each player that showed all {FRAMES}: {plot}")


def first_complete_runs(results):
    """Each player's frames' times on screen from its first run that showed all of them: (run, times)."""
    out = {}
    for name, figures in results.items():
        run = next((i for i, times in enumerate(figures["on_screen"]) if times), None)
        out[name] = (run + 1, figures["on_screen"][run]) if run is not None else (None, None)
    return out


if __name__ == "__main__":
    main()
