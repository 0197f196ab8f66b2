"""Signals during each scene and while the pictures are prepared, and a lost display,
on the real programs under Xvfb, with the real pauses."""

import os
import signal
import subprocess
import tempfile
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from animation import FRAMES, RUN_PAUSES, SCENES
from harness import PROGRAMS, Run, Xvfb, make_workdir, player_env, read_events, start_player, x_workers

STOP_SIGNALS = (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP)
# A frame shown during each scene, by the scene's number: its middle one.
SCENE_FRAME = {n: scene.middle for n, scene in enumerate(SCENES, 1)}
# Points while the pictures are prepared, each with the settings of its run: a picture's
# check or load held up as a slow file would (the capture layer holds it until a signal
# comes), and the real message box saying that a picture is missing (in the C locale,
# which keeps xmessage's font warnings off standard error).
PREPARATION = {
    "check": {"ANIM_CAPTURE_HOLD_OPEN": "suni2.bmp"},
    "load": {"ANIM_CAPTURE_HOLD_LOAD": "grass.bmp"},
    "message": {"ANIM_CAPTURE_SHOW_MESSAGES": "1", "LC_ALL": "C"},
}
PROMPT = 2.0   # seconds from the signal to the end; the last pause alone is 5


class Player:
    """One program started in the background with chosen signals ignored."""

    def __init__(self, program, display, work, ignored=(), extra_env=None):
        fd, self.log = tempfile.mkstemp(prefix=".capture-", suffix=".log", dir=work)
        os.close(fd)

        def ignore():
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)

        # A session of its own, so that a message box it leaves behind can be closed with it.
        self.proc = start_player(program, work, player_env(display, self.log, sleep=True, extra_env=extra_env),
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
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.proc.poll() is None:
            if self.reached(point):
                return True
            time.sleep(0.01)
        return False

    def finish(self, timeout=30):
        """Status, stderr and events, and the seconds it took to end from now."""
        start = time.monotonic()
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        took = time.monotonic() - start
        # A message box left behind keeps standard error open.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        _, stderr = self.proc.communicate()
        run = Run(self.proc.returncode, stderr, read_events(self.log))
        os.remove(self.log)
        return run, took


def send_during(player, plan):
    """Sends each signal of plan, a list of (signal, point), at its point (a scene or a PREPARATION)."""
    for i, (sig, point) in enumerate(plan):
        if not player.wait_for(point):
            break
        if i and plan[i - 1][1] == point:
            time.sleep(0.3)   # time for the signal before to end the run, were it not ignored
        player.proc.send_signal(sig)
    return player.finish()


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

        with x_workers(24, 8) as submit:
            futures = [(case, submit(one, *case)) for case in cases]
            for (program, sig, point), future in futures:
                with self.subTest(program=program, signal=sig.name, point=point):
                    run, took = future.result()
                    self.assertEqual(run.status, -sig, run.stderr)
                    self.assertLess(took, PROMPT)
                    self.assertEqual(run.stderr, "")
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

        with x_workers(24, 6) as submit:
            futures = [((program, ignored, plan, status), submit(one, program, ignored, plan))
                       for program in PROGRAMS for ignored, plan, status in cases]
            for (program, ignored, plan, status), future in futures:
                with self.subTest(program=program, ignored=[s.name for s in ignored]):
                    run, took = future.result()
                    self.assertEqual(run.status, status, run.stderr)
                    self.assertEqual(run.stderr, "")
                    if status == 0:
                        self.assertEqual(len(run.frames), FRAMES)
                        self.assertEqual(run.pauses, RUN_PAUSES)
                    else:
                        self.assertLess(took, PROMPT)
                    self.assertIn("allegro_exit", [e.name for e in run.events])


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

        with ThreadPoolExecutor(8) as pool:
            # The crash this guards against came in about one run in five: try each case thrice.
            cases = [(program, scene) for program in PROGRAMS for scene in SCENE_FRAME] * 3
            futures = [(case, pool.submit(one, *case)) for case in cases]
            for (program, scene), future in futures:
                with self.subTest(program=program, scene=scene):
                    run, took = future.result()
                    self.assertEqual(run.status, 1, run.stderr)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertIn("X display was lost", run.stderr)
                    self.assertLess(took, PROMPT)
                    self.assertEqual(len(run.named("allegro_exit")), 0, "the library was shut down")


if __name__ == "__main__":
    unittest.main()
