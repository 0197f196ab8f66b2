"""The programs under a real window manager (openbox on Xvfb), as a desktop sees them.

The window each program shows carries the class its menu entry names in
StartupWMClass, so a dock can match the two, and the project's icon; and a
window destroyed from outside ends the run with one line and status 1.
"""

import os
import re
import shlex
import subprocess
import time
import unittest

from harness import BUILD_DIR, PROGRAMS, Xvfb, player_env, read_events, start_player, work_folder
from test_packaging import CMAKE, ICONS_DIR, read_entry, read_png


def x(display, *command):
    """The output of an X client run on display."""
    return subprocess.run(command, env=dict(os.environ, DISPLAY=display), check=True,
                          capture_output=True, text=True).stdout


def wait_for(what, poll, seconds=10):
    """poll()'s first true result within the time, or a failure naming what was awaited."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        result = poll()
        if result:
            return result
        time.sleep(0.05)
    raise AssertionError(f"no {what} within {seconds} s")


def root_children(display):
    """The root window's children that are mapped, as (id, override-redirect)."""
    out = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+)", x(display, "xwininfo", "-root", "-children"), re.M):
        info = subprocess.run(["xwininfo", "-id", window], env=dict(os.environ, DISPLAY=display),
                              capture_output=True, text=True).stdout
        if "IsViewable" in info:
            out.append((window, "Override Redirect State: yes" in info))
    return out


def shown_window(display, before):
    """The window a program shows: the one the window manager manages, or, full screen, its own
    override-redirect window above everything."""
    managed = re.findall(r"0x[0-9a-f]+", x(display, "xprop", "-root", "_NET_CLIENT_LIST").partition("#")[2])
    if managed:
        return managed[0]
    new = [w for w, override in root_children(display) if override and w not in before]
    return new[0] if new else None


def window_class(display, window):
    return re.findall(r'"([^"]*)"', x(display, "xprop", "-id", window, "WM_CLASS"))


def window_icons(display, window):
    """The _NET_WM_ICON images as {size: [ARGB values]}."""
    text = x(display, "xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
    values = [int(v) for v in text.partition("=")[2].replace(",", " ").split()]
    icons = {}
    while values:
        w, h = values[:2]
        icons[w, h] = values[2:2 + w * h]
        values = values[2 + w * h:]
    return icons


class UnderWindowManager(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # The menu entries as installed, which name the class to match.
        prefix = os.path.join(work_folder(cls, "anim-desktop-"), "prefix")
        subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        cls.entries = {p: read_entry(os.path.join(prefix, "share/applications", f"{p}.desktop")) for p in PROGRAMS}
        cls.prefix = prefix

        cls.server = cls.enterClassContext(Xvfb(24))
        # openbox names itself on the root window before it takes map requests: one that comes
        # in between is lost and the window never shows. Its startup command runs once it
        # takes them.
        ready = os.path.join(work_folder(cls, "anim-wm-"), "ready")
        cls.wm = subprocess.Popen(["openbox", "--startup", f"touch {shlex.quote(ready)}"],
                                  env=dict(os.environ, DISPLAY=cls.server.display),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(lambda: (cls.wm.terminate(), cls.wm.wait()))
        wait_for("window manager", lambda: os.path.exists(ready))

    def start(self, program, log=None):
        """The installed program started as its menu entry starts it, at its real pace; with a
        log, through the capture layer (its pauses kept, its frames not read back)."""
        entry = self.entries[program]
        display = self.server.display
        before = [w for w, _ in root_children(display)]
        command, *args = shlex.split(entry["Exec"])
        env = player_env(display, log, capture=log is not None, sleep=True, pixels=False)
        proc = start_player(command, entry["Path"], env, args)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        try:
            window = wait_for(f"window of {program}", lambda: proc.poll() is None and shown_window(display, before))
        except AssertionError:
            proc.kill()
            proc.wait()
            raise
        return proc, window

    def test_class_icon_and_destroyed_window(self):
        with open(os.path.join(ICONS_DIR, "anim_48.png"), "rb") as f:
            _, _, rows = read_png(f.read())
        icon48 = [a << 24 | r << 16 | g << 8 | b
                  for row in rows for r, g, b, a in zip(row[0::4], row[1::4], row[2::4], row[3::4])]

        logs = work_folder(self, "anim-logs-")
        for program in PROGRAMS:
            with self.subTest(program=program):
                log = os.path.join(logs, program + ".log")
                proc, window = self.start(program, log)
                try:
                    display = self.server.display
                    wm_class = self.entries[program]["StartupWMClass"]
                    self.assertEqual(window_class(display, window), [wm_class, wm_class])
                    icons = window_icons(display, window)
                    self.assertEqual(sorted(icons), [(48, 48), (64, 64)])
                    self.assertEqual(icons[48, 48], icon48)

                    # Destroyed from outside while it plays: the server refuses its next drawing.
                    x(display, "xdotool", "windowclose", window)
                    _, stderr = proc.communicate(timeout=20)
                    self.assertEqual(proc.returncode, 1, stderr)
                    self.assertRegex(stderr, r"\Athe X display refused a request \(Bad\w+.*\); the animation stops\n\Z")
                    # It stops at the pause after the frame under way when the refusal came:
                    # that frame is the last one, no pause begins after it, and the display is
                    # given back. (A pause already decided on may be logged just after the error.)
                    names = [e.name for e in read_events(log)]
                    self.assertIn("x_error", names)
                    after = names[names.index("x_error"):]
                    self.assertLessEqual(after.count("frame"), 1, after[:12])
                    last = after[after.index("frame"):] if "frame" in after else after
                    self.assertEqual(last.count("rest"), 0, after[:12])
                    self.assertIn("allegro_exit", last)
                finally:
                    # Ended before the next program starts, whatever failed.
                    proc.poll() is None and (proc.kill(), proc.wait())

    def test_close_request_ignored_signal_stops(self):
        proc, window = self.start("anim_windowed")
        display = self.server.display
        # Alt+F4, bound to Close in openbox's own configuration (it ends xmessage, say): the window
        # manager asks the program to close (WM_DELETE_WINDOW), which it leaves unanswered by design.
        x(display, "xdotool", "windowactivate", "--sync", window)
        x(display, "xdotool", "key", "alt+F4")
        time.sleep(1)
        self.assertIsNone(proc.poll(), "the run ended at a close request")
        self.assertIn(window, shown_window(display, []))
        proc.terminate()
        _, stderr = proc.communicate(timeout=10)
        self.assertEqual((proc.returncode, stderr), (-15, ""))


if __name__ == "__main__":
    unittest.main()
