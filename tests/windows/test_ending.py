"""The Windows programs end, on a desktop with a window manager, whatever the focus did.

A user's desktop has a window manager (openbox here), which gives the focus
to each new window and takes it away again; the windowed program runs on the
plain X screen among other windows, the full-screen one in its own Wine
virtual desktop, each as users set them up. Each run is followed in Wine's
relay trace of the timer calls, with times: the period given back
(timeEndPeriod) marks the end of the last pause, after which the program
must end with its status within ENDS_WITHIN seconds, and so must one whose
message box has been closed with its button.
"""

import os
import re
import subprocess
import time
import unittest

from screen import Screen
from test_programs import PICTURES, program
from wine import DESKTOP_SETTINGS, Prefix
from animation import RUN_PAUSES, SCENES
from harness import copy_pictures, work_folder

# Well above the half second a program takes to end; a program stuck in its
# shutdown never ends at all.
ENDS_WITHIN = 5
# Runs with no input of each program: the windowed one used to hang in every one.
REPEATS = {"windowed": 5, "fullscreen": 2}
# The name of the window the window manager gives the focus to: the program's own,
# or the virtual desktop the full-screen one plays in.
WINDOW_NAMES = {"windowed": "^anim_windowed$", "fullscreen": "^AnimDesktop - Wine desktop$"}
# How long the focus stays on another window during scene 1, in seconds.
AWAY = 1.5
# A search walks the window tree, in which a window can vanish between two requests
# (X_QueryTree then fails with BadWindow): such a search is tried again, a few times.
SEARCH_TRIES = 5

TIMER_CALLS = ("winmm.timeBeginPeriod", "winmm.timeEndPeriod", "KERNEL32.Sleep")
# "1234.567:0024:Call KERNEL32.Sleep(00000032) ret=...": time in seconds, thread, function, argument.
TRACED_CALL = re.compile(r"^(\d+\.\d+):([0-9a-f]+):Call (%s)\(([0-9a-f]+)\)"
                         % "|".join(map(re.escape, TIMER_CALLS)), re.M)


