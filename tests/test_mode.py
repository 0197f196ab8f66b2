"""The full screen's mode switch on a real X server that makes it (Xorg with the dummy driver):
the desktop's own mode and viewport before, during and after each way a run ends, a SIGKILL and
a crash whose shutdown never finishes included; no process of the run left a second after its
end, and none but the program's keeper while it plays; a mode that another client sets during
the run kept. The windowed program switches nothing. Then what has no switch to give back: a
second full-screen copy, a switch the server refuses, a server without the extension (Xvfb).
On desktops of other shapes than 4:3, the full screen in the picture's own shape."""

import functools
import os
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

from animation import FRAMES, SCENES
from harness import (BUILD_DIR, PROGRAMS, Xorg, Xvfb, make_workdir, player_env, ppm_rows, program_stderr, read_events,
                     start_player, work_folder, x_workers)

X_MODE = os.path.join(BUILD_DIR, "tests", "anim_x_mode")
# The desktop the runs start on: smaller than its screen and panned, so that neither its mode
# (not the first the server lists) nor its viewport (not 0,0) comes back by chance.
DESKTOP = ("800x600", "100,80")
SHOWN = "800x600 at 100,80"
FULL_SCREEN = "640x480 at 0,0"
SCENE_FRAME = SCENES[1].middle      # a frame of the second scene
SETTLE = 2.0                        # the keeper's one second, with slack for a loaded machine


def x_mode(display, *args):
    """The server's mode and viewport ("800x600 at 100,80"), or with args, sets them as another client."""
    done = subprocess.run([X_MODE, *args], env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                          check=True, timeout=10)
    return done.stdout.strip()


def settled(read, expected):
    """What read() gives once it gives expected, or after SETTLE seconds."""
    end = time.monotonic() + SETTLE
    while True:
        now = read()
        if now == expected or time.monotonic() > end:
            return now
        time.sleep(0.02)


class Player:
    """One program playing with its real pauses, under the capture layer's light log."""

    def __init__(self, program, display, work, extra_env=None, pixels=False):
        fd, self.log = tempfile.mkstemp(prefix=".capture-", suffix=".log", dir=work)
        os.close(fd)
        self.program = program
        self.proc = start_player(program, work, player_env(display, self.log, sleep=True, pixels=pixels,
                                                           extra_env=extra_env))

    def reached(self, name, *args):
        """Whether the log has the event (with these first arguments), waiting up to 30 s for it."""
        end = time.monotonic() + 30
        while time.monotonic() < end and self.proc.poll() is None:
            if any(e.name == name and e.args[:len(args)] == list(args) for e in read_events(self.log)):
                return True
            time.sleep(0.01)
        return False

    def others(self):
        """The live processes of the run but the program: each has the run's environment."""
        marker = f"ANIM_CAPTURE_LOG={self.log}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if state != "Z" and marker in env and int(pid) != self.proc.pid:
                found.append(int(pid))
        return found

    def finish(self):
        """Status and standard error, once the program has ended."""
        try:
            _, stderr = self.proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, stderr = self.proc.communicate()
        return self.proc.returncode, program_stderr(self.proc.returncode, stderr)

    def remove_log(self):
        os.remove(self.log)


