"""Mode set to the first picture on screen, for builds side by side:
bench/first_picture.py [--xorg] RUNS NAME=BUILD_DIR...

Each run plays a program under the capture layer's light log, watched by the frame watcher, and is
ended half a second in. Runs of the builds are interleaved, in turn order, on one Xvfb at depth 24
(the 32-bit mode), or with --xorg on one Xorg with the dummy driver, which really switches the
full screen's mode (as root; tests/harness.py). For each program and build: from the return of
set_gfx_mode to the back buffer's creation, from the last picture read to the next line of the log
(the first frame's copy), from the return of set_gfx_mode to the watcher's first picture, and from
the start (the bench's reading just before the program is started) to the first frame's copy, all
CLOCK_MONOTONIC; median, quartiles, min-max. The frame watcher and the capture layer are this
build's (ANIM_BUILD_DIR or build/).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from harness import BUILD_DIR, PROGRAMS, Xorg, Xvfb, copy_pictures, player_env, read_log, start_player  # noqa: E402

WATCH = os.path.join(BUILD_DIR, "bench", "anim_watch")
X_MODE = os.path.join(BUILD_DIR, "tests", "anim_x_mode")


def one_run(display, program, work, xorg):
    if xorg:
        # Every run from the server's own mode: a build that cannot give it back after the
        # kill below leaves 640x480, where the next run would switch nothing.
        subprocess.run([X_MODE, "1024x768", "0,0"], env=dict(os.environ, DISPLAY=display), check=True)
    watch_log, capture_log = os.path.join(work, ".watch.log"), os.path.join(work, ".capture.log")
    for f in (watch_log, capture_log):
        if os.path.exists(f):
            os.remove(f)
    watch = subprocess.Popen([WATCH, watch_log], env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                             text=True)
    if watch.stdout.readline().strip() != "ready":
        raise RuntimeError("the frame watcher did not start")
    started = time.monotonic_ns()
    player = start_player(program, work, player_env(display, capture_log, sleep=True, pixels=False))
    time.sleep(0.5)
    player.kill()
    player.wait()
    try:
        watch.wait(timeout=3)
    except subprocess.TimeoutExpired:
        watch.terminate()
        watch.wait()
    shown, shown_base = read_log(watch_log)
    events, base = read_log(capture_log)
    first = next(e for e in shown if e.name == "picture" and "uniform" not in e.args)
    mode = next(e for e in events if e.name == "set_gfx_mode")
    buffer = next(e for e in events if e.name == "create_bitmap")
    last = max(i for i, e in enumerate(events) if e.name == "picture")
    frame = next(e for e in events if e.name == "frame")
    return {"mode -> back buffer": (buffer.us - mode.us) / 1000,
            "last picture -> next": (events[last + 1].us - events[last].us) / 1000,
            "mode -> on screen": (shown_base + first.us * 1000 - base - mode.us * 1000) / 1e6,
            "start -> first frame": (base + frame.us * 1000 - started) / 1e6}


def main():
    args = sys.argv[1:]
    xorg = args[:1] == ["--xorg"]
    if xorg:
        args = args[1:]
    runs = int(args[0])
    builds = [arg.split("=", 1) for arg in args[1:]]
    work = copy_pictures(tempfile.mkdtemp(prefix="anim-first-"))
    figures = {}
    with (Xorg() if xorg else Xvfb(24)) as x:
        for i in range(runs):
            for program in PROGRAMS:
                for name, build in builds[i % len(builds):] + builds[:i % len(builds)]:
                    for figure, ms in one_run(x.display, os.path.join(build, program), work, xorg).items():
                        figures.setdefault((program, figure, name), []).append(ms)
    for (program, figure, name), values in sorted(figures.items()):
        q = statistics.quantiles(values, n=4)
        print(f"{program:16} {figure:21} {name:10} median {statistics.median(values):6.2f} ms, "
              f"quartiles {q[0]:.2f}-{q[2]:.2f}, min-max {min(values):.2f}-{max(values):.2f} ({len(values)} runs)")


if __name__ == "__main__":
    main()
