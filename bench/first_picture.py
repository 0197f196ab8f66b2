"""Mode set to the first picture on screen, for builds side by side:
bench/first_picture.py [--xorg | --wide] RUNS NAME=BUILD_DIR...

Each run plays a program under the capture layer's light log, watched by the frame watcher, and is
ended half a second in. Runs of the builds are interleaved, in turn order, on one Xvfb at depth 24
(the 32-bit mode), or with --xorg on one Xorg with the dummy driver, which really switches the
full screen's mode (as root; tests/harness.py), with --wide one whose desktop is 16:9 (1920x1080, with
the modes of tests/test_mode.py), where the full screen plays in a wide mode. For each program and build: from the return of
set_gfx_mode to the back buffer's creation, from the last picture read to the next line of the log
(the first frame's copy), from the start to the return of install_allegro, from there to that of
set_gfx_mode, from there to the last picture read, from the process's start (the bench's reading before it starts it) to the first frame's copy, and from the
return of set_gfx_mode and from the start to the watcher's first picture, all CLOCK_MONOTONIC;
median, quartiles, min-max. The first picture is the first frame's, as the tests'
model draws it; how many runs showed something else before it (not of one colour) is counted too. The frame watcher and the capture layer are this build's (ANIM_BUILD_DIR or build/).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import model  # noqa: E402
from animation import PICTURES  # noqa: E402
from harness import BUILD_DIR, PROGRAMS, Xorg, Xvfb, copy_pictures, player_env, read_log, start_player  # noqa: E402
from test_mode import WIDE_MODES  # noqa: E402

WATCH = os.path.join(BUILD_DIR, "bench", "anim_watch")
X_MODE = os.path.join(BUILD_DIR, "tests", "anim_x_mode")


def one_run(display, program, work, first_frame, desktop):
    if desktop:
        # Every run from the server's own mode: a build that cannot give it back after the
        # kill below leaves 640x480, where the next run would switch nothing.
        subprocess.run([X_MODE, desktop, "0,0"], env=dict(os.environ, DISPLAY=display), check=True)
    watch_log, capture_log = os.path.join(work, ".watch.log"), os.path.join(work, ".capture.log")
    for f in (watch_log, capture_log):
        if os.path.exists(f):
            os.remove(f)
    watch = subprocess.Popen([WATCH, watch_log], env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                             text=True)
    if watch.stdout.readline().strip() != "ready":
        raise RuntimeError("the frame watcher did not start")
    started_ns = time.monotonic_ns()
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
    pictures = [e for e in shown if e.name == "picture" and "uniform" not in e.args]
    install = next(e for e in events if e.name == "install_allegro")
    mode = next(e for e in events if e.name == "set_gfx_mode")
    buffer = next(e for e in events if e.name == "create_bitmap")
    last = max(i for i, e in enumerate(events) if e.name == "picture")
    frame = next(e for e in events if e.name == "frame")
    times = {"mode -> back buffer": (buffer.us - mode.us) / 1000,
             "last picture -> next": (events[last + 1].us - events[last].us) / 1000,
             "start -> install": (base + install.us * 1000 - started_ns) / 1e6,
             "install -> mode set": (mode.us - install.us) / 1000,
             "mode -> last picture": (events[last].us - mode.us) / 1000,
             "start -> first frame": (base + frame.us * 1000 - started_ns) / 1e6}
    # The watcher reads the middle of the window; where that is not the frame as the model
    # draws it (a switched full screen on Xorg), its figures are left out of the run.
    first = next((i for i, e in enumerate(pictures) if e.args[0] == first_frame), None)
    if first is None:
        return times, False
    times["mode -> on screen"] = (shown_base + pictures[first].us * 1000 - base - mode.us * 1000) / 1e6
    times["start -> on screen"] = (shown_base + pictures[first].us * 1000 - started_ns) / 1e6
    return times, first > 0


def main():
    args = sys.argv[1:]
    # The server, and the desktop every run starts from where it switches modes.
    servers = {"--xorg": (Xorg(), "1024x768"), "--wide": (Xorg(WIDE_MODES), "1920x1080")}
    server, desktop = servers.get(args[0], (Xvfb(24), None))
    if desktop:
        args = args[1:]
    runs = int(args[0])
    builds = [arg.split("=", 1) for arg in args[1:]]
    work = copy_pictures(tempfile.mkdtemp(prefix="anim-first-"))
    first_frame = model.frame_crcs(model.read_pictures(work, PICTURES), 32)[0]
    figures, other_before = {}, {}
    with server as x:
        for i in range(runs):
            for program in PROGRAMS:
                for name, build in builds[i % len(builds):] + builds[:i % len(builds)]:
                    times, other = one_run(x.display, os.path.join(build, program), work, first_frame, desktop)
                    for figure, ms in times.items():
                        figures.setdefault((program, figure, name), []).append(ms)
                    other_before[program, name] = other_before.get((program, name), 0) + other
    for (program, figure, name), values in sorted(figures.items()):
        q = statistics.quantiles(values, n=4)
        print(f"{program:16} {figure:21} {name:10} median {statistics.median(values):6.2f} ms, "
              f"quartiles {q[0]:.2f}-{q[2]:.2f}, min-max {min(values):.2f}-{max(values):.2f} ({len(values)} runs)")
    for (program, name), count in sorted(other_before.items()):
        print(f"{program:16} {name:10} another picture before the first frame in {count} of {runs} runs")


if __name__ == "__main__":
    main()