def keeper_holds(pid):
    """The open files and the folder of a process: what it keeps of the program's."""
    fds = {int(fd): os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
    return fds, os.readlink(f"/proc/{pid}/cwd")


# Each way a run ends: where it is while the mode is read during the run (a logged event and its
# first arguments), the signal then sent (None: none), the capture layer's settings, the status.
ENDS = {
    "a complete run": (("frame", str(SCENE_FRAME)), None, {}, 0),
    "SIGTERM during a scene": (("frame", str(SCENE_FRAME)), signal.SIGTERM, {}, -signal.SIGTERM),
    "SIGKILL during a scene": (("frame", str(SCENE_FRAME)), signal.SIGKILL, {}, -signal.SIGKILL),
    "SIGKILL during the last pause": (("rest", "5000"), signal.SIGKILL, {}, -signal.SIGKILL),
    # A crash while the pictures load, after the mode is set; its shutdown waits on the heap for
    # ever, so the program dies of the crash a second later with the mode still switched.
    "a crash whose shutdown is held": (("allegro_exit", "waits"), None,
                                       {"ANIM_CAPTURE_CRASH_LOAD": "grass.bmp",
                                        "ANIM_CAPTURE_CRASH_HEAP_LOCKED": "1"}, -signal.SIGSEGV),
}


@unittest.skipIf(Xorg.needs_root(), Xorg.needs_root())
class OnXorg(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = make_workdir(cls)

    def play(self, display, program, point, sig, env):
        """One run from the desktop: the mode before, during and after, the status, what else
        ran beside the program while it played, and whether anything of it was left SETTLE
        seconds after its end."""
        x_mode(display, *DESKTOP)
        before = x_mode(display)
        player = Player(program, display, self.work, env)
        try:
            reached = player.reached(*point)
            during = x_mode(display)
            others = {pid: keeper_holds(pid) for pid in player.others()}
            if sig:
                player.proc.send_signal(sig)
            status, stderr = player.finish()
            after = settled(lambda: x_mode(display), SHOWN)
            left = settled(player.others, [])
        finally:
            player.remove_log()
        return reached, before, during, others, status, stderr, after, left

    def test_every_end_gives_the_desktop_back(self):
        """Both programs, every end: the desktop's mode and viewport after it, and nothing of the run left."""
        cases = [(program, end) for program in PROGRAMS for end in ENDS]
        with x_workers(count=4, kind=Xorg) as submit:
            runs = {case: submit(self.play, case[0], *ENDS[case[1]][:3]) for case in cases}
            for (program, end), future in runs.items():
                with self.subTest(program=program, end=end):
                    reached, before, during, others, status, stderr, after, left = future.result()
                    self.assertTrue(reached, stderr)
                    self.assertEqual(before, SHOWN)
                    self.assertEqual(status, ENDS[end][3], stderr)
                    self.assertEqual(after, SHOWN)
                    self.assertEqual(left, [])
                    if program == "anim_fullscreen":
                        self.assertEqual(during, FULL_SCREEN)
                        # The keeper alone, holding its socket and nothing else: no X connection,
                        # no stream of the program's, not its folder.
                        self.assertEqual(len(others), 1, others)
                        fds, folder = next(iter(others.values()))
                        self.assertEqual(fds.keys(), {0, 1, 2, 3})
                        self.assertEqual({fds[0], fds[1], fds[2]}, {"/dev/null"})
                        self.assertRegex(fds[3], r"^socket:")
                        self.assertEqual(folder, "/")
                    else:
                        self.assertEqual(during, SHOWN)
                        self.assertEqual(others, {})

    def test_a_mode_set_by_another_client_is_kept(self):
        """Another client switches the mode during the run, which is then killed: its mode stays."""
        with Xorg() as x:
            player = Player("anim_fullscreen", x.display, self.work)
            try:
                self.assertTrue(player.reached("frame", str(SCENE_FRAME)))
                x_mode(x.display, "800x600", "50,40")
                player.proc.kill()
                player.finish()
                time.sleep(SETTLE)
                self.assertEqual(x_mode(x.display), "800x600 at 50,40")
                self.assertEqual(player.others(), [])
            finally:
                player.remove_log()

    def test_a_second_copy_leaves_the_first_ones_mode(self):
        """A second full-screen copy started while the first plays cannot take the screen (the
        first one holds the keyboard) and says so, as ever; its end leaves the first copy's
        mode, and the first one's end gives the desktop back."""
        with Xorg() as x:
            x_mode(x.display, *DESKTOP)
            first = Player("anim_fullscreen", x.display, self.work)
            second = None
            try:
                self.assertTrue(first.reached("frame", str(SCENE_FRAME)))
                second = Player("anim_fullscreen", x.display, self.work)
                status, stderr = second.finish()
                self.assertEqual((status, stderr), (1, ""))
                self.assertEqual([(e.name, e.args) for e in read_events(second.log) if e.name == "message"],
                                 [("message", ["32"])])
                self.assertEqual(settled(second.others, []), [])
                self.assertEqual(x_mode(x.display), FULL_SCREEN)
                first.proc.kill()
                first.finish()
                self.assertEqual(settled(lambda: x_mode(x.display), SHOWN), SHOWN)
                self.assertEqual(settled(first.others, []), [])
            finally:
                first.remove_log()
                if second:
                    second.remove_log()

    def test_a_refused_switch(self):
        """The server refuses the switch: the run stops as for any refused request, with the
        desktop's mode, and its viewport, which the library moved all the same, given back."""
        with Xorg() as x:
            x_mode(x.display, *DESKTOP)
            player = Player("anim_fullscreen", x.display, self.work, {"ANIM_CAPTURE_REFUSE_SWITCH": "1"})
            try:
                status, stderr = player.finish()
                self.assertEqual(status, 1)
                self.assertRegex(stderr, r"\Athe X display refused a request \(BadValue.*\); the animation stops\n\Z")
                self.assertEqual(settled(lambda: x_mode(x.display), SHOWN), SHOWN)
                self.assertEqual(settled(player.others, []), [])
                self.assertTrue(any(e.name == "forced" for e in read_events(player.log)))
            finally:
                player.remove_log()

    def test_the_installed_program_finds_its_keeper(self):
        """Installed, the full-screen program starts its keeper from where it is installed, out of
        the build folder: killed, it leaves the desktop's mode behind it all the same."""
        prefix = os.path.join(work_folder(self, "anim-installed-"), "usr")
        subprocess.run([os.environ.get("ANIM_CMAKE", "cmake"), "--install", BUILD_DIR, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        with Xorg() as x:
            x_mode(x.display, *DESKTOP)
            player = Player(os.path.join(prefix, "bin", "anim_fullscreen"), x.display, self.work)
            try:
                self.assertTrue(player.reached("frame", str(SCENE_FRAME)))
                keepers = player.others()
                self.assertEqual([os.readlink(f"/proc/{pid}/exe") for pid in keepers],
                                 [os.path.join(prefix, "libexec/anim/anim_mode_back")])
                player.proc.kill()
                player.finish()
                self.assertEqual(settled(lambda: x_mode(x.display), SHOWN), SHOWN)
                self.assertEqual(settled(player.others, []), [])
            finally:
                player.remove_log()

    def test_the_server_going_away(self):
        """The X server ends during the run: the program ends, and its keeper with it."""
        x = Xorg().__enter__()
        try:
            player = Player("anim_fullscreen", x.display, self.work)
            try:
                self.assertTrue(player.reached("frame", str(SCENE_FRAME)))
                x.kill()
                status, _ = player.finish()
                self.assertEqual(status, 1)
                self.assertEqual(settled(player.others, []), [])
            finally:
                player.remove_log()
        finally:
            x.__exit__(None, None, None)


def panel(display, shown):
    """What a monitor that fills its panel shows of the mode ("1024x576 at 0,0"): the mode's
    viewport of the whole screen as the server holds it, as rows of RGB bytes."""
    size, _, place = shown.split()
    w, h = map(int, size.split("x"))
    x, y = map(int, place.split(","))
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=dict(os.environ, DISPLAY=display),
                         capture_output=True, check=True, timeout=30).stdout
    _, _, rows = ppm_rows(ppm)
    return w, h, [row[x * 3:(x + w) * 3] for row in rows[y:y + h]]


# A server that lists modes of three shapes, the largest first, as a monitor's list does; the
# dummy driver adds its own among them, 864x486 and 960x540 (16:9) and 640x400 (16:10) too.
WIDE_MODES = ("1920x1200", "1920x1080", "1280x800", "1280x720", "1024x576", "1024x768", "800x600", "640x480")
# Each desktop (its mode and viewport) and the mode the full screen plays in: the smallest of the
# desktop's shape that holds 640x480.
SHAPES = {
    "16:9": ("1920x1080", "0,60", "864x486"),
    "16:10": ("1920x1200", "0,0", "1280x800"),
    "4:3": ("1024x768", "200,100", "640x480"),
}


@unittest.skipIf(Xorg.needs_root(), Xorg.needs_root())
class OnWideDesktops(unittest.TestCase):
    """A monitor fills its panel, the desktop's shape, with whatever mode the server is in: the
    mode in the desktop's shape keeps circles round."""

    @classmethod
    def setUpClass(cls):
        cls.work = make_workdir(cls)

    def play(self, display, desktop, env=None):
        """A full-screen run from the desktop, its mode and viewport given: the mode and what
        the panel shows during the closing picture, the last frame, the mode after, the status."""
        x_mode(display, *desktop)
        player = Player("anim_fullscreen", display, self.work, env, pixels=True)
        try:
            reached = player.reached("rest", "5000")
            during = x_mode(display)
            shown = panel(display, during)
            status, stderr = player.finish()
            after = settled(lambda: x_mode(display), f"{desktop[0]} at {desktop[1]}")
            frames = [e for e in read_events(player.log) if e.name == "frame"]
        finally:
            player.remove_log()
        return reached, during, shown, frames, status, stderr, after

    def test_the_picture_in_its_own_shape(self):
        """Each desktop's shape: the mode of that shape, the picture centred in it at its own size
        and black around it, every frame, and the desktop's mode and viewport back after."""
        with x_workers(count=3, kind=functools.partial(Xorg, WIDE_MODES)) as submit:
            runs = {shape: submit(self.play, SHAPES[shape][:2]) for shape in SHAPES}
            for shape, future in runs.items():
                with self.subTest(shape=shape):
                    mode, viewport, full_screen = SHAPES[shape]
                    reached, during, (w, h, rows), frames, status, stderr, after = future.result()
                    self.assertTrue(reached, stderr)
                    self.assertEqual((status, stderr), (0, ""))
                    self.assertEqual(len(frames), FRAMES)
                    self.assertEqual(during, f"{full_screen} at 0,0")
                    self.assertEqual(after, f"{mode} at {viewport}")
                    # The panel scales the mode to its own shape alike both ways.
                    panel_w, panel_h = map(int, mode.split("x"))
                    self.assertAlmostEqual((panel_w / w) / (panel_h / h), 1, delta=0.01)
                    left, top = (w - 640) // 2, (h - 480) // 2
                    picture = b"".join(row[left * 3:(left + 640) * 3] for row in rows[top:top + 480])
                    self.assertEqual(f"{zlib.crc32(picture):08x}", frames[-1].args[-3])
                    around = rows[:top] + rows[top + 480:] + [r[:left * 3] + r[(left + 640) * 3:] for r in rows]
                    self.assertEqual(set(b"".join(around)), set() if shape == "4:3" else {0})

    def test_a_refused_wide_switch(self):
        """The server refuses the wide mode: the run plays at 640x480, as on a 4:3 desktop."""
        with Xorg(WIDE_MODES) as x:
            reached, during, _, frames, status, stderr, after = self.play(
                x.display, SHAPES["16:9"][:2], {"ANIM_CAPTURE_REFUSE_SWITCH": "864x486"})
            self.assertTrue(reached, stderr)
            self.assertEqual((status, stderr), (0, ""))
            self.assertEqual(len(frames), FRAMES)
            self.assertEqual(during, "640x480 at 0,0")
            self.assertEqual(after, "1920x1080 at 0,60")


class WithoutTheExtension(unittest.TestCase):

    def test_no_keeper_without_a_switch(self):
        """Xvfb has no mode switching: the full-screen run has no keeper by its first frame, and plays to its end."""
        work = make_workdir(self)
        with Xvfb() as x:
            player = Player("anim_fullscreen", x.display, work)
            try:
                self.assertTrue(player.reached("frame", "1"))
                self.assertEqual(player.others(), [])
                status, stderr = player.finish()
                self.assertEqual((status, stderr), (0, ""))
                self.assertEqual(len([e for e in read_events(player.log) if e.name == "frame"]), FRAMES)
            finally:
                player.remove_log()


if __name__ == "__main__":
    unittest.main()
