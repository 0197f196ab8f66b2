"""The Windows programs, run under Wine on private Xvfb servers.

    ANIM_WIN_PROGRAMS  folder with anim_windowed.exe, anim_fullscreen.exe
                       and the library's DLL
    ANIM_PICTURES      folder with the eight pictures

A complete run is watched through screenshots of the whole X screen: each of
the three overlay frames (half a second each) and the closing frame (five
seconds) must appear exactly, pixel for pixel, as drawn here from the
pictures at the screen's depth.  Message boxes are read from Wine's trace
and dismissed with the Return key, as a user would.
"""

import os
import re
import subprocess
import time
import unittest

from frames import long_frames
from screen import Screen
from wine import DESKTOP_SETTINGS, Prefix, windows_path
from animation import PICTURES as PICTURE_NAMES, RUN_PAUSES   # tests/, on the path once screen is imported
from harness import copy_pictures, work_folder
from shown_names import LOOKALIKES, NEIGHBOURS
import bmp_files

PROGRAMS = os.environ.get("ANIM_WIN_PROGRAMS", "")
PICTURES = os.environ.get("ANIM_PICTURES", "")
# Each program, and where its picture must stand on screen (None: anywhere).
KINDS = (("windowed", None),
         ("fullscreen", (0, 0)))   # the whole (virtual) display is the 640x480 mode, from its corner

prefix = None


def setUpModule():
    global prefix
    for name in ("anim_windowed.exe", "anim_fullscreen.exe"):
        if not os.path.isfile(os.path.join(PROGRAMS, name)):
            raise RuntimeError(f"no {name} in ANIM_WIN_PROGRAMS ({PROGRAMS!r})")
    for name in PICTURE_NAMES:
        if not os.path.isfile(os.path.join(PICTURES, name)):
            raise RuntimeError(f"no {name} in ANIM_PICTURES ({PICTURES!r})")
    with Screen(24, 640, 480) as screen:
        prefix = Prefix(screen.display)
    unittest.addModuleCleanup(prefix.remove)


def program(kind):
    return os.path.join(PROGRAMS, f"anim_{kind}.exe")


class OnScreen(unittest.TestCase):
    """A private X screen of the class's depth for the class's tests, with a window
    manager on it where the class says so."""
    depth = 24
    window_manager = False

    @classmethod
    def setUpClass(cls):
        cls.screen = cls.enterClassContext(Screen(cls.depth, 800, 600, cls.window_manager))

    def start(self, kind, workdir=PICTURES):
        run = prefix.start(program(kind), workdir, self.screen.display)
        self.addCleanup(run.stop)
        return run

    def dismiss(self, run):
        """Presses Return, as a user would, until the message box is gone
        and the program has ended; returns its exit status.  A box traced
        by Wine may not have the keyboard yet, so one press can be lost."""
        for _ in range(5):
            subprocess.run(["xdotool", "key", "Return"], check=True,
                           env=dict(os.environ, DISPLAY=self.screen.display))
            try:
                return run.process.wait(3)
            except subprocess.TimeoutExpired:
                pass
        raise AssertionError("the message box did not go away with Return")


class CompleteRun:
    """Both programs play the whole animation, frames as the pictures say."""
    pictures = PICTURES

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.frames = long_frames(cls.pictures, cls.mode_bits)

    def watch(self, run, timeout=60):
        """Screenshots until every long frame has been seen or the run ends:
        {frame name: (position, first seen)}."""
        seen = {}
        deadline = time.monotonic() + timeout
        while (run.running() and not run.messages() and len(seen) < len(self.frames)
               and time.monotonic() < deadline):
            now = time.monotonic()
            shot = self.screen.capture(self.mode_bits)
            for name, frame in self.frames:
                if name not in seen:
                    at = shot.find(frame)
                    if at is not None:
                        seen[name] = (at, now)
            time.sleep(0.02)   # a share of the machine left to the program
        return seen

    def check_complete_run(self, kind):
        run = self.start(kind)
        seen = self.watch(run)
        self.assertEqual(run.messages(), [], "a message box instead of the animation")
        self.assertEqual(run.wait(60), 0)
        names = [name for name, _ in self.frames]
        self.assertEqual([n for n in names if n not in seen], [],
                         "frames never seen exactly on screen")
        self.assertEqual(sorted(names, key=lambda n: seen[n][1]), names,
                         "frames out of order")
        positions = {seen[n][0] for n in names}
        self.assertEqual(len(positions), 1, f"the picture moved: {positions}")
        return positions.pop()

    def test_both_programs(self):
        for kind, position in KINDS:
            with self.subTest(program=kind):
                at = self.check_complete_run(kind)
                if position and not self.window_manager:   # which places the virtual desktop itself
                    self.assertEqual(at, position)
            self.doCleanups()   # this program's run (and prefix) ended before the next starts