class Ending(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.screen = cls.enterClassContext(Screen(24, 1280, 1024, window_manager=True))
        cls.env = dict(os.environ, DISPLAY=cls.screen.display)
        cls.prefix = Prefix(cls.screen.display, DESKTOP_SETTINGS + [
            (r"HKCU\Software\Wine\Debug", "RelayInclude", ";".join(TIMER_CALLS))])
        cls.addClassCleanup(cls.prefix.remove)
        cls.prefix.env["WINEDEBUG"] = "-all,+timestamp,+relay,trace+msgbox"

    def start(self, kind, folder=PICTURES):
        run = self.prefix.start(program(kind), folder, self.screen.display)
        self.addCleanup(run.stop)
        return run

    def run_xdotool(self, *args):
        for _ in range(SEARCH_TRIES):
            done = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
            if args[0] != "search" or "BadWindow" not in done.stderr:
                break
            time.sleep(0.1)
        return done

    def xdotool(self, *args):
        done = self.run_xdotool(*args)
        self.assertEqual(done.returncode, 0, f"xdotool {' '.join(args)}: {done.stderr}")
        return done.stdout.split()

    @staticmethod
    def calls(run):
        """(time, function, argument) of each traced call on the main thread, the one
        that asks for the timer period, so far."""
        with open(run.err_path, encoding="utf-8", errors="replace") as f:
            traced = TRACED_CALL.findall(f.read())
        main = next((t for _, t, name, _ in traced if name == "winmm.timeBeginPeriod"), None)
        return [(float(at), name, int(arg, 16)) for at, t, name, arg in traced if t == main]

    def wait_for_call(self, run, name, timeout=60):
        """The main thread's calls once it has called `name`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            calls = self.calls(run)
            if any(n == name for _, n, _ in calls):
                return calls
            self.assertTrue(run.running(), f"ended with status {run.process.returncode} "
                                           f"before {name}")
            time.sleep(0.05)
        raise AssertionError(f"no {name} within {timeout} s")

    def check_ends(self, run, status):
        """The run ends with its status within ENDS_WITHIN seconds from now; how long it took."""
        since = time.monotonic()
        self.assertEqual(run.wait(ENDS_WITHIN), status)
        return time.monotonic() - since

    def check_complete_run(self, run):
        """A run that plays to its end, gives back the timer period and ends with status 0;
        the main thread's calls."""
        self.wait_for_call(run, "winmm.timeEndPeriod")
        self.check_ends(run, 0)
        self.assertEqual(run.messages(), [])
        calls = self.calls(run)
        self.assertEqual([arg for _, name, arg in calls if name == "KERNEL32.Sleep"
                          and arg in set(RUN_PAUSES)], RUN_PAUSES)
        return calls

    def test_ends_after_a_run_with_no_input(self):
        for kind, repeats in REPEATS.items():
            for attempt in range(repeats):
                with self.subTest(program=kind, run=attempt + 1):
                    self.check_complete_run(self.start(kind))
                self.doCleanups()

    def test_ends_after_the_focus_went_away_and_back(self):
        """The focus moves to another window during scene 1 and comes back: each program
        ends, and the windowed one waits while the focus is away (its main thread's
        pauses in scene 1 are AWAY apart once). The full-screen one plays on: the
        window manager takes the focus from its virtual desktop, inside which the
        program keeps Windows' focus."""
        scene = SCENES[0]
        for kind in REPEATS:
            with self.subTest(program=kind):
                elsewhere = subprocess.Popen(["xmessage", "-title", "anim-elsewhere", "elsewhere"], env=self.env,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(lambda: (elsewhere.kill(), elsewhere.wait()))
                (other,) = self.xdotool("search", "--sync", "--onlyvisible", "--name", "^anim-elsewhere$")
                run = self.start(kind)
                self.wait_for_call(run, "KERNEL32.Sleep")
                (own,) = self.xdotool("search", "--onlyvisible", "--name", WINDOW_NAMES[kind])
                self.assertEqual(self.xdotool("getactivewindow"), [own],
                                 "the program's window does not have the focus")
                self.xdotool("windowactivate", "--sync", other)
                time.sleep(AWAY)
                self.xdotool("windowactivate", "--sync", own)
                calls = self.check_complete_run(run)
                if kind == "windowed":
                    pauses = [at for at, name, arg in calls if name == "KERNEL32.Sleep" and arg in set(RUN_PAUSES)]
                    gaps = [b - a for a, b in zip(pauses[:scene.frames], pauses[1:scene.frames])]
                    self.assertGreater(max(gaps), AWAY - 0.5, "played on while the focus was away")
                    self.assertLess(sorted(gaps)[-2], 0.5, "waited more than once")
            self.doCleanups()

    def test_ends_once_its_message_box_is_closed_with_its_button(self):
        folder = copy_pictures(work_folder(self.__class__, "anim-"), PICTURES, ["furo.bmp"])
        for kind in REPEATS:
            with self.subTest(program=kind):
                run = self.start(kind, folder)
                self.assertIn("furo.bmp: cannot be opened", run.wait_for_message(30))
                box, width, height = self.message_box(kind)
                # Its one button, OK, stands in the middle of its foot.
                self.xdotool("mousemove", "--window", box, str(width // 2), str(height - 15), "click", "1")
                self.check_ends(run, 1)
                self.assertEqual(len(run.messages()), 1)
            self.doCleanups()

    def message_box(self, kind, timeout=10):
        """The message box on screen, the program's one small window: (window, width, height)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            boxes = []
            # A search that finds nothing fails.
            found = self.run_xdotool("search", "--onlyvisible", "--name", f"^anim_{kind}$").stdout.split()
            for window in found:
                size = dict(field.split("=", 1) for field in
                            self.xdotool("getwindowgeometry", "--shell", window))
                if int(size["HEIGHT"]) < 300:
                    boxes.append((window, int(size["WIDTH"]), int(size["HEIGHT"])))
            if len(boxes) == 1:
                return boxes[0]
            time.sleep(0.1)
        raise AssertionError(f"no one message box on screen within {timeout} s")


if __name__ == "__main__":
    unittest.main()
