"""Where the programs' own time and memory go, phase by phase.

Start-up phases, picture loading per file and per BMP format, the present
at each pairing of X depth and mode depth, each frame's drawing, present and
pause overshoot, CPU time per thread, memory by kind, and the shutdown. The
times come from the capture layer (without pixel readback); the threads'
CPU time and the memory from /proc while a plain run plays; the shutdown's
wait for the library's threads from strace.

Run it through "bench/run breakdown", which sets everything up first; "bench/run breakdown startup
pictures" runs only those sections.
"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from contextlib import ExitStack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from animation import FRAMES, PICTURES  # noqa: E402
from harness import (BUILD_DIR, CAPTURE, PROGRAMS, Xvfb, copy_pictures, player_env, read_log,  # noqa: E402
                     start_player)
import bmp  # noqa: E402
import bmp_files  # noqa: E402

XPRESENT = os.path.join(BUILD_DIR, "bench", "libanim_xpresent.so")
DEPTHS = ((16, 16), (24, 32))   # X server depth, mode depth the programs set there
QUICK_RUNS = 9                  # runs with the pauses recorded, not slept


def captured(program, display, workdir, sleep=False, pixels=False, desktop_depth=None, x_log=False):
    """One run through the capture layer (and bench/xpresent.cpp with x_log):
    (start ns, end ns, events as (ns, name, args)); the X layer's events are named x_..."""
    log = os.path.join(workdir, ".capture.log")
    xlog = os.path.join(workdir, ".xpresent.log")
    for path in (log, xlog):
        if os.path.exists(path):
            os.remove(path)
    env = player_env(display, log, sleep=sleep, pixels=pixels, desktop_depth=desktop_depth,
                     extra_env={"LD_PRELOAD": f"{CAPTURE} {XPRESENT}", "ANIM_XPRESENT_LOG": xlog} if x_log else None)
    start = time.monotonic_ns()
    proc = start_player(program, workdir, env, stderr=subprocess.DEVNULL)
    status = proc.wait()
    end = time.monotonic_ns()
    if status != 0:
        raise RuntimeError(f"{program} failed in {workdir}")
    events, _ = timed_log(log)
    if x_log:
        x_events, x_start = timed_log(xlog, prefix="x_")
        # the X layer starts when it is loaded: all libraries are in, main has not begun
        events = sorted(events + x_events + [(x_start, "x_loaded", [])])
    return start, end, events


def timed_log(path, prefix=""):
    """A log's events as (absolute ns, name, args), and its start in ns."""
    events, base = read_log(path, prefix)
    if base is None:
        raise RuntimeError(f"{path}: no start line")
    return [(base + e.us * 1000, e.name, e.args) for e in events], base


def when(events, name, nth=0):
    return [t for t, n, _ in events if n == name][nth]


def med(values):
    return statistics.median(values)


def ms(ns):
    return ns / 1e6


def table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|---" * len(head) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print()


# ---------------------------------------------------------------- start-up

STARTUP = [  # label, from event, to event (None: process start; the last load for load_bitmap)
    ("process start → libraries loaded, before main (the two layers too)", None, "x_loaded"),
    ("install_allegro up to XOpenDisplay (the library's modules)", "x_loaded", "x_open_display"),
    ("XOpenDisplay (connecting to the X server)", "x_open_display", "x_open_display_end"),
    ("rest of install_allegro", "x_open_display_end", "install_allegro"),
    ("install_timer", "install_allegro", "install_timer"),
    ("set_gfx_mode (window or full screen)", "install_timer", "set_gfx_mode"),
    ("set_color_conversion, back buffer", "set_gfx_mode", "create_bitmap"),
    ("loading the eight pictures", "create_bitmap", "load_bitmap"),
    ("laying the background, first present", "load_bitmap", "frame"),
]


