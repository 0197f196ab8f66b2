"""The player's run, its depth table and its failures, on the real programs under Xvfb."""

import os
import unittest

from animation import FRAMES, PICTURES, RUN_PAUSES
from harness import PROGRAMS, Xvfb, make_workdir, player_env, run_player, start_player, work_folder

LOAD_ORDER = list(PICTURES)


class CompleteRun(unittest.TestCase):
    """A complete run on real 16- and 32-bit desktops."""

    def check_complete(self, run, depth):
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.mode_requests, [(depth, 0)])
        self.assertEqual(run.loads, LOAD_ORDER)
        self.assertEqual(len(run.frames), FRAMES)
        self.assertEqual(run.pauses, RUN_PAUSES)
        self.assertEqual(run.messages, [])
        # Restore, draw, present, pause: every present is followed by its own pause.
        names = [e.name for e in run.events if e.name in ("frame", "rest")]
        self.assertEqual(names, ["frame", "rest"] * FRAMES)
        for frame in run.frames:
            self.assertIn(f"640x480 depth {depth}", " ".join(frame.args))
        self.assertNotIn("partial_present", [e.name for e in run.events])

    def test_both_programs_at_16_and_32_bits(self):
        work = make_workdir(self)
        for xdepth, depth in ((16, 16), (24, 32)):
            with Xvfb(xdepth) as x:
                crcs = {}
                for program in PROGRAMS:
                    with self.subTest(program=program, depth=depth):
                        run = run_player(program, x.display, work)
                        self.check_complete(run, depth)
                        crcs[program] = run.frame_crcs
                # Same source, same frames: only the driver differs.
                self.assertEqual(crcs["anim_windowed"], crcs["anim_fullscreen"])

    def test_order_of_preparation(self):
        """The mode first, then the back buffer, then every picture opened once and loaded in its
        order (the bytes the check read are the bytes the library loads), all before the first
        frame; at the end each of them destroyed before the library shuts down."""
        with Xvfb(24) as x:
            run = run_player("anim_windowed", x.display, make_workdir(self))
        self.assertEqual(run.status, 0, run.stderr)
        names = [e.name for e in run.events]
        self.assertLess(names.index("set_gfx_mode"), names.index("create_bitmap"))
        self.assertLess(names.index("create_bitmap"), names.index("load_bitmap"))
        opened = [e.args[0] for e in run.named("open")]
        self.assertEqual(opened, LOAD_ORDER)
        self.assertEqual(run.loads, LOAD_ORDER)
        last_load = max(i for i, e in enumerate(run.events) if e.name == "load_bitmap")
        self.assertLess(last_load, names.index("frame"))
        end = names.index("allegro_exit")
        destroyed = [e.args for e in run.events[:end] if e.name == "destroy_bitmap"]
        self.assertEqual(sorted(a[-1] for a in destroyed if a[-1] in PICTURES), sorted(PICTURES))
        # The back buffer, the one bitmap not loaded from a file.
        self.assertEqual([a[0] for a in destroyed if a[-1] not in PICTURES], ["640x480"])


