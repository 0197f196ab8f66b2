"""Signals during each scene and while the pictures are prepared, and a lost display,
on the real programs under Xvfb, with the real pauses; signals and crashes at points the
capture layer forces, read from its log."""

import os
import resource
import signal
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from animation import FRAMES, RUN_PAUSES, SCENES
from harness import (PROGRAMS, RECORDING_BOX_DIR, Run, Xvfb, copy_pictures, make_workdir, player_env,
                     program_stderr, read_events, run_player, slowness, start_player, work_folder, x_workers)

STOP_SIGNALS = (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP)


def another(sig):
    """A stop signal other than sig (the next one of STOP_SIGNALS), for a second one."""
    return STOP_SIGNALS[(STOP_SIGNALS.index(sig) + 1) % len(STOP_SIGNALS)]


# A frame shown during each scene, by the scene's number: its middle one.
SCENE_FRAME = {n: scene.middle for n, scene in enumerate(SCENES, 1)}
# Points while the pictures are prepared, each with the settings of its run: a picture's
# check or load held up as a slow file would (the capture layer holds it until a signal
# comes), and the real message box saying that a picture is missing (on X servers with
# only their built-in fonts, where the box warns of the fonts it lacks, not on the terminal).
PREPARATION = {
    "check": {"ANIM_CAPTURE_HOLD_OPEN": "suni2.bmp"},
    "load": {"ANIM_CAPTURE_HOLD_LOAD": "grass.bmp"},
    "message": {"ANIM_CAPTURE_SHOW_MESSAGES": "1"},
}
PROMPT = 2.0   # seconds from the signal to the end; the last pause alone is 5
# Runs side by side, at most one for each core this test may use: on a small machine more
# would starve the runs, and the timing of each end with them.
SIDE_BY_SIDE = len(os.sched_getaffinity(0))


