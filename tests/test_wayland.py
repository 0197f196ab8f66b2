"""The full screen on a Wayland desktop, through Xwayland: a headless sway (pixman renderer) whose
one output has a monitor's shape, its picture taken by grim as the compositor shows it. Xwayland
switches modes for the program alone and scales the mode to the whole output; a 640x480 mode
comes out stretched to 16:9, a mode in the output's shape keeps the picture's shape.

sway refuses to run as root, so as root the compositor, the programs and grim run as nobody,
as a desktop runs them as its user, from copies of the programs that nobody can read."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from animation import FRAMES
from harness import BUILD_DIR, PRELOAD, copy_pictures, player_env, ppm_rows, read_events, work_folder

NOBODY = 65534
AS_USER = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if os.geteuid() == 0 else []
PROGRAMS = ("anim_fullscreen", "anim_windowed", "anim_mode_back", os.path.join("tests", "anim_x_mode"))
MISSING = [p for p in ("sway", "grim", "Xwayland") if not shutil.which(p)]


class Sway:
    """A headless sway with one output of the given size, and Xwayland: a context, running from
    entering to leaving it, in a folder of its own that its user owns."""

    def __init__(self, folder, size):
        self.folder, self.size = folder, size

    def env(self, **more):
        return {"PATH": os.environ["PATH"], "HOME": self.folder, "XDG_RUNTIME_DIR": self.runtime,
                "WAYLAND_DISPLAY": getattr(self, "wayland", ""), **more}

    def __enter__(self):
        self.runtime = os.path.join(self.folder, "runtime")
        os.mkdir(self.runtime, 0o700)
        said = os.path.join(self.folder, "display")
        config = os.path.join(self.folder, "config")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 mode {self.size}\nxwayland enable\n"
                    f"exec sh -c 'echo \"$DISPLAY\" > {said}.part && mv {said}.part {said}'\n")
        if AS_USER:
            for path in (self.folder, self.runtime, config):
                os.chown(path, NOBODY, NOBODY)
        self.log = open(os.path.join(self.folder, "sway.log"), "w")
        env = self.env(WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
        del env["WAYLAND_DISPLAY"]
        self.proc = subprocess.Popen([*AS_USER, "sway", "-c", config], env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        end = time.monotonic() + 30
        while not os.path.exists(said) and time.monotonic() < end and self.proc.poll() is None:
            time.sleep(0.05)
        if not os.path.exists(said):
            self.give_up("sway")
        with open(said) as f:
            self.display = f.read().strip()
        self.wayland = next(n for n in os.listdir(self.runtime) if n.startswith("wayland-") and "." not in n)
        # sway starts Xwayland on the first X client: the desktop ready as a user finds it, its
        # X server up, before the programs are tried.
        while subprocess.run([*AS_USER, "xdpyinfo"], env=self.env(DISPLAY=self.display), capture_output=True,
                             timeout=60).returncode != 0:
            if time.monotonic() > end:
                self.give_up("Xwayland")
            time.sleep(0.1)
        return self

    def give_up(self, what):
        """Stops the compositor, saying what did not start, with the end of its log."""
        self.__exit__()
        with open(self.log.name) as f:
            raise RuntimeError(f"{what} did not start:\n" + f.read()[-3000:])

    def run(self, command, **popen):
        return subprocess.run([*AS_USER, *command], env=self.env(DISPLAY=self.display), capture_output=True,
                              check=True, timeout=60, **popen)

    def shot(self):
        """The output as the compositor shows it: width, height and its RGB rows."""
        return ppm_rows(self.run(["grim", "-t", "ppm", "-"]).stdout)

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def lit(width, height, rows):
    """The box around everything that is not black: left, top, width, height."""
    ys = [y for y in range(height) if max(rows[y]) > 24]
    xs = [x for x in range(width) if any(max(rows[y][x * 3:x * 3 + 3]) > 24 for y in ys[::8])]
    return xs[0], ys[0], xs[-1] - xs[0] + 1, ys[-1] - ys[0] + 1


@unittest.skipIf(MISSING, f"not installed: {', '.join(MISSING)}")
class OnSway(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.folder = work_folder(cls, "anim-wayland-")
        cls.programs = os.path.join(cls.folder, "programs")
        os.mkdir(cls.programs)
        for program in PROGRAMS:
            shutil.copy(os.path.join(BUILD_DIR, program), cls.programs)
        preload = [shutil.copy(p, cls.programs) if p.startswith(BUILD_DIR) else p for p in PRELOAD.split(":")]
        cls.preload = ":".join(preload)
        for path in (cls.folder, cls.programs, *(os.path.join(cls.programs, p) for p in os.listdir(cls.programs))):
            os.chmod(path, 0o755)

    def play(self, sway, program):
        """One run with its real pauses: the mode and the output's picture during the closing
        picture (fullscreen), the frames shown and the status."""
        work = copy_pictures(tempfile.mkdtemp(dir=sway.folder))
        log = os.path.join(work, "capture.log")
        open(log, "w").close()
        if AS_USER:
            for path in (work, log, *(os.path.join(work, p) for p in os.listdir(work))):
                os.chown(path, NOBODY, NOBODY)
        env = player_env(sway.display, log, sleep=True, pixels=False)
        env = {k: v for k, v in env.items() if k.startswith("ANIM_")}
        env.update(LD_PRELOAD=self.preload, DISPLAY=sway.display)
        proc = subprocess.Popen([*AS_USER, os.path.join(self.programs, program)], cwd=work,
                                env=sway.env(**env), stderr=subprocess.PIPE, text=True)
        during = shot = None
        end = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < end and program == "anim_fullscreen":
            if any(e.name == "rest" and e.args[:1] == ["5000"] for e in read_events(log)):
                during = sway.run([os.path.join(self.programs, "anim_x_mode")], text=True).stdout.strip()
                shot = sway.shot()
                break
            time.sleep(0.05)
        _, stderr = proc.communicate(timeout=60)
        frames = [e for e in read_events(log) if e.name == "frame"]
        return during, shot, len(frames), proc.returncode, stderr

    def test_the_picture_in_its_own_shape(self):
        """Each output's shape: the picture 4:3 and centred, as tall as the output, black beside it;
        every frame shown, in both programs."""
        for size in ("1920x1080", "1024x768"):
            with self.subTest(size=size), Sway(tempfile.mkdtemp(dir=self.folder), size) as sway:
                during, shot, frames, status, stderr = self.play(sway, "anim_fullscreen")
                self.assertEqual((status, stderr, frames), (0, "", FRAMES))
                self.assertIsNotNone(shot, "the closing picture was not seen")
                width, height, rows = shot
                # Xwayland switches for the program alone: another client sees the desktop's mode.
                self.assertEqual(during, f"{size} at 0,0")
                self.assertEqual(f"{width}x{height}", size)
                left, top, w, h = lit(width, height, rows)
                # 480 of the mode's height, scaled to the output's: its whole height but for the
                # mode's 6 rows around it at 16:9 (864x486).
                self.assertGreaterEqual(h, height * 0.98)
                self.assertAlmostEqual(w / h, 4 / 3, delta=0.015)
                self.assertLessEqual(abs(left - (width - left - w)), 3)
                if size == "1920x1080":
                    during, _, frames, status, stderr = self.play(sway, "anim_windowed")
                    self.assertEqual((status, stderr, frames), (0, "", FRAMES))


if __name__ == "__main__":
    unittest.main()