class DepthTable(unittest.TestCase):
    """The desktop depth decides the depths tried; the capture layer answers the depth and fails modes."""

    # desktop depth, depths that fail, depths expected to be tried, message or None when it plays
    CASES = [
        (8, (), [], "8"),
        (16, (), [16], None),
        (16, (16,), [16, 15], None),
        (16, (16, 15), [16, 15], "15-16"),
        (15, (), [15], None),
        (15, (15,), [15, 16], None),
        (15, (15, 16), [15, 16], "15-16"),
        (24, (), [24], None),
        (24, (24,), [24], "24"),
        (32, (), [32], None),
        (32, (32,), [32], "32"),
        (0, (), [], "0"),
        (12, (), [], "12"),
        (64, (), [], "64"),
    ]

    def test_table(self):
        work = make_workdir(self)
        with Xvfb(24) as x:
            for program in PROGRAMS:
                for desktop, failing, tried, message in self.CASES:
                    with self.subTest(program=program, desktop=desktop, failing=failing):
                        run = run_player(program, x.display, work, desktop_depth=desktop, fail_depths=failing)
                        self.assertEqual([d for d, _ in run.mode_requests], tried)
                        self.assertEqual(run.depth_requests, tried)
                        if message is None:
                            self.assertEqual(run.status, 0, run.stderr)
                            served = tried[-1]
                            self.assertEqual(run.mode_requests[-1], (served, 0))
                            self.assertEqual(len(run.frames), FRAMES)
                            self.assertTrue(all(f"depth {served}" in " ".join(f.args) for f in run.frames))
                            for e in run.named("load_bitmap"):
                                self.assertEqual(e.args[-1], str(served))
                        else:
                            self.assertEqual(run.status, 1)
                            self.assertEqual(run.messages, [message])
                            # Refused before anything is created or opened.
                            self.assertEqual(run.named("create_bitmap"), [])
                            self.assertEqual(run.named("open"), [])
                            self.assertEqual(run.frames, [])

    def test_real_desktops(self):
        """Depths the X server itself reports, no answer from the capture layer."""
        work = make_workdir(self)
        # 30 bits, 10 a channel: the library calls it 32 but cannot draw into it.
        cases = ((8, [], "8"), (15, [15], None), (16, [16], None), (24, [32], None), (30, [], "30"))
        for xdepth, tried, message in cases:
            with Xvfb(xdepth) as x:
                for program in PROGRAMS:
                    with self.subTest(xdepth=xdepth, program=program):
                        run = run_player(program, x.display, work)
                        self.assertEqual(run.depth_requests, tried)
                        if message:
                            self.assertEqual((run.status, run.messages), (1, [message]))
                            self.assertEqual(run.named("set_gfx_mode"), [])
                            self.assertEqual(run.named("create_bitmap"), [])
                            self.assertEqual(run.named("open"), [])
                        else:
                            self.assertEqual((run.status, len(run.frames)), (0, FRAMES))