class Player:
    """One program started in the background with chosen signals ignored."""

    def __init__(self, program, display, work, ignored=(), extra_env=None):
        fd, self.log = tempfile.mkstemp(prefix=".capture-", suffix=".log", dir=work)
        os.close(fd)

        def ignore():
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        # A session of its own, so that a message box it leaves behind can be closed with it.
        # Its frames are not read back: that would load the machine and these runs are timed.
        self.proc = start_player(program, work, player_env(display, self.log, sleep=True, pixels=False,
                                                           extra_env=extra_env),
                                 preexec_fn=ignore, start_new_session=True)

    def reached(self, point):
        """Whether the run is at the point: a scene's frame shown, a picture held, the message box up."""
        events = read_events(self.log)
        if point in SCENE_FRAME:
            return any(e.name == "frame" and e.args[0] == str(SCENE_FRAME[point]) for e in events)
        if point == "message":
            # The library's box is a child process that the program waits for.
            if not any(e.name == "message" for e in events):
                return False
            try:
                with open(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children") as f:
                    return f.read().strip() != ""
            except OSError:
                return False
        return any(e.name == "held" for e in events)

    def wait_for(self, point, timeout=30):
        end = time.monotonic() + timeout * slowness()
        while time.monotonic() < end and self.proc.poll() is None:
            if self.reached(point):
                return True
            time.sleep(0.01)
        return False

    def finish(self, timeout=30):
        """Status, stderr and events, the seconds it took to end from now, and the processes of
        its session still running once it has ended (a message box left behind, say)."""
        start = time.monotonic()
        try:
            self.proc.wait(timeout=timeout * slowness())
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        took = time.monotonic() - start
        left = still_running(self.proc.pid)
        # Whatever was left behind goes with the session; it would keep standard error open.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        _, stderr = self.proc.communicate()
        run = Run(self.proc.returncode, program_stderr(self.proc.returncode, stderr), read_events(self.log))
        os.remove(self.log)
        return run, took, left


def still_running(session, timeout=5):
    """The names of the processes of the session that have not ended (zombies count as ended),
    once they have had up to timeout seconds to end."""
    end = time.monotonic() + timeout
    while True:
        names = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state, _, _, sid = stat[stat.rindex(")") + 2:].split()[:4]
            if int(sid) == session and state != "Z":
                names.append(name)
        if not names or time.monotonic() > end:
            return names
        time.sleep(0.05)


def send_during(player, plan):
    """Sends each signal of plan, a list of (signal, point), at its point (a scene or a PREPARATION)."""
    for i, (sig, point) in enumerate(plan):
        if not player.wait_for(point):
            break
        if i and plan[i - 1][1] == point:
            time.sleep(0.3)   # time for the signal before to end the run, were it not ignored
        player.proc.send_signal(sig)
    return player.finish()


def check_ended_by(test, sig, run, took, left):
    """The run ended by the signal: its status, within PROMPT, nothing said, and nothing of
    its session left (a message box closes with the run)."""
    test.assertEqual(run.status, -sig, run.stderr)
    test.assertLess(took, PROMPT)
    test.assertEqual(run.stderr, "")
    test.assertEqual(left, [])


class Signals(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = make_workdir(cls)
        cls.broken = make_workdir(cls, leave_out=("blood2.bmp",))   # for the message

    def start(self, program, display, plan, ignored=()):
        """The program started for the plan: held or with the message box when it sends at such a point."""
        points = [point for _, point in plan if point in PREPARATION]
        work = self.broken if "message" in points else self.work
        return Player(program, display, work, ignored, PREPARATION[points[0]] if points else None)

    def test_usual_dispositions_end_the_run(self):
        """Every signal at every point: the library shut down, the signal's own status, at once, nothing more said."""
        points = [*SCENE_FRAME, *PREPARATION]
        cases = [(program, sig, point) for program in PROGRAMS for sig in STOP_SIGNALS for point in points]

        def one(display, program, sig, point):
            return send_during(self.start(program, display, [(sig, point)]), [(sig, point)])

        with x_workers(24, min(8, SIDE_BY_SIDE), built_in_fonts=True) as submit:
            futures = [(case, submit(one, *case)) for case in cases]
            for (program, sig, point), future in futures:
                with self.subTest(program=program, signal=sig.name, point=point):
                    run, took, left = future.result()
                    check_ended_by(self, sig, run, took, left)
                    names = [e.name for e in run.events]
                    self.assertIn("allegro_exit", names)
                    if point in SCENE_FRAME:
                        self.assertGreaterEqual(len(run.frames), SCENE_FRAME[point])
                    else:
                        self.assertEqual(run.frames, [])
                        # A picture cut short by the signal is not reported.
                        self.assertEqual(len(run.messages), point == "message")
                    # Nothing is drawn once the library is going down.
                    self.assertNotIn("frame", names[names.index("allegro_exit"):])

    def test_ignored_signals_stay_ignored(self):
        """Started with signals ignored, as a background job or under nohup: the run plays to its end."""
        everything = [(signal.SIGINT, 1), (signal.SIGQUIT, 2), (signal.SIGTERM, 3), (signal.SIGHUP, 4)]
        cases = [
            # ignored at start, sent, and the status expected
            (STOP_SIGNALS, everything, 0),
            # a background job: SIGINT and SIGQUIT ignored, SIGTERM still ends it
            ((signal.SIGINT, signal.SIGQUIT), [(signal.SIGINT, 1), (signal.SIGQUIT, 2), (signal.SIGTERM, 4)],
             -signal.SIGTERM),
            # nohup: SIGHUP ignored, SIGINT still ends it
            ((signal.SIGHUP,), [(signal.SIGHUP, 1), (signal.SIGINT, 3)], -signal.SIGINT),
            # a background job while a picture is held up: SIGINT goes by, SIGTERM ends it
            ((signal.SIGINT,), [(signal.SIGINT, "check"), (signal.SIGTERM, "check")], -signal.SIGTERM),
        ]

        def one(display, program, ignored, plan):
            return send_during(self.start(program, display, plan, ignored), plan)

        with x_workers(24, min(6, SIDE_BY_SIDE)) as submit:
            futures = [((program, ignored, plan, status), submit(one, program, ignored, plan))
                       for program in PROGRAMS for ignored, plan, status in cases]
            for (program, ignored, plan, status), future in futures:
                with self.subTest(program=program, ignored=[s.name for s in ignored]):
                    run, took, left = future.result()
                    self.assertEqual(run.status, status, run.stderr)
                    self.assertEqual(left, [])
                    self.assertEqual(run.stderr, "")
                    if status == 0:
                        self.assertEqual(len(run.frames), FRAMES)
                        self.assertEqual(run.pauses, RUN_PAUSES)
                    else:
                        self.assertLess(took, PROMPT)
                    self.assertIn("allegro_exit", [e.name for e in run.events])

    def test_box_goes_with_a_killed_run(self):
        """SIGKILL, which the program cannot catch, while the message box is up: the box goes too.
        And in the moment between the box's start and its tie to the program (held by the capture
        layer): no box shows at all (the stand-in box, which would stay up, records none)."""
        boxes = work_folder(self)

        def one(display, program, point):
            plan = [(signal.SIGKILL, point)]
            if point == "message":
                return (*send_during(self.start(program, display, plan), plan), False)
            record = os.path.join(boxes, program)
            player = Player(program, display, self.broken, extra_env={
                "ANIM_CAPTURE_SHOW_MESSAGES": "1", "ANIM_CAPTURE_HOLD_TIE": "1", "PATH": RECORDING_BOX_DIR,
                "ANIM_TEST_BOX": record, "ANIM_TEST_BOX_HOLD": os.path.join(boxes, "never")})
            return (*send_during(player, plan), os.path.exists(record))

        cases = [(program, point) for program in PROGRAMS for point in ("message", "tie")]
        with x_workers(24, len(cases), built_in_fonts=True) as submit:
            futures = [(case, submit(one, *case)) for case in cases]
            for (program, point), future in futures:
                with self.subTest(program=program, point=point):
                    run, took, left, box = future.result()
                    self.assertEqual(run.status, -signal.SIGKILL, run.stderr)
                    self.assertEqual(len(run.messages), 1)
                    if point == "tie":
                        self.assertIn("held", [e.name for e in run.events])
                    self.assertEqual(left, [])
                    self.assertFalse(box, "a box showed after the run was killed")


class FrozenDisplay(unittest.TestCase):
    """The X server stops answering (stopped with SIGSTOP, as a suspended nested server or a hung
    link is): the library's input thread then holds its X lock for ever, so neither a frame nor
    the library's shutdown can finish. A stop signal still ends the run, with its own status,
    within its second, at each point: a frame being presented, a pause, a picture held up, the
    message box's wait. A second, different stop signal sent meanwhile changes neither: the run
    still ends within the first one's second, with the first one's status."""

    def test_stop_signal_ends_the_run(self):
        work = make_workdir(self)
        broken = make_workdir(self, leave_out=("blood2.bmp",))
        points = (1, 4, "check", "message")
        # The signals sent: each one alone, and each followed by another 0.3 s later.
        plans = [(sig,) for sig in STOP_SIGNALS] + [(sig, another(sig)) for sig in STOP_SIGNALS]
        cases = [(program, plan, point) for program in PROGRAMS for plan in plans for point in points]

        def one(program, plan, point):
            """The run, the seconds from the first signal to its end, what was left of it, and
            whether it was still running when a second signal was sent."""
            with Xvfb(24, built_in_fonts=True) as x:
                try:
                    player = Player(program, x.display, broken if point == "message" else work,
                                    extra_env=PREPARATION.get(point))
                    if not player.wait_for(point):
                        return (*player.finish(), None)
                    x.proc.send_signal(signal.SIGSTOP)
                    time.sleep(0.3)   # the input thread now waits on the server, holding the lock
                    player.proc.send_signal(plan[0])
                    first = time.monotonic()
                    running_at_second = None
                    for sig in plan[1:]:
                        time.sleep(0.3)
                        running_at_second = player.proc.poll() is None
                        player.proc.send_signal(sig)
                    waited = time.monotonic() - first
                    run, took, left = player.finish(timeout=10)
                    return run, waited + took, left, running_at_second
                finally:
                    x.proc.send_signal(signal.SIGCONT)

        with ThreadPoolExecutor(min(8, SIDE_BY_SIDE)) as pool:
            futures = [(case, pool.submit(one, *case)) for case in cases]
            for (program, plan, point), future in futures:
                with self.subTest(program=program, signals=[sig.name for sig in plan], point=point):
                    run, took, left, running_at_second = future.result()
                    check_ended_by(self, plan[0], run, took, left)
                    if len(plan) > 1:
                        self.assertTrue(running_at_second, "ended before the second signal")


class WhileTheMessageIsMade(unittest.TestCase):
    """A stop signal while the message naming a missing picture is made, its folder's name read
    (held up, as on a slow network folder) and then shortened when too long to show: the run ends
    with the signal's status, and no message box starts after it."""

    def test_signal_as_the_folder_is_read(self):
        root = work_folder(self)
        short = os.path.join(root, "short")
        deep = os.path.join(root, *["folder-of-pictures-" * 5] * 16)   # 1500 bytes: shortened
        for folder in (short, deep):
            os.makedirs(folder)
            copy_pictures(folder, leave_out=("furo.bmp",))
        cases = [(program, label, folder, sig) for program in PROGRAMS
                 for label, folder in (("short name", short), ("name shortened", deep)) for sig in STOP_SIGNALS]

        def one(display, program, folder, sig, number):
            record = os.path.join(root, f"box-{number}")
            player = Player(program, display, folder, extra_env={
                "ANIM_CAPTURE_HOLD_FOLDER": "1", "ANIM_CAPTURE_SHOW_MESSAGES": "1",
                "PATH": RECORDING_BOX_DIR, "ANIM_TEST_BOX": record})
            held = player.wait_for("held")
            if held:
                player.proc.send_signal(sig)
            start = time.monotonic()
            try:
                player.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
            took = time.monotonic() - start
            # Time for a box started as the run ended to record itself, before the run's
            # session, and any box in it, is closed.
            time.sleep(1)
            run, _, left = player.finish()
            return held, run, took, os.path.exists(record), left

        with x_workers(24, min(8, SIDE_BY_SIDE)) as submit:
            futures = [(case, submit(one, case[0], case[2], case[3], i)) for i, case in enumerate(cases)]
            for (program, label, _, sig), future in futures:
                with self.subTest(program=program, folder=label, signal=sig.name):
                    held, run, took, box, left = future.result()
                    self.assertTrue(held, "the folder's name was never read")
                    names = [e.name for e in run.events]
                    # The name read for the message, after every picture was tried.
                    self.assertEqual(run.named("held")[0].args, ["getcwd", "-"])
                    self.assertGreater(names.index("held"), max(i for i, n in enumerate(names) if n == "open"))
                    check_ended_by(self, sig, run, took, left)
                    self.assertFalse(box, "a message box started after the signal")
                    self.assertEqual(len(run.named("allegro_exit")), 1)


def no_core():
    """A crash under test leaves no core file behind."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class ForcedPoints(unittest.TestCase):
    """A stop signal or a crash where the capture layer puts it: inside the message's malloc,
    while a frame is presented, while the library shuts down, inside a library call; read from
    the capture log. Where the layer counts the heap as locked, an allegro_exit waits for ever,
    as the real one does on malloc's lock: such a run ends only if nothing waits on it."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(Xvfb(24, built_in_fonts=True))
        cls.work = make_workdir(cls)
        cls.broken = make_workdir(cls, leave_out=("grass.bmp",))

    def play(self, program, work, settings, timeout=10):
        """A run with the settings, pauses recorded; a run that hangs fails the test."""
        try:
            return run_player(program, self.x.display, work, timeout=timeout, preexec_fn=no_core,
                              extra_env={k: str(v) for k, v in settings.items()})
        except subprocess.TimeoutExpired:
            self.fail(f"hung for {timeout * slowness()} s")

    def test_stop_signals(self):
        def nothing_shown(run, sig):
            self.assertEqual(run.stderr, "")

        def message_on_stderr(run, sig):
            self.assertEqual(run.stderr, run.messages[0] + "\n")

        cases = [
            # where, settings by signal, folder, what must hold besides the status
            ("inside the message's malloc",
             lambda sig: {"ANIM_CAPTURE_SIGNAL_IN_MESSAGE": sig, "ANIM_CAPTURE_SHOW_MESSAGES": 1},
             "broken", nothing_shown),
            ("as the library shuts down after the message, no box",
             lambda sig: {"ANIM_CAPTURE_SIGNAL_IN_EXIT": sig, "ANIM_CAPTURE_SHOW_MESSAGES": 1, "PATH": "/nonexistent"},
             "broken", message_on_stderr),
            ("as the library shuts down after the last scene",
             lambda sig: {"ANIM_CAPTURE_SIGNAL_IN_EXIT": sig}, "work", nothing_shown),
            # The shutdown is slow, and another signal comes during it: the first one still counts.
            ("as the library shuts down after the last scene, and another while it does",
             lambda sig: {"ANIM_CAPTURE_SIGNAL_IN_EXIT": sig, "ANIM_CAPTURE_HOLD_EXIT": 1,
                          "ANIM_CAPTURE_SIGNAL_IN_HOLD": int(another(sig))}, "work", nothing_shown),
            ("as the library shuts down after the message, no box, and another while it does",
             lambda sig: {"ANIM_CAPTURE_SIGNAL_IN_EXIT": sig, "ANIM_CAPTURE_HOLD_EXIT": 1,
                          "ANIM_CAPTURE_SIGNAL_IN_HOLD": int(another(sig)), "ANIM_CAPTURE_SHOW_MESSAGES": 1,
                          "PATH": "/nonexistent"},
             "broken", message_on_stderr),
            ("while frame 5 is presented", lambda sig: {"ANIM_CAPTURE_SIGNAL_AT_FRAME": f"5,{sig}"},
             "work", nothing_shown),
            # Sent as the test sees the line, before the hold's wait begins: the wait ends at once.
            ("as a picture's check is held",
             lambda sig: {"ANIM_CAPTURE_HOLD_OPEN": "suni2.bmp", "ANIM_CAPTURE_SIGNAL_IN_HOLD": sig},
             "work", nothing_shown),
            ("as a picture's load is held",
             lambda sig: {"ANIM_CAPTURE_HOLD_LOAD": "grass.bmp", "ANIM_CAPTURE_SIGNAL_IN_HOLD": sig},
             "work", nothing_shown),
        ]
        for program in PROGRAMS:
            for where, settings, folder, check in cases:
                for sig in STOP_SIGNALS:
                    with self.subTest(program=program, point=where, signal=sig.name):
                        run = self.play(program, getattr(self, folder), settings(int(sig)))
                        self.assertEqual(run.status, -sig, run.stderr)
                        check(run, sig)
                        names = [e.name for e in run.events]
                        self.assertIn("forced", names)
                        # The library shut down once, and never where it would wait for ever.
                        self.assertEqual([e.args for e in run.named("allegro_exit")], [[]])
                        if "frame" in where:
                            # The frame under way reaches the screen; the pause after it is not begun.
                            self.assertEqual(len(run.frames), 5)
                            self.assertEqual(len(run.pauses), 4)
                            self.assertGreater(names.index("allegro_exit"), names.index("frame") + 4)
                        elif "last scene" in where:
                            self.assertEqual((len(run.frames), run.pauses), (FRAMES, RUN_PAUSES))
                        if "another" in where:
                            # Both came, the second as the shutdown was under way.
                            self.assertEqual([int(e.args[1]) for e in run.named("forced")], [sig, another(sig)])
                        elif "held" in where:
                            forced, down = run.named("forced")[0].us, run.named("allegro_exit")[0].us
                            self.assertLess((down - forced) / 1e6, PROMPT)
                            self.assertEqual(run.frames, [])

    def test_refusal_while_the_display_is_given_back(self):
        """The X server refuses a request as the library shuts down: one line, status 1."""
        for program in PROGRAMS:
            with self.subTest(program=program):
                run = self.play(program, self.work, {"ANIM_CAPTURE_REFUSE_IN_EXIT": 1})
                self.assertEqual(run.status, 1, run.stderr)
                self.assertEqual(run.stderr, "the X display refused a request (BadPixmap (invalid Pixmap parameter));"
                                             " the animation stops\n")
                self.assertEqual(len(run.frames), FRAMES)
                names = [e.name for e in run.events]
                self.assertLess(names.index("allegro_exit"), names.index("x_error"))

    def test_crash_in_a_library_call(self):
        """SIGSEGV inside load_bitmap: SIGSEGV's status, the display given back first where the
        library can still do it, and within a second where its shutdown waits for ever."""
        cases = [("heap usable", {}, []), ("heap locked", {"ANIM_CAPTURE_CRASH_HEAP_LOCKED": 1}, ["waits", "on", "the", "heap"])]
        for program in PROGRAMS:
            for label, settings, exit_args in cases:
                with self.subTest(program=program, case=label):
                    run = self.play(program, self.work, {"ANIM_CAPTURE_CRASH_LOAD": "grass.bmp", **settings}, timeout=5)
                    self.assertEqual(run.status, -signal.SIGSEGV, run.stderr)
                    self.assertEqual(run.stderr, "")
                    self.assertEqual(run.frames, [])
                    names = [e.name for e in run.events]
                    self.assertLess(names.index("forced"), names.index("allegro_exit"))
                    self.assertEqual([e.args for e in run.named("allegro_exit")], [exit_args])


class LostDisplay(unittest.TestCase):
    """The X server goes away during a scene: status 1 and one line, never an abort, and the
    library's shutdown never called (on the input thread it would tear down what the main thread
    still draws into)."""

    def test_each_scene(self):
        work = make_workdir(self)

        def one(program, scene):
            with Xvfb(24) as x:
                player = Player(program, x.display, work)
                if player.wait_for(scene):
                    x.proc.kill()
                return player.finish()

        with ThreadPoolExecutor(min(8, SIDE_BY_SIDE)) as pool:
            # The crash this guards against came in about one run in five: try each case thrice.
            cases = [(program, scene) for program in PROGRAMS for scene in SCENE_FRAME] * 3
            futures = [(case, pool.submit(one, *case)) for case in cases]
            for (program, scene), future in futures:
                with self.subTest(program=program, scene=scene):
                    run, took, left = future.result()
                    self.assertEqual(run.status, 1, run.stderr)
                    self.assertEqual(left, [])
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertIn("X display was lost", run.stderr)
                    self.assertLess(took, PROMPT)
                    self.assertEqual(len(run.named("allegro_exit")), 0, "the library was shut down")


if __name__ == "__main__":
    unittest.main()