def startup(xservers, workdir):
    print("## Start-up, to the first frame\n")
    print(f"Milliseconds, median of {QUICK_RUNS} rounds of runs through the capture layer and bench/xpresent.cpp (which "
          "hooks XOpenDisplay); each phase ends when its call returns. set_gfx_mode includes the library's own "
          "rest(1) calls while it waits for the window to be mapped, shown below it.\n")
    cases = [(f"`{program}` {depth}-bit", program, display) for (xdepth, depth), display in xservers
             for program in PROGRAMS]
    rounds = [[captured(program, display, workdir, x_log=True) for _, program, display in cases]
              for _ in range(QUICK_RUNS)]
    columns, cells = [], []
    for i, (column_name, _, _) in enumerate(cases):
        runs = [r[i] for r in rounds]
        column = []
        for label, a, b in STARTUP:
            column.append(med([ms(when(ev, b, -1 if b == "load_bitmap" else 0)
                                  - (s if a is None else when(ev, a, -1 if a == "load_bitmap" else 0)))
                               for s, _, ev in runs]))
            if b == "set_gfx_mode":
                column.append(med([sum(int(args[2]) for _, n, args in ev if n == "library_rest") / 1000
                                   for _, _, ev in runs]))
        column.append(med([ms(when(ev, "frame") - s) for s, _, ev in runs]))
        columns.append(column_name)
        cells.append(column)
    labels = []
    for label, _, b in STARTUP:
        labels.append(label)
        if b == "set_gfx_mode":
            labels.append("… of which the library's own rest(1)s")
    labels.append("**process start → first frame**")
    table(["phase"] + columns, [[label] + [f"{c[i]:.1f}" for c in cells] for i, label in enumerate(labels)])


# ---------------------------------------------------------------- pictures

# Each format, and the kind of the tests' BMP writer (tests/bmp_files.py) that stores it, or the
# arguments of its writer of the newer forms, which the player hands the library in the Windows 3.x form.
FORMATS = {"8-bit RLE8 (as drawn)": None, "24-bit": "24", "32-bit": "32", "32-bit bit fields": "32-888",
           "16-bit 5-6-5 bit fields": "16-565",
           "version 5, 8-bit RLE8": dict(header=124, bits=8, compression=1),
           "version 5, 24-bit, top-down": dict(header=124, bits=24, top_down=True),
           "version 5, 32-bit, opaque alpha": dict(header=124, bits=32, masks=(0xFF0000, 0xFF00, 0xFF),
                                                   alpha=0xFF000000),
           "version 5, 32-bit, red in the top byte (at 24 bits)":
               dict(header=124, bits=32, masks=(0xFF000000, 0xFF0000, 0xFF00), alpha=0xFF)}


def picture_sets(workdir, root):
    """A folder of the eight pictures per format, the drawn ones (in workdir) first; the others in root."""
    sets = {}
    drawn = {name: bmp_files.indexed(bmp.read(os.path.join(workdir, name))) for name in PICTURES}
    for label, kind in FORMATS.items():
        if kind is None:
            sets[label] = workdir
            continue
        folder = os.path.join(root, str(len(sets)))
        os.mkdir(folder)
        for name, picture in drawn.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bmp_files.write(picture, kind) if isinstance(kind, str) else
                        bmp_files.write_newer(picture, **kind))
        sets[label] = folder
    return sets


def plays(display, folder):
    """Whether the player shows these pictures (a build before the newer forms refuses them)."""
    try:
        captured("anim_windowed", display, folder)
        return True
    except RuntimeError:
        return False


def peak_kib(program, display, workdir):
    """Peak resident memory of a run with its pauses recorded, not slept (GNU time)."""
    out = os.path.join(workdir, ".peak")
    proc = start_player(program, workdir, player_env(display, os.devnull, pixels=False),
                        wrapper=("/usr/bin/time", "-f", "%M", "-o", out), stderr=subprocess.DEVNULL)
    if proc.wait() != 0:
        raise RuntimeError(f"{program} failed in {workdir}")
    with open(out) as f:
        return int(f.read().split()[-1])


def load_times(events):
    """Milliseconds of each picture's load_bitmap, in load order."""
    times = [t for t, n, _ in events if n in ("create_bitmap", "load_bitmap")]
    return [ms(b - a) for a, b in zip(times, times[1:])]