class Failures(unittest.TestCase):
    """Pictures that do not load, a back buffer that cannot be made, no display, no timer."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(Xvfb(24))

    def check_failed_preparation(self, run, named, folder=None):
        self.assertEqual(run.status, 1, run.stderr)
        self.assertEqual(run.frames, [])
        self.assertEqual(run.pauses, [])
        self.assertEqual(len(run.messages), 1)
        if folder is not None:
            # The folder searched, by its full path, so the user knows where to put them.
            self.assertEqual(run.messages[0].split("\n")[0],
                             f'These pictures could not be loaded from the working directory "{folder}":')
        for name in named:
            self.assertIn(name, run.messages[0])
        for name in set(PICTURES) - set(named):
            self.assertNotIn(name, run.messages[0])
        # The display is given back before the message, so a full screen cannot hide it.
        names = [e.name for e in run.events]
        text_mode = [i for i, e in enumerate(run.events) if e.name == "set_gfx_mode" and e.args[0] == "TEXT"]
        self.assertTrue(text_mode and text_mode[0] < names.index("message"))

    def test_pictures_that_do_not_load(self):
        cases = [
            ("missing first", {"main.bmp": None}),
            ("missing last", {"blood3.bmp": None}),
            ("two missing", {"suni2.bmp": None, "blood2.bmp": None}),
            ("all missing", {name: None for name in PICTURES}),
            ("text under a picture's name", {"furo.bmp": b"not a picture\n"}),
            ("empty file", {"grass.bmp": b""}),
            ("a folder", {"suni1.bmp": "dir"}),
        ]
        for program in PROGRAMS:
            for label, changes in cases:
                with self.subTest(program=program, case=label):
                    work = make_workdir(self, leave_out=changes.keys())
                    for name, content in changes.items():
                        if content == "dir":
                            os.mkdir(os.path.join(work, name))
                        elif content is not None:
                            with open(os.path.join(work, name), "wb") as f:
                                f.write(content)
                    run = run_player(program, self.x.display, work)
                    self.check_failed_preparation(run, changes.keys(), work)
                    # Every picture is still checked, so the message can name them all;
                    # only those that pass the check reach the library.
                    self.assertEqual(run.loads, [n for n in LOAD_ORDER if n not in changes])

    def test_folder_named_in_full(self):
        """A folder name with spaces, quotes and letters beyond ASCII comes out as it is."""
        work = make_workdir(self, leave_out=["grass.bmp"])
        folder = os.path.join(work, 'my "own" pictures, élan')
        os.mkdir(folder)
        for name in os.listdir(work):
            if name.endswith(".bmp"):
                os.rename(os.path.join(work, name), os.path.join(folder, name))
        run = run_player("anim_windowed", self.x.display, folder)
        self.check_failed_preparation(run, ["grass.bmp"], folder)

    def test_message_without_a_box(self):
        """When no message box can be shown the library prints the text; it comes out on standard error."""
        tools = work_folder(self, "anim-tools-")
        with open(os.path.join(tools, "xmessage"), "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(tools, "xmessage"), 0o755)
        work = make_workdir(self, leave_out=["furo.bmp"])
        for box, path in (("no xmessage", "/nonexistent"), ("xmessage fails", tools)):
            for case, depth in (("depth refused", 8), ("picture missing", None)):
                with self.subTest(box=box, case=case):
                    run = run_player("anim_windowed", self.x.display, work, desktop_depth=depth,
                                     extra_env={"ANIM_CAPTURE_SHOW_MESSAGES": "1", "PATH": path})
                    self.assertEqual(run.status, 1)
                    self.assertEqual(len(run.messages), 1)
                    self.assertEqual(run.stderr, run.messages[0] + "\n")

    def test_back_buffer_not_created(self):
        run = run_player("anim_windowed", self.x.display, make_workdir(self),
                         extra_env={"ANIM_CAPTURE_FAIL_CREATE": "1"})
        self.check_failed_preparation(run, [])
        self.assertIn("back buffer", run.messages[0])
        self.assertEqual(run.loads, [])

    def test_library_cannot_start(self):
        """No display, or no timer: one line that says which, before any mode is tried."""
        work = make_workdir(self)
        cases = [("no display", None, None, "display"),
                 ("no timer", self.x.display, {"ANIM_CAPTURE_FAIL_TIMER": "1"}, "timer")]
        for program in PROGRAMS:
            for label, display, extra_env, word in cases:
                with self.subTest(program=program, case=label):
                    run = run_player(program, display, work, extra_env=extra_env)
                    self.assertEqual(run.status, 1)
                    self.assertEqual(len(run.stderr.strip().splitlines()), 1, run.stderr)
                    self.assertIn(word, run.stderr)
                    self.assertEqual(run.named("set_gfx_mode"), [])


# Enters the folders named one a line in ANIM_TEST_ENTER, then starts the
# program: a folder deeper than a path can name is reached a part at a time.
ENTER = 'IFS="\n"; for part in $ANIM_TEST_ENTER; do cd -P "$part" || exit 97; done; exec "$0"'

# A message box that keeps what it is given: its arguments, NUL-separated,
# then the character set of its locale; closed with its button.
RECORDING_BOX = """#!/bin/sh
printf '%s\\0' "$@" > "$ANIM_TEST_BOX"
/usr/bin/locale charmap >> "$ANIM_TEST_BOX"
exit 101
"""

HEADLINE = "These pictures could not be loaded from the working directory "
MISSING = "".join(f"\n  {name}: cannot be opened (No such file or directory)" for name in LOAD_ORDER)


class MessageInAnyScript(unittest.TestCase):
    """The failure message names the folder as its owner wrote it, in the box and on standard error."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(Xvfb())
        cls.tools = work_folder(cls, "anim-box-")
        with open(os.path.join(cls.tools, "xmessage"), "w") as f:
            f.write(RECORDING_BOX)
        os.chmod(os.path.join(cls.tools, "xmessage"), 0o755)

    def play_in(self, parts, box, locale):
        """Plays anim_windowed, without pictures, in the folder that the parts (bytes) name
        under a fresh one; returns (status, standard error, what the box was given, the fresh one)."""
        base = work_folder(self)
        fd = os.open(base, os.O_RDONLY)
        for part in parts:
            os.mkdir(part, dir_fd=fd)
            inner = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.close(fd)
        record = os.path.join(base, "box")
        env = player_env(self.x.display, None, capture=False, extra_env={
            **locale, "PATH": self.tools if box else "/nonexistent", "ANIM_TEST_BOX": record,
            "ANIM_TEST_ENTER": os.fsdecode(b"\n".join(parts))})
        proc = start_player("anim_windowed", base, env, wrapper=("/bin/sh", "-c", ENTER), text=False)
        _, stderr = proc.communicate(timeout=60)
        given = None
        if os.path.exists(record):
            with open(record, "rb") as f:
                given = f.read()
        return proc.returncode, stderr, given, base

    def test_folder_names(self):
        names = [
            ("French", "Téléchargements".encode(), "Téléchargements"),
            ("Russian", "Загрузки".encode(), "Загрузки"),
            ("Hungarian", "Letöltések".encode(), "Letöltések"),
            ("bytes that are not UTF-8", b"caf\xe9 \xff\xc3", "caf\\xe9 \\xff\\xc3"),
        ]
        locales = [("UTF-8 locale", {"LC_ALL": "", "LANG": "C.UTF-8"}), ("C locale", {"LC_ALL": "C"})]
        for label, name, shown in names:
            for locale_label, locale in locales:
                with self.subTest(folder=label, locale=locale_label):
                    status, stderr, given, base = self.play_in([b"anim", name], True, locale)
                    self.assertEqual(status, 1, stderr)
                    *options, text, charmap = given.split(b"\0")
                    self.assertEqual(text, f'{HEADLINE}"{base}/anim/{shown}":{MISSING}\n'.encode())
                    self.assertEqual(options, [b"-xrm", b"*international: true", b"-buttons", b"OK:101",
                                               b"-default", b"OK", b"-center"])
                    self.assertEqual(charmap, b"UTF-8\n")
                    self.assertEqual(stderr, b"")
                    # No box: the same text on standard error.
                    status, stderr, given, base = self.play_in([b"anim", name], False, locale)
                    self.assertEqual((status, given), (1, None))
                    self.assertEqual(stderr, f'{HEADLINE}"{base}/anim/{shown}":{MISSING}\n'.encode())

    def test_folder_too_deep_to_show(self):
        """A path over 4096 bytes: shortened in its middle, every picture's line still there."""
        part = "Загрузки-Letöltések-".encode() * 7
        parts = [b"anim"] + [part] * 20
        for box in (True, False):
            with self.subTest(box=box):
                status, stderr, given, base = self.play_in(parts, box, {})
                self.assertEqual(status, 1)
                text = given.split(b"\0")[-2] if box else stderr
                self.assertLessEqual(len(text), 4095)
                message = text.decode("utf-8")   # whole characters on both sides of the cut
                self.assertTrue(message.endswith(f'":{MISSING}\n'), message[-300:])
                folder = message[len(HEADLINE) + 1:-len(f'":{MISSING}\n')]
                head, _, tail = folder.partition("...")
                real = "/".join([base] + [os.fsdecode(p) for p in parts])
                self.assertTrue(real.startswith(head) and len(head.encode()) > 400, head)
                self.assertTrue(real.endswith(tail) and len(tail.encode()) > 400, tail)


if __name__ == "__main__":
    unittest.main()
