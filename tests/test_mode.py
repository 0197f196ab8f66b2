"""The full screen's mode switch on a real X server that makes it (Xorg with the dummy driver):
the desktop's own mode and viewport before, during and after each way a run ends, a SIGKILL and
a crash whose shutdown never finishes included; no process of the run left a second after its
end, and none but the program's keeper while it plays; a mode that another client sets during
the run kept. The windowed program switches nothing. Then what has no switch to give back: a
second full-screen copy, a switch the server refuses, a server without the extension (Xvfb).
On desktops of other shapes than 4:3, the full screen in the picture's own shape."""

import functools
import os
import sys
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor

from animation import FRAMES, SCENES
from harness import (BUILD_DIR, PROGRAMS, RECORDING_BOX_DIR, Xorg, Xvfb, make_workdir, player_env, ppm_rows,
                     program_stderr, read_events, start_player, work_folder, x_workers)

X_MODE = os.path.join(BUILD_DIR, "tests", "anim_x_mode")
# The desktop the runs start on: smaller than its screen and panned, so that neither its mode
# (not the first the server lists) nor its viewport (not 0,0) comes back by chance.
DESKTOP = ("800x600", "100,80")
SHOWN = "800x600 at 100,80"
FULL_SCREEN = "640x480 at 0,0"
SCENE_FRAME = SCENES[1].middle      # a frame of the second scene
SETTLE = 2.0                        # the keeper's work after the run, with slack for a loaded machine
# A launcher that leaves SIGALRM blocked: the mask survives exec.
ALARM_BLOCKED = (sys.executable, "-c", "import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, "
                 "[signal.SIGALRM]); os.execv(sys.argv[1], sys.argv[1:])")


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

    def __init__(self, program, display, work, extra_env=None, pixels=False, wrapper=(), **popen):
        fd, self.log = tempfile.mkstemp(prefix=".capture-", suffix=".log", dir=work)
        os.close(fd)
        self.program = program
        self.proc = start_player(program, work, player_env(display, self.log, sleep=True, pixels=pixels,
                                                           extra_env=extra_env), wrapper=wrapper, **popen)

    def reached(self, name, *args):
        """Whether the log has the event (with these first arguments), waiting up to 30 s for it;
        "keeper start": whether the keeper's start is held (ANIM_CAPTURE_HOLD_KEEPER_START)."""
        end = time.monotonic() + 30
        while time.monotonic() < end and self.proc.poll() is None:
            if name == "keeper start" and os.path.exists(self.log + ".keeper"):
                return True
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
        for f in (self.log, self.log + ".keeper"):
            if os.path.exists(f):
                os.remove(f)


class HeldBox:
    """The message box as a user reads it: shown (the stand-in box records it) and open until
    closed, as with its button."""

    def __init__(self, folder, name):
        self.record = os.path.join(folder, name)
        self.closed = self.record + ".closed"
        self.env = {"ANIM_CAPTURE_SHOW_MESSAGES": "1", "PATH": RECORDING_BOX_DIR, "ANIM_TEST_BOX": self.record,
                    "ANIM_TEST_BOX_HOLD": self.closed}

    def shown(self, player):
        """Whether the box is up, waiting up to 30 s for it while the player runs."""
        end = time.monotonic() + 30
        while not os.path.exists(self.record) and time.monotonic() < end and player.proc.poll() is None:
            time.sleep(0.01)
        return os.path.exists(self.record)

    def close(self):
        open(self.closed, "w").close()


def keeper_holds(pid):
    """The open files and the folder of a process: what it keeps of the program's."""
    fds = {int(fd): os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")}
    return fds, os.readlink(f"/proc/{pid}/cwd")


# Each way a run ends: where it is while the mode is read during the run (a logged event and its
# first arguments), the signal then sent (None: none; "Ctrl-C": SIGINT to the run's whole process
# group, as a terminal sends it, the keeper included), the capture layer's settings, the status.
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
    "Ctrl-C during a scene": (("frame", str(SCENE_FRAME)), "Ctrl-C", {}, -signal.SIGINT),
    # The keeper's start held, before it ignores the terminal's signals: the full screen's alone.
    "Ctrl-C as the keeper starts": (("keeper start",), "Ctrl-C", {"ANIM_CAPTURE_HOLD_KEEPER_START": "1"},
                                    -signal.SIGINT),
}