class CompleteRunOn24BitDesktop(CompleteRun, OnScreen):
    depth = 24  # Wine calls it a 32-bit desktop: a 32-bit mode, 8 bits a channel
    mode_bits = (8, 8, 8)


class CompleteRunOn16BitDesktop(CompleteRun, OnScreen):
    depth = 16
    mode_bits = (5, 6, 5)


class TodaysFormsOn16BitDesktop(CompleteRun, OnScreen):
    """The pictures as ImageMagick writes them, by default (version 5 headers, RLE8) and the
    sprites at true colour with an opaque alpha channel (32-bit masks): the same frames."""
    depth = 16
    mode_bits = (5, 6, 5)

    @classmethod
    def setUpClass(cls):
        cls.pictures = work_folder(cls, "anim-forms-")
        for name in PICTURE_NAMES:
            options = ["-type", "TrueColorAlpha"] if name.startswith(("suni", "blood")) else []
            subprocess.run(["convert", os.path.join(PICTURES, name), *options,
                            os.path.join(cls.pictures, name)], check=True)
        super().setUpClass()

    def start(self, kind, workdir=None):
        return super().start(kind, workdir or self.pictures)


class WideChannelOn24BitDesktop(CompleteRun, OnScreen):
    """A 32-bit background whose red channel is the whole pixel (mask ffffffff) shows its reds
    as the file's own widths say, as on every system, where a shift as wide as the system's
    long would make them black: the model's frames."""
    depth = 24
    mode_bits = (8, 8, 8)

    @classmethod
    def setUpClass(cls):
        cls.pictures = work_folder(cls, "anim-wide-")
        for name, picture in bmp_files.picture_set(16).items():
            if name == "main.bmp":
                # Reds alone, none of them black, so that no frame is found in the dark around it.
                reds = [(40 + 13 * i, 0, 0) for i in range(len(picture.palette))]
                picture = bmp_files.Picture(picture.width, picture.height, reds, picture.rows)
                data = bmp_files.write_newer(picture, header=40, bits=32, masks=(0xFFFFFFFF, 0, 0))
            else:
                data = bmp_files.write(picture, "24")
            with open(os.path.join(cls.pictures, name), "wb") as f:
                f.write(data)
        super().setUpClass()

    def start(self, kind, workdir=None):
        return super().start(kind, workdir or self.pictures)