def pictures(xservers, workdir):
    print("## Loading the pictures, per file and BMP format\n")
    print(f"`anim_windowed`, milliseconds per load_bitmap, median of {QUICK_RUNS} rounds that run every format "
          "once, so that a busy moment of the machine hits all formats alike; \"all eight\" with min–max. "
          f"\"Same frames\": the {FRAMES} frames' CRCs equal those from the drawn files at that depth. Peak "
          "memory of a whole run (pauses not slept, so slightly below a plain run's).\n")
    formats = os.path.join(workdir, "formats")
    os.mkdir(formats)
    sets = picture_sets(workdir, formats)
    for (xdepth, depth), display in xservers:
        print(f"### {depth}-bit mode\n")
        loads = {kind: [] for kind in sets}
        shown = {kind: folder for kind, folder in sets.items() if plays(display, folder)}
        for _ in range(QUICK_RUNS):
            for kind, folder in shown.items():
                loads[kind].append(load_times(captured("anim_windowed", display, folder)[2]))
        reference = None
        rows = [[kind] + ["–"] * len(PICTURES) + ["refused", "–", "–"] for kind in sets if kind not in shown]
        for kind, folder in shown.items():
            crcs = [args[args.index("crc") + 1] for _, n, args in captured("anim_windowed", display, folder,
                                                                             pixels=True)[2] if n == "frame"]
            reference = reference or crcs
            per_file = [med(run[i] for run in loads[kind]) for i in range(len(PICTURES))]
            totals = [sum(run) for run in loads[kind]]
            rows.append([kind] + [f"{v:.2f}" for v in per_file]
                        + [f"**{med(totals):.1f}** ({min(totals):.1f}–{max(totals):.1f})",
                           "yes" if crcs == reference else "no",
                           f"{peak_kib('anim_windowed', display, folder) * 1024 / 1e6:.1f}"])
        table(["format"] + [n[:-4] for n in PICTURES] + ["all eight", "same frames", "peak MB"], rows)


# ---------------------------------------------------------------- presents