# Each way the server stalls as a run is ended: the signal, what holds the server meanwhile and
# for how many seconds (another client's grab, or the server stopped), and whether the launcher
# left SIGALRM blocked. The program's bound on a stop holds all the same, and the keeper waits,
# up to its twenty seconds: a server stopped for longer keeps the run's mode, and nothing of the
# run is left waiting on it.
KEEPERS_BOUND = 20
STALLS = {
    "SIGKILL under another client's grab": (signal.SIGKILL, "grab", 1.5, False),
    "SIGTERM with the server stopped": (signal.SIGTERM, "stop", 2, False),
    "SIGTERM with the server stopped and SIGALRM blocked": (signal.SIGTERM, "stop", 2, True),
    "SIGKILL with the server stopped past the keeper's bound": (signal.SIGKILL, "stop", KEEPERS_BOUND + 3, False),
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
        player = Player(program, display, self.work, env, start_new_session=True)
        try:
            reached = player.reached(*point)
            during = x_mode(display)
            others = {pid: keeper_holds(pid) for pid in player.others()}
            if sig == "Ctrl-C":
                os.killpg(player.proc.pid, signal.SIGINT)
            elif sig:
                player.proc.send_signal(sig)
            status, stderr = player.finish()
            after = settled(lambda: x_mode(display), SHOWN)
            left = settled(player.others, [])
        finally:
            player.remove_log()
        return reached, before, during, others, status, stderr, after, left

    def test_every_end_gives_the_desktop_back(self):
        """Both programs, every end: the desktop's mode and viewport after it, and nothing of the run left."""
        cases = [(program, end) for program in PROGRAMS for end in ENDS
                 if program == "anim_fullscreen" or ENDS[end][0][0] != "keeper start"]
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
                    if ENDS[end][0][0] == "keeper start":
                        pass    # the mode not yet set, the keeper not yet on its own
                    elif program == "anim_fullscreen":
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

    def stalled(self, program, sig, stall, seconds, alarm_blocked):
        """One run ended by the signal while the server is held: whether it ended while the
        server was stopped, the status, what of the run was left as the server was let go, the
        mode once the server goes on, what was left then."""
        with Xorg() as x:
            x_mode(x.display, *DESKTOP)
            player = Player(program, x.display, self.work, wrapper=ALARM_BLOCKED if alarm_blocked else ())
            try:
                reached = player.reached("frame", str(SCENE_FRAME))
                ended_while_held = True
                if stall == "grab":
                    holder = subprocess.Popen([X_MODE, "grab", str(int(seconds * 1000))],
                                              env=dict(os.environ, DISPLAY=x.display), stdout=subprocess.PIPE, text=True)
                    holder.stdout.readline()
                    player.proc.send_signal(sig)
                    status, stderr = player.finish()
                    left_at_release = player.others()
                    holder.communicate(timeout=seconds + 10)
                else:
                    os.kill(x.proc.pid, signal.SIGSTOP)
                    resume = time.monotonic() + seconds
                    player.proc.send_signal(sig)
                    try:
                        player.proc.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        ended_while_held = False
                    time.sleep(max(0, resume - time.monotonic()))
                    left_at_release = player.others()
                    os.kill(x.proc.pid, signal.SIGCONT)
                    status, stderr = player.finish()
                after = settled(lambda: x_mode(x.display), SHOWN)
                left = settled(player.others, [])
            finally:
                player.remove_log()
        return reached, ended_while_held, status, stderr, left_at_release, after, left

    def test_a_stalled_server_gets_the_desktop_back(self):
        """Both programs, each stall: the run ends as it would, and once the server answers
        again the desktop has its mode and viewport, unless the keeper's bound passed first;
        nothing of the run is left."""
        cases = [(program, stall) for program in PROGRAMS for stall in STALLS]
        with ThreadPoolExecutor(4) as pool:
            runs = {case: pool.submit(self.stalled, case[0], *STALLS[case[1]]) for case in cases}
            for (program, stall), future in runs.items():
                with self.subTest(program=program, stall=stall):
                    reached, ended_while_held, status, stderr, left_at_release, after, left = future.result()
                    past_the_bound = STALLS[stall][2] > KEEPERS_BOUND
                    self.assertTrue(reached, stderr)
                    self.assertTrue(ended_while_held, "the stop waited for the server")
                    self.assertEqual(status, -STALLS[stall][0], stderr)
                    if past_the_bound:
                        self.assertEqual(left_at_release, [])
                    kept = past_the_bound and program == "anim_fullscreen"
                    self.assertEqual(after, FULL_SCREEN if kept else SHOWN)
                    self.assertEqual(left, [])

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

    def double_click(self, display, first_ends_first):
        """Two full-screen copies, the second started while the first plays, as a double click
        starts them: the second cannot take the screen (the first holds the keyboard) and says
        so in its box, as ever. The copies end in the order given; what the mode is after each
        end, and the statuses."""
        x_mode(display, *DESKTOP)
        box = HeldBox(work_folder(self), "box")
        first = Player("anim_fullscreen", display, self.work)
        second = None
        try:
            started = first.reached("rest")
            second = Player("anim_fullscreen", display, self.work, box.env)
            shown = box.shown(second)
            modes = [x_mode(display)]
            if first_ends_first:
                ends = [first.finish()]
                modes.append(settled(lambda: x_mode(display), SHOWN))
                box.close()
                ends.append(second.finish())
            else:
                box.close()
                ends = [second.finish()]
                time.sleep(SETTLE)
                modes.append(x_mode(display))
                ends.append(first.finish())
            time.sleep(SETTLE)
            modes.append(x_mode(display))
            messages = [e.args for e in read_events(second.log) if e.name == "message"]
            left = settled(lambda: first.others() + second.others(), [])
        finally:
            first.remove_log()
            if second:
                second.remove_log()
        return started, shown, modes, ends, messages, left

    def test_a_double_click(self):
        """The second copy's end, before or after the first one's, leaves the first one's mode
        while it plays, and the desktop's after it: it switched nothing, and gives nothing back."""
        orders = {"the first copy ends first": True, "the second copy ends first": False}
        with x_workers(count=2, kind=Xorg) as submit:
            runs = {order: submit(self.double_click, first) for order, first in orders.items()}
            for order, future in runs.items():
                with self.subTest(order=order):
                    started, shown, modes, ends, messages, left = future.result()
                    self.assertTrue(started and shown, ends)
                    self.assertEqual(messages, [["32"]])
                    if orders[order]:
                        self.assertEqual(ends, [(0, ""), (1, "")])
                        self.assertEqual(modes, [FULL_SCREEN, SHOWN, SHOWN])
                    else:
                        self.assertEqual(ends, [(1, ""), (0, "")])
                        self.assertEqual(modes, [FULL_SCREEN, FULL_SCREEN, SHOWN])
                    self.assertEqual(left, [])

    def failed_run(self, display, program):
        """A run that fails before its first pause (a picture missing): the mode while its box is
        shown; then another client picks a mode, and the box is closed: the mode after it."""
        x_mode(display, *DESKTOP)
        box = HeldBox(work_folder(self), "box")
        player = Player(program, display, self.without_a_picture, box.env)
        try:
            shown = box.shown(player)
            during = x_mode(display)
            x_mode(display, "640x480", "0,0")
            box.close()
            status, stderr = player.finish()
            time.sleep(SETTLE)
            after = x_mode(display)
            left = settled(player.others, [])
        finally:
            player.remove_log()
        return shown, during, status, stderr, after, left

    def test_a_failed_run_shows_its_message_on_the_desktop(self):
        """Its message is read at the desktop's own mode and viewport, and a mode picked while
        it is shown (here the program's own 640x480) is kept."""
        self.without_a_picture = make_workdir(self, leave_out=("main.bmp",))
        with x_workers(count=2, kind=Xorg) as submit:
            runs = {program: submit(self.failed_run, program) for program in PROGRAMS}
            for program, future in runs.items():
                with self.subTest(program=program):
                    shown, during, status, stderr, after, left = future.result()
                    self.assertTrue(shown, stderr)
                    self.assertEqual((status, stderr), (1, ""))
                    self.assertEqual(during, SHOWN)
                    self.assertEqual(after, FULL_SCREEN)
                    self.assertEqual(left, [])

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


KEEPER = os.path.join(BUILD_DIR, "anim_mode_back")


class TheKeeperAlone(unittest.TestCase):
    """The keeper started on its own, as a user who finds it in libexec might: with nothing on
    its descriptor 3, or something that is not the program's socket there."""

    def test_it_ends_at_once_and_touches_no_display(self):
        # A display of the test's own, an abstract socket where the X library looks first.
        number = 900 + os.getpid() % 90
        display = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        display.bind(f"\0/tmp/.X11-unix/X{number}")
        display.listen(4)
        display.setblocking(False)
        with display, tempfile.TemporaryFile() as a_file:
            ends = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            ends[0].close()
            starts = {"nothing on descriptor 3": None, "a file on descriptor 3": a_file.fileno(),
                      "a socket whose other end is closed": ends[1].fileno()}
            for start, fd in starts.items():
                with self.subTest(start=start):
                    keeper = subprocess.run(
                        [KEEPER], env=dict(os.environ, DISPLAY=f":{number}"), capture_output=True, timeout=10,
                        pass_fds=() if fd is None else (3,),
                        preexec_fn=None if fd is None else functools.partial(os.dup2, fd, 3))
                    self.assertEqual((keeper.returncode, keeper.stdout, keeper.stderr), (0, b"", b""))
                    with self.assertRaises(BlockingIOError, msg="the keeper connected to the display"):
                        display.accept()
            ends[1].close()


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