class RefusedDesktop(OnScreen):
    """An 8-bit X screen.  Where Wine tells a program its desktop is 8-bit, the box says "8",
    waits for the user, status 1: so it is for both programs on the X screen itself, the
    windowed one as always and the full-screen one as Wine runs every program unless told
    otherwise.  In the full-screen program's own virtual desktop the depth is Wine's choice:
    Wine 8 gives it the X screen's, Wine 10 a 16-bit one (its 8-bit modes emulated), as a
    probe asking as the library asks shows; there the program refuses exactly when told 8."""
    depth = 8

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.plain = Prefix(cls.screen.display, settings=[])
        cls.addClassCleanup(cls.plain.remove)
        cls.probe = build_desktop_depth(work_folder(cls, "anim-probe-"))

    def told_depth(self, where):
        """The desktop's depth as Wine reports it to a program started in the prefix."""
        run = where.start(self.probe, os.path.dirname(self.probe), self.screen.display)
        try:
            self.assertEqual(run.wait(60), 0, "the depth probe failed")
            with open(run.out_path) as f:
                return int(f.read())
        finally:
            run.stop()

    def check_refusal(self, run):
        self.assertEqual(run.wait_for_message(30), "8")
        time.sleep(0.5)
        self.assertTrue(run.running(), "did not wait for the message box")
        self.assertEqual(self.dismiss(run), 1)
        self.assertEqual(run.messages(), ["8"])

    def test_both_programs(self):
        self.assertEqual(self.told_depth(self.plain), 8, "the X screen is not told as 8-bit")
        for kind, where in (("windowed", prefix), ("fullscreen", self.plain)):
            with self.subTest(program=kind):
                run = where.start(program(kind), PICTURES, self.screen.display)
                self.addCleanup(run.stop)
                self.check_refusal(run)
            self.doCleanups()

    def test_fullscreen_in_its_own_desktop(self):
        told = self.told_depth(prefix)
        run = self.start("fullscreen")
        if told == 8:
            self.check_refusal(run)
        else:
            self.assertEqual(run.wait(90), 0, f"refused a desktop told as {told}-bit")
            self.assertEqual(run.messages(), [])


def build_desktop_depth(folder):
    """The depth probe (desktop_depth.cpp), cross-built into the folder; its path."""
    exe = os.path.join(folder, "desktop_depth.exe")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop_depth.cpp")
    subprocess.run(["x86_64-w64-mingw32-g++", "-O2", "-Wall", "-Wextra", "-mconsole",
                    "-static-libgcc", "-static-libstdc++", "-o", exe, source, "-lgdi32"], check=True)
    return exe


class MissingPictures(OnScreen):
    """Pictures that cannot be loaded are named in one box, with the folder
    searched by its full path (any name, in the box as it is); status 1.
    A window manager gives each box the keyboard, as on a user's desktop: with
    none, the X focus falls to nothing when a run's Wine desktop goes, Wine 10
    does not take it for the next one, and Return would reach no box."""
    window_manager = True

    HEADLINE = 'These pictures could not be loaded from the working directory "{}":'
    # The folder's name (below the test's own), and how the box shows it: control characters
    # (DEL and C1, which Windows allows in names) and format characters by the bytes of their
    # UTF-8, as <7f>, since the backslash separates and \x7f could be a folder's name.
    CASES = [
        ("mes images, été", "mes images, été", ["furo.bmp"],
         ["  furo.bmp: cannot be opened (No such file or directory)"]),
        ("pictures", "pictures", ["blood3.bmp", "main.bmp"],
         ["  main.bmp: cannot be opened (No such file or directory)",
          "  blood3.bmp: cannot be opened (No such file or directory)"]),
        ("pics\x7f\u009b2J", "pics<7f><c2><9b>2J", ["grass.bmp"],
         ["  grass.bmp: cannot be opened (No such file or directory)"]),
        ("games/x7f", "games\\x7f", ["grass.bmp"],
         ["  grass.bmp: cannot be opened (No such file or directory)"]),
        # A right-to-left override would show the rest of the line, the picture's too, reversed.
        ("photos\u202egpj.exe", "photos<e2><80><ae>gpj.exe", ["grass.bmp"],
         ["  grass.bmp: cannot be opened (No such file or directory)"]),
    ]

    def test_both_programs(self):
        for (kind, _), (name, shown, missing, lines) in ((k, c) for k in KINDS for c in self.CASES):
            with self.subTest(program=kind, folder=shown):
                base = work_folder(self, "anim-")
                folder = os.path.join(base, name)
                os.makedirs(folder)
                copy_pictures(folder, PICTURES, missing)
                path = windows_path(base) + "\\" + shown
                text = "\n".join([self.HEADLINE.format(path)] + lines)
                run = self.start(kind, folder)
                self.assertEqual(run.wait_for_message(30), text)
                self.assertEqual(self.dismiss(run), 1)
                self.assertEqual(run.messages(), [text])
                run.stop()

    # A 1 x 1 picture at 32 bits, its red channel the whole pixel.
    ONE_PIXEL = bytes.fromhex("424d460000000000000042000000280000000100000001000000010020000300000004000000"
                              "00000000000000000000000000000000ffffffff000000000000000012efcdab")

    def test_a_file_past_4_gib(self):
        """A picture file of 4 GiB and 70 bytes (sparse) is refused by its size, as elsewhere; a
        size read in 32 bits would take it for its first 70 bytes, a picture of one pixel."""
        folder = copy_pictures(work_folder(self, "anim-"), PICTURES, ["main.bmp"])
        size = (1 << 32) + len(self.ONE_PIXEL)
        with open(os.path.join(folder, "main.bmp"), "wb") as f:
            f.write(self.ONE_PIXEL)
            f.truncate(size)
        text = (self.HEADLINE.format(windows_path(folder)) + f"\n  main.bmp: {size} bytes is larger than any "
                "picture the player shows (at most 134218906 bytes): the file is damaged, or not a picture "
                "for the animation")
        run = self.start("windowed", folder)
        self.assertEqual(run.wait_for_message(30), text)
        self.assertEqual(self.dismiss(run), 1)