def presents(xservers, workdir):
    print("## The present (blit_it) against the X server's depth\n")
    print(f"Microseconds per blit(scr, screen), median of the {FRAMES} frames of {QUICK_RUNS // 3} runs, pauses not "
          "slept; the mode's depth is forced with the capture layer's desktop depth. The programs pick the "
          "row marked *.\n")
    rows = []
    for (xdepth, depth), display in xservers:
        for mode in (15, 16, 24, 32):
            cells = []
            for program in PROGRAMS:
                blits = []
                for _ in range(QUICK_RUNS // 3):
                    _, _, ev = captured(program, display, workdir, desktop_depth=mode)
                    blits += [int(a[a.index("blit_us") + 1]) for _, n, a in ev if n == "frame"]
                cells.append(f"{med(blits):.0f}")
            rows.append([f"{xdepth}", f"{mode}{' *' if mode == depth else ''}"] + cells)
    table(["X depth", "mode depth"] + [f"`{p}`" for p in PROGRAMS], rows)


def frames(xservers, workdir):
    print("## Each frame with its real pause\n")
    print("`anim_windowed`, one run with the pauses slept, milliseconds over the 90 frames after the first: "
          "drawing (end of the pause to the start of the present: restore and sprites), present "
          "(blit_it) and the pause's overshoot (rest returns later than asked).\n")
    rows = []
    for (xdepth, depth), display in xservers:
        _, _, ev = captured("anim_windowed", display, workdir, sleep=True)
        ends = [t for t, n, _ in ev if n == "frame"]
        blit = [int(a[a.index("blit_us") + 1]) / 1000 for _, n, a in ev if n == "frame"]
        rests = [(t, int(a[0])) for t, n, a in ev if n == "rest"]
        rest_ends = [t for t, n, _ in ev if n == "rest_end"]
        drawing = [ms(e - r) - b for e, r, b in zip(ends[1:], rest_ends, blit[1:])]
        over = [ms(e - t) - p for (t, p), e in zip(rests, rest_ends)]
        for label, values in (("drawing", drawing), ("present", blit[1:]), ("pause overshoot", over)):
            rows.append([f"{depth}", label, f"{med(values):.3f}", f"{max(values):.3f}", f"{sum(values):.1f}"])
    table(["mode depth", "part", "median", "worst", "sum over the run"], rows)


# ---------------------------------------------------------------- threads and memory

def thread_cpu(pid):
    """{tid: (ns on a CPU, voluntary context switches)} of a running process."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                switches = int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))
            out[int(tid)] = (cpu, switches)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def memory(pid):
    """Resident kB by kind, and the peak so far."""
    kinds = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                parts = line.split()
                name = parts[5] if len(parts) > 5 else "[anonymous]"
            elif line.startswith("Rss:"):
                kinds[name] = kinds.get(name, 0) + int(line.split()[1])
    with open(f"/proc/{pid}/status") as f:
        peak = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
    return kinds, peak


def plain_run_watched(program, display, workdir):
    """A plain run with its pauses, watched through /proc: threads' CPU, memory in the last pause."""
    start = time.monotonic()
    proc = start_player(program, workdir, player_env(display, None, capture=False), stderr=subprocess.DEVNULL)
    threads, mem = {}, None
    while proc.poll() is None:
        sample = thread_cpu(proc.pid)
        if len(sample) >= len(threads):
            threads = sample
        if mem is None and time.monotonic() - start > 8.5:   # inside the closing five-second pause
            mem = memory(proc.pid)
        time.sleep(0.05)
    return proc.pid, threads, mem


def threads_and_memory(xservers, workdir):
    print("## CPU time per thread, and memory\n")
    print("`anim_windowed`, a plain run with its pauses, watched through /proc every 50 ms up to the shutdown "
          "(so the last 50 ms are missing). The library starts two threads: one at install_allegro that polls "
          "the X connection every millisecond and syncs with the server every 10 ms, and the timer thread "
          "at install_timer.\n")
    cpu_rows, mem_rows = [], []
    for (xdepth, depth), display in xservers:
        pid, threads, (kinds, peak) = plain_run_watched("anim_windowed", display, workdir)
        names = ["main thread", "X input thread (install_allegro)", "timer thread (install_timer)"]
        for label, tid in zip(names, sorted(threads)):
            cpu, switches = threads[tid]
            cpu_rows.append([f"{depth}", label, f"{ms(cpu):.0f}", f"{switches}"])
        total = sum(c for c, _ in threads.values())
        cpu_rows.append([f"{depth}", "**all**", f"**{ms(total):.0f}**", ""])
        pictures = kinds.pop("[anonymous]", 0) + kinds.pop("[heap]", 0)
        shm = sum(v for k, v in kinds.items() if k.startswith("/SYSV"))
        libraries = sorted(((v, k) for k, v in kinds.items() if k.startswith("/") and not k.startswith("/SYSV")),
                           reverse=True)
        other = sum(v for k, v in kinds.items() if not k.startswith("/"))
        files = sum(v for v, _ in libraries)
        lib_text = ", ".join(f"{os.path.basename(k)} {v}" for v, k in libraries[:7])
        mem_rows += [[f"{depth}", "heap and anonymous mappings (pictures, back buffer, the library's own)",
                      f"{pictures}"],
                     [f"{depth}", "X shared-memory image (the screen)", f"{shm}"],
                     [f"{depth}", f"mapped files: {lib_text}, …", f"{files}"],
                     [f"{depth}", "stacks and the rest", f"{other}"],
                     [f"{depth}", "**resident in the last pause / peak of the run**",
                      f"**{pictures + shm + files + other} / {peak}**"]]
    table(["mode depth", "thread", "CPU ms", "wake-ups (voluntary switches)"], cpu_rows)
    print("Resident memory in the closing pause, kB (1 MB = 976.6 kB):\n")
    table(["mode depth", "kind", "kB"], mem_rows)


# ---------------------------------------------------------------- shutdown and flushing

def shutdown(xservers, workdir):
    print("## Shutdown\n")
    print(f"Milliseconds from the call to allegro_exit to the process's end, {QUICK_RUNS} runs per program "
          "at 32 bits (pauses not slept); then one run under strace: how long the main thread waits in "
          "allegro_exit for each library thread to end.\n")
    (xdepth, depth), display = xservers[-1]
    rows = []
    for program in PROGRAMS:
        values = []
        for _ in range(QUICK_RUNS):
            _, end, ev = captured(program, display, workdir)
            values.append(ms(end - when(ev, "allegro_exit")))
        rows.append([f"`{program}`", f"{med(values):.1f}", f"{min(values):.1f}", f"{max(values):.1f}"])
    table(["program", "median", "min", "max"], rows)

    trace = os.path.join(workdir, ".strace")
    proc = start_player("anim_windowed", workdir, player_env(display, os.devnull, pixels=False),
                        wrapper=("strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=futex,exit", "-o", trace),
                        stderr=subprocess.DEVNULL)
    if proc.wait() != 0:
        raise RuntimeError(f"anim_windowed failed under strace in {workdir}")
    with open(trace) as f:
        lines = f.read().splitlines()
    main_tid = lines[0].split()[0]
    waits = []
    # pthread_join waits on the thread's id with FUTEX_WAIT_BITSET until the thread exits
    for i, line in enumerate(lines):
        m = re.match(rf"{main_tid} (\S+) futex\(\S+, FUTEX_WAIT_BITSET\S*, (\d+),", line)
        if m:
            resumed = next(float(x.split()[1]) for x in lines[i + 1:]
                           if x.startswith(f"{main_tid} ") and "futex resumed" in x)
            waits.append((m.group(2), (resumed - float(m.group(1))) * 1000))
    names = iter(["timer thread", "X input thread"])
    print("Waits in allegro_exit for the library's threads (one run, under strace): "
          + ", ".join(f"{next(names, 'thread ' + tid)} {w:.1f} ms" for tid, w in waits)
          + ". The timer thread sleeps in select() for up to 27.5 ms (0x8000 ticks of 1.19 MHz) when no "
            "timer is due, and is joined only when that sleep ends.\n")


def flushing(xservers, workdir):
    print("## A presented frame waiting for the X library's buffer to be sent\n")
    print("`anim_windowed` at 32 bits, one run with its pauses, through bench/xpresent.cpp: time from each "
          "XShmPutImage of the window (inside blit_it) to the end of the next XSync or XFlush, when the request "
          "has reached the X server. The library does not flush after a present; its X input thread syncs "
          "every 10 ms.\n")
    (xdepth, depth), display = xservers[-1]
    _, _, events = captured("anim_windowed", display, workdir, sleep=True, x_log=True)
    waits, pending = [], None
    for t, name, _ in events:
        if name == "x_present":
            pending = pending if pending is not None else t
        elif name in ("x_sync", "x_flush") and pending is not None:
            waits.append(ms(t - pending))
            pending = None
    table(["presents", "median wait (ms)", "worst (ms)"],
          [[f"{len(waits)}", f"{med(waits):.2f}", f"{max(waits):.2f}"]])


def main():
    for path in (CAPTURE, XPRESENT, *(os.path.join(BUILD_DIR, p) for p in PROGRAMS)):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build first (scripts/build)")
    print("# Where a run's own time and memory go\n")
    with ExitStack() as stack:
        work = copy_pictures(stack.enter_context(tempfile.TemporaryDirectory(prefix="anim-bench-")))
        xservers = [(d, stack.enter_context(Xvfb(d[0])).display) for d in DEPTHS]
        # The sections named on the command line, or all of them.
        sections = [startup, pictures, presents, frames, threads_and_memory, shutdown, flushing]
        wanted = sys.argv[1:] or [section.__name__ for section in sections]
        for section in sections:
            if section.__name__ in wanted:
                section(xservers, work)


if __name__ == "__main__":
    main()