class ShownFolderName(OnScreen):
    """The folder's name as the Windows programs show it, escapes as <c2><a0>; and, too long for
    the box, cut in its middle between two of its pieces, never inside a character or an escape,
    though a folder's name after a backslash may start with x. The message as the programs make
    it (failed_message.exe, as Wine's trace keeps only the start of a box). The paths stay within
    a Windows path's 260 characters: the names longer than the cut are made of C1 controls,
    eight bytes each as shown."""

    KEEP = 510   # the most that stays of each end
    HEADLINE = b"These pictures could not be loaded from the working directory "
    MISSING = b":\n  main.bmp: cannot be opened (No such file or directory)"

    def message_in(self, folder):
        run = prefix.start(os.path.join(PROGRAMS, "failed_message.exe"), folder, self.screen.display)
        self.addCleanup(run.stop)
        self.assertEqual(run.wait(60), 0)
        with open(run.out_path, "rb") as f:
            text = f.read().replace(b"\r\n", b"\n")
        text.decode("utf-8")   # whole characters only
        self.assertTrue(text.startswith(self.HEADLINE) and text.endswith(self.MISSING), text)
        return text[len(self.HEADLINE):-len(self.MISSING)]

    def test_characters_by_which_names_look_alike(self):
        """Each byte of a space other than the space, a filler or a character that draws nothing
        escaped, the characters beside them as they are."""
        cases = [(label, text, "".join(f"<{b:02x}>" for b in text.encode())) for label, text in LOOKALIKES]
        for label, name, shown in cases + [("beside them", NEIGHBOURS, NEIGHBOURS)]:
            with self.subTest(label):
                base = work_folder(self, "anim-")
                folder = os.path.join(base, name)
                os.mkdir(folder)
                self.assertEqual(self.message_in(folder), f'"{windows_path(base)}\\{shown}"'.encode())

    def test_cut_beside_a_folder_named_x(self):
        base = work_folder(self, "anim-")
        start = '"' + windows_path(base) + "\\"
        # "\x" and a letter before an "é" at each cut, where taking "\x" for an escape would
        # keep one byte of the "é": the first one ending the kept start, the second one
        # starting the kept end. C1 controls fill the rest.
        pad = self.KEEP - 4 - len(start.encode())
        first = "\u009b" * (pad // 8) + "a" * (pad % 8)
        second = "xaé" + "\u009b" * 10
        third = "xaé" + "\u009b" * 63 + "bbbb"
        folder = os.path.join(base, first, second, third)
        os.makedirs(folder)

        def shown(part):
            return part.replace("\u009b", "<c2><9b>")
        whole = (start + "\\".join(shown(p) for p in (first, second, third)) + '"').encode()
        self.assertGreater(len(whole), 1024)
        self.assertEqual(self.message_in(folder), whole[:self.KEEP - 1] + b"..." + whole[-(self.KEEP - 1):])

    def test_escape_at_each_cut(self):
        """An escape (DEL, <7f>) at each offset from each cut: one across a cut is left out
        whole, and the kept start and end are each as long as they can be without it."""
        piece, size = "\x7f", 4

        def fill(length):
            # C1 controls and then at least eight letters, the length as shown.
            letters = 8 + length % 8
            return "\u009b" * ((length - letters) // 8) + "a" * letters

        for k in range(size + 1):
            with self.subTest(offset=k):
                base = work_folder(self, "anim-")
                start = '"' + windows_path(base) + "\\"
                # The first escape starts k bytes before the start's cut, the second k bytes
                # before the end's; letters follow each, and the closing quote ends the name.
                after = self.KEEP + k - size - len("aaaaaaaa") - 1
                parts = [fill(self.KEEP - k - len(start)) + piece + "aaaaaaaa", "\u009b" * 20,
                         "aaaaaaaa" + piece + "aaaaaaaa" + "\u009b" * (after // 8) + "a" * (after % 8)]
                folder = os.path.join(base, *parts)
                os.makedirs(folder)
                whole = (start + "\\".join(parts) + '"').replace("\u009b", "<c2><9b>") \
                    .replace(piece, "<7f>").encode()
                split = 0 < k < size
                head = whole[:self.KEEP - (k if split else 0)]
                tail = whole[len(whole) - self.KEEP + (size - k if split else 0):]
                self.assertEqual(self.message_in(folder), head + b"..." + tail)


# Wine's relay trace of just the timer calls: "0024:Call KERNEL32.Sleep(00000032) ret=...".
TIMER_CALLS = ("winmm.timeBeginPeriod", "winmm.timeEndPeriod", "KERNEL32.Sleep")
RELAY_CALL = re.compile(r"^([0-9a-f]+):Call (%s)\(([0-9a-f]+)\)" % "|".join(map(re.escape, TIMER_CALLS)), re.M)


class FineTimer(OnScreen):
    """Windows gives a process that asks for no timer period the default 15.6 ms tick,
    which stretches every 50 ms pause to up to 62.5 ms: the programs ask for 1 ms
    before their first pause and give it back after their last (Wine's relay trace)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = Prefix(cls.screen.display, DESKTOP_SETTINGS + [
            (r"HKCU\Software\Wine\Debug", "RelayInclude", ";".join(TIMER_CALLS))])
        cls.addClassCleanup(cls.prefix.remove)
        cls.prefix.env["WINEDEBUG"] = "-all,+relay"

    def timer_calls(self, kind):
        """(thread, function, argument) of each traced call of a complete run."""
        run = self.prefix.start(program(kind), PICTURES, self.screen.display)
        self.addCleanup(run.stop)
        self.assertEqual(run.wait(90), 0)
        with open(run.err_path, encoding="utf-8", errors="replace") as f:
            return [(thread, name, int(arg, 16)) for thread, name, arg in RELAY_CALL.findall(f.read())]

    def test_both_programs(self):
        for kind, _ in KINDS:
            with self.subTest(program=kind):
                calls = self.timer_calls(kind)
                periods = [(t, name, arg) for t, name, arg in calls if name != "KERNEL32.Sleep"]
                self.assertEqual([(name, arg) for _, name, arg in periods],
                                 [("winmm.timeBeginPeriod", 1), ("winmm.timeEndPeriod", 1)])
                # The pauses are the main thread's Sleeps, the one that asks for the period.
                main = periods[0][0]
                on_main = [(name, arg) for t, name, arg in calls if t == main]
                pauses = [i for i, (name, arg) in enumerate(on_main)
                          if name == "KERNEL32.Sleep" and arg in set(RUN_PAUSES)]
                self.assertEqual([on_main[i][1] for i in pauses], RUN_PAUSES)
                begin = on_main.index(("winmm.timeBeginPeriod", 1))
                end = on_main.index(("winmm.timeEndPeriod", 1))
                self.assertLess(begin, pauses[0])
                self.assertGreater(end, pauses[-1])
            self.doCleanups()


if __name__ == "__main__":
    unittest.main()
