"""The player's run, its depth table and its failures, on the real programs under Xvfb."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

import bmp_files
from animation import FRAMES, PICTURES, RUN_PAUSES
from harness import (PROGRAMS, RECORDING_BOX_DIR, Xvfb, make_workdir, player_env, program_path, run_player,
                     start_player, work_folder)
from shown_names import LOOKALIKES, NEIGHBOURS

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

    def test_box_inherits_no_picture(self):
        """Each picture is opened once and closed again, whether the library loads it or it is
        refused (before its bytes are read, or after), so the message box starts with nothing of
        theirs: only its standard input, output and error."""
        work = make_workdir(self, leave_out=("suni1.bmp", "suni2.bmp", "furo.bmp", "blood1.bmp", "blood2.bmp"))
        os.mkdir(os.path.join(work, "suni1.bmp"))
        with open(os.path.join(work, "suni2.bmp"), "wb") as f:
            f.write(b"not a picture\n")
        with open(os.path.join(work, "blood1.bmp"), "wb") as f:
            f.truncate(bmp_files.LARGEST_FILE + 1)     # refused by its size
        os.mkfifo(os.path.join(work, "blood2.bmp"))
        record = os.path.join(work_folder(self), "box")
        for program in PROGRAMS:
            with self.subTest(program=program):
                run = run_player(program, self.x.display, work, extra_env={
                    "ANIM_CAPTURE_SHOW_MESSAGES": "1", "PATH": RECORDING_BOX_DIR, "ANIM_TEST_BOX": record})
                self.assertEqual(run.status, 1, run.stderr)
                self.assertEqual(run.loads, ["main.bmp", "grass.bmp", "blood3.bmp"])
                self.assertEqual([e.args[0] for e in run.named("open")], LOAD_ORDER)
                given = box_record(record)
                self.assertIsNotNone(given, "no box")
                self.assertEqual(sorted(given[3]), ["0", "1", "2"], given[3])
                os.remove(record)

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


def box_record(record):
    """What the stand-in box (RECORDING_BOX_DIR) recorded in the file named record: its arguments,
    the character set of its locale, its locale variables as "NAME=value" lines (each as often as
    the environment held it) and its descriptors by number; None when no box started."""
    if not os.path.exists(record):
        return None
    with open(record, "rb") as f:
        *arguments, charmap = f.read().split(b"\0")
    with open(record + ".env") as f:
        variables = f.read().splitlines()
    with open(record + ".fds") as f:
        fds = dict(line.split(" ", 1) for line in f.read().splitlines())
    return arguments, charmap, variables, fds


HEADLINE = "These pictures could not be loaded from the working directory "
MISSING = "".join(f"\n  {name}: cannot be opened (No such file or directory)" for name in LOAD_ORDER)


def escaped_bytes(text):
    """Text as a folder's name shows it escaped: each byte of its UTF-8 as \\xe9."""
    return "".join(f"\\x{b:02x}" for b in text.encode())


def make_folders(base, parts):
    """Makes the folders that the parts (bytes) name, each inside the one before, under base;
    one at a time, as a path of them may be longer than any call takes."""
    fd = os.open(base, os.O_RDONLY)
    for part in parts:
        os.mkdir(part, dir_fd=fd)
        inner = os.open(part, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    os.close(fd)


UNICODE_DATA = "/usr/share/unicode"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def escaped_table(header):
    """The Unicode version a table of escaped characters names, and the characters it holds."""
    version = re.search(r"from Unicode (\d+\.\d+\.\d+)", header).group(1)
    ranges = re.findall(r"\{ 0x([0-9A-F]+), 0x([0-9A-F]+) \}", header)
    return version, {c for first, last in ranges for c in range(int(first, 16), int(last, 16) + 1)}


class EscapedTable(unittest.TestCase):
    @unittest.skipUnless(os.path.isfile(os.path.join(UNICODE_DATA, "DerivedCoreProperties.txt")),
                         "no Unicode data (Debian's unicode-data, which scripts/test installs)")
    def test_table_is_the_installed_unicode_datas(self):
        """The characters shown escaped, kept in the source, are those the tool takes from the
        Unicode data installed. Another release's data (Debian 13 ships a newer one than 12)
        may only name none that the table lacks: a character it adds is a table to write again."""
        written = subprocess.run([os.path.join(ROOT, "tools", "escaped_characters.py"), UNICODE_DATA],
                                 capture_output=True, text=True, check=True).stdout
        with open(os.path.join(ROOT, "src", "escaped_characters.h")) as f:
            kept = f.read()
        data_version, data_characters = escaped_table(written)
        kept_version, kept_characters = escaped_table(kept)
        if data_version == kept_version:
            self.assertEqual(kept, written, "tools/escaped_characters.py > src/escaped_characters.h")
        else:
            lacking = sorted(data_characters - kept_characters)
            self.assertEqual([f"U+{c:04X}" for c in lacking], [],
                             f"Unicode {data_version} escapes more: tools/escaped_characters.py > src/escaped_characters.h")


class MessageInAnyScript(unittest.TestCase):
    """The failure message names the folder as its owner wrote it, in the box and on standard error."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(Xvfb())
        cls.tools = RECORDING_BOX_DIR

    def play_in(self, parts, box, locale):
        """Plays anim_windowed, without pictures, in the folder that the parts (bytes) name
        under a fresh one; returns (status, standard error, what the box was given, the fresh one)."""
        base = work_folder(self)
        make_folders(base, parts)
        record = os.path.join(base, "box")
        env = player_env(self.x.display, None, capture=False, extra_env={
            "PATH": self.tools if box else "/nonexistent", "ANIM_TEST_BOX": record})
        # The locale is the case's alone, none of the caller's.
        env = {k: v for k, v in env.items() if not k.startswith("LC_") and k not in ("LANG", "LANGUAGE")}
        env.update(locale)

        def enter():
            # A part at a time: a folder deeper than a path can name, any byte in its name.
            for part in parts:
                os.chdir(part)

        proc = start_player("anim_windowed", base, env, preexec_fn=enter, text=False)
        _, stderr = proc.communicate(timeout=60)
        return proc.returncode, stderr, box_record(record), base

    def test_folder_names(self):
        names = [
            ("French", "Téléchargements".encode(), "Téléchargements"),
            ("Russian", "Загрузки".encode(), "Загрузки"),
            ("Hungarian", "Letöltések".encode(), "Letöltések"),
            ("bytes that are not UTF-8", b"caf\xe9 \xff\xc3", "caf\\xe9 \\xff\\xc3"),
            # A terminal would retitle its window, clear its screen and start a fake line.
            ("control characters", b"pics\x1b]0;owned\x07\x1b[2J\nline two",
             "pics\\x1b]0;owned\\x07\\x1b[2J\\x0aline two"),
            # Text that reads like an escape is not one.
            ("a literal backslash", b"\\xe9 \\", "\\\\xe9 \\\\"),
        ]
        locales = [("UTF-8 locale", {"LC_ALL": "", "LANG": "C.UTF-8"}), ("C locale", {"LC_ALL": "C"})]
        for label, name, shown in names:
            for locale_label, locale in locales:
                with self.subTest(folder=label, locale=locale_label):
                    status, stderr, given, base = self.play_in([b"anim", name], True, locale)
                    self.assertEqual(status, 1, stderr)
                    (*options, text), charmap, _, _ = given
                    self.assertEqual(text, f'{HEADLINE}"{base}/anim/{shown}":{MISSING}\n'.encode())
                    self.assertEqual(options, [b"-xrm", b"*international: true", b"-buttons", b"OK:101",
                                               b"-default", b"OK", b"-center"])
                    self.assertEqual(charmap, b"UTF-8\n")
                    self.assertEqual(stderr, b"")
                    # No box: the same text on standard error.
                    status, stderr, given, base = self.play_in([b"anim", name], False, locale)
                    self.assertEqual((status, given), (1, None))
                    self.assertEqual(stderr, f'{HEADLINE}"{base}/anim/{shown}":{MISSING}\n'.encode())

    # The user's locale variables, and those the box gets: where they name a UTF-8 locale that
    # exists, as they are; elsewhere LC_ALL=C.UTF-8 over them, the others left as they were.
    # "xx_XX.UTF-8" is a name that no machine has installed.
    LOCALES = [
        ("none", {}, {"LC_ALL": "C.UTF-8"}),
        ("LANG UTF-8", {"LANG": "C.UTF-8"}, None),
        ("LANG spelt utf8", {"LANG": "C.utf8"}, None),
        ("LC_CTYPE UTF-8", {"LC_CTYPE": "C.UTF-8"}, None),
        ("LC_ALL UTF-8", {"LC_ALL": "C.UTF-8", "LANG": "C"}, None),
        ("LC_ALL empty, LANG UTF-8", {"LC_ALL": "", "LANG": "C.UTF-8"}, None),
        ("LC_ALL C", {"LC_ALL": "C"}, {"LC_ALL": "C.UTF-8"}),
        ("LC_ALL POSIX over LANG UTF-8", {"LC_ALL": "POSIX", "LANG": "C.UTF-8"},
         {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}),
        ("LC_CTYPE C over LANG UTF-8", {"LC_CTYPE": "C", "LANG": "C.UTF-8"},
         {"LC_ALL": "C.UTF-8", "LC_CTYPE": "C", "LANG": "C.UTF-8"}),
        ("LANG UTF-8 not installed", {"LANG": "xx_XX.UTF-8"}, {"LC_ALL": "C.UTF-8", "LANG": "xx_XX.UTF-8"}),
        ("LC_ALL UTF-8 not installed", {"LC_ALL": "xx_XX.UTF-8"}, {"LC_ALL": "C.UTF-8"}),
        ("LC_ALL Latin-1 not installed over LANG UTF-8", {"LC_ALL": "xx_XX.ISO-8859-1", "LANG": "C.UTF-8"},
         {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}),
        ("LC_ALL C over LC_CTYPE UTF-8", {"LC_ALL": "C", "LC_CTYPE": "C.UTF-8"},
         {"LC_ALL": "C.UTF-8", "LC_CTYPE": "C.UTF-8"}),
        ("LC_CTYPE UTF-8 not installed", {"LC_CTYPE": "xx_XX.UTF-8", "LANG": "C"},
         {"LC_ALL": "C.UTF-8", "LC_CTYPE": "xx_XX.UTF-8", "LANG": "C"}),
        ("LC_MESSAGES not installed, LANG UTF-8", {"LC_MESSAGES": "xx_XX.UTF-8", "LANG": "C.UTF-8"},
         {"LC_ALL": "C.UTF-8", "LC_MESSAGES": "xx_XX.UTF-8", "LANG": "C.UTF-8"}),
    ]

    def test_box_locale(self):
        name, shown = "Загрузки".encode(), "Загрузки"
        for label, user, box in self.LOCALES:
            with self.subTest(locale=label):
                status, stderr, given, base = self.play_in([b"anim", name], True, user)
                self.assertEqual((status, stderr), (1, b""))
                arguments, charmap, variables, _ = given
                self.assertEqual(arguments[-1], f'{HEADLINE}"{base}/anim/{shown}":{MISSING}\n'.encode())
                self.assertEqual(charmap, b"UTF-8\n")
                # Each name once: of two, the C library reads the first, a shell the last.
                expected = user if box is None else box
                self.assertEqual(variables, sorted(f"{k}={v}" for k, v in expected.items()))

    def test_folder_whose_name_cannot_be_read(self):
        """The folder deleted while the program is in it, or a folder above it unreadable on a path
        too long for the system's own call: the headline says why instead of naming it."""
        def deleted(base):
            folder = os.path.join(base, "gone")
            os.mkdir(folder)

            def enter():
                os.chdir(folder)
                os.rmdir(folder)
            return enter

        def unreadable(base):
            # Past 4096 bytes the C library reads each folder above to find the name; as root,
            # the run is someone else's, for whom permissions count.
            part = b"x" * 200
            parts = [part] * 22
            make_folders(base, parts)
            shut = os.path.join(os.fsencode(base), part, part)
            os.chmod(shut, 0o311)
            self.addCleanup(os.chmod, shut, 0o755)
            os.chmod(base, 0o755)

            def enter():
                if os.getuid() == 0:
                    os.setgid(65534)
                    os.setuid(65534)
                for p in parts:
                    os.chdir(p)
            return enter

        # Someone else may not reach the build folder (a checkout in root's home, say): a copy of
        # the program in a folder anyone can read is the one run.
        programs = work_folder(self, "anim-program-")
        os.chmod(programs, 0o755)
        program = shutil.copy2(program_path("anim_windowed"), programs)

        cases = [("deleted while in it", deleted, "No such file or directory"),
                 ("a folder above it unreadable", unreadable, "Permission denied")]
        for label, make, reason in cases:
            with self.subTest(case=label):
                base = work_folder(self)
                enter = make(base)
                env = player_env(self.x.display, None, capture=False, extra_env={"PATH": "/nonexistent"})
                proc = start_player(program, base, env, preexec_fn=enter, text=False)
                _, stderr = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 1, stderr)
                self.assertEqual(stderr, f"{HEADLINE}(its name cannot be read: {reason}):{MISSING}\n".encode())

    def test_folder_too_deep_to_show(self):
        """A path over 4096 bytes: shortened in its middle, every picture's line still there."""
        part = "Загрузки-Letöltések-".encode() * 7
        parts = [b"anim"] + [part] * 20
        for box in (True, False):
            with self.subTest(box=box):
                status, stderr, given, base = self.play_in(parts, box, {})
                self.assertEqual(status, 1)
                text = given[0][-1] if box else stderr
                self.assertLessEqual(len(text), 4095)
                message = text.decode("utf-8")   # whole characters on both sides of the cut
                self.assertTrue(message.endswith(f'":{MISSING}\n'), message[-300:])
                folder = message[len(HEADLINE) + 1:-len(f'":{MISSING}\n')]
                head, _, tail = folder.partition("...")
                real = "/".join([base] + [os.fsdecode(p) for p in parts])
                self.assertTrue(real.startswith(head) and len(head.encode()) > 400, head)
                self.assertTrue(real.endswith(tail) and len(tail.encode()) > 400, tail)

    def without_box(self, parts):
        """Standard error of a run in the folder the parts name, and the folder's path as shown up to them."""
        status, stderr, _, base = self.play_in(parts, False, {"LC_ALL": "", "LANG": "C.UTF-8"})
        self.assertEqual(status, 1, stderr)
        return stderr, base

    # A folder's name, and how it is shown: every byte of no UTF-8 character, and every byte
    # of a control character, escaped; the characters at the edges of each rule shown as they are.
    NAMES = [
        ("overlong 2 bytes", b"a\xc0\xafb", "a\\xc0\\xafb"),
        ("overlong 2 bytes, highest", b"\xc1\xbf", "\\xc1\\xbf"),
        ("overlong 3 bytes", b"\xe0\x80\xaf", "\\xe0\\x80\\xaf"),
        ("overlong 3 bytes, highest", b"\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"),
        ("overlong 4 bytes", b"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"),
        ("lowest surrogate", b"\xed\xa0\x80", "\\xed\\xa0\\x80"),
        ("highest surrogate", b"\xed\xbf\xbf", "\\xed\\xbf\\xbf"),
        ("past U+10FFFF", b"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"),
        ("lead byte past F4", b"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"),
        ("a continuation byte alone", b"\x80\xbf", "\\x80\\xbf"),
        ("lead byte for continuation, 2 bytes", b"\xc3\xc3\xa9", "\\xc3\u00e9"),
        ("lead byte for continuation, 3 bytes", b"\xe4\xb8\xe4\xb8\xad", "\\xe4\\xb8\u4e2d"),
        ("lead byte for continuation, 4 bytes", b"\xf0\x9f\x98\xf0\x9f\x98\x80", "\\xf0\\x9f\\x98\U0001f600"),
        ("ASCII for continuation", b"\xe4\xb8a", "\\xe4\\xb8a"),
        ("truncated 2 bytes at the end", b"ab\xc3", "ab\\xc3"),
        ("truncated 3 bytes at the end", b"ab\xe4\xb8", "ab\\xe4\\xb8"),
        ("truncated 4 bytes at the end", b"ab\xf0\x9f\x98", "ab\\xf0\\x9f\\x98"),
        ("lowest 2 bytes, a C1 control", b"\xc2\x80", "\\xc2\\x80"),
        ("highest C1 control", b"\xc2\x9f", "\\xc2\\x9f"),
        ("CSI, a C1 control", b"a\xc2\x9b2Jb", "a\\xc2\\x9b2Jb"),
        ("DEL", b"a\x7fb", "a\\x7fb"),
        ("tab, escape and carriage return", b"\t\x1b\r", "\\x09\\x1b\\x0d"),
        ("past C1 and the no-break space", b"\xc2\xa1", "\u00a1"),
        ("highest 2 bytes", b"\xdf\xbf", "\u07ff"),
        ("lowest 3 bytes", b"\xe0\xa0\x80", "\u0800"),
        ("last before surrogates", b"\xed\x9f\xbf", "\ud7ff"),
        ("first after surrogates", b"\xee\x80\x80", "\ue000"),
        ("lowest 4 bytes", b"\xf0\x90\x80\x80", "\U00010000"),
        ("U+10FFFF", b"\xf4\x8f\xbf\xbf", "\U0010ffff"),
        ("tilde, the last before DEL", b"~ ", "~ "),
        # Format characters that draw nothing: those that turn the rest of the line around,
        # those by which two names look alike, and those that start a new line; each range's
        # first and last, and the characters beside them shown as they are.
        ("bidirectional controls", "\u061c\u200e\u200f\u202a\u202e\u2066\u2069".encode(),
         escaped_bytes("\u061c\u200e\u200f\u202a\u202e\u2066\u2069")),
        ("invisible characters", "\u00ad\u180e\u200b\u200d\u2060\u2065\u206a\u206f\ufeff\ufff9\ufffb".encode(),
         escaped_bytes("\u00ad\u180e\u200b\u200d\u2060\u2065\u206a\u206f\ufeff\ufff9\ufffb")),
        ("tags", "\U000e0000\U000e0001\U000e007f".encode(), escaped_bytes("\U000e0000\U000e0001\U000e007f")),
        ("line and paragraph separators", "a\u2028b\u2029".encode(), "a" + escaped_bytes("\u2028") + "b"
         + escaped_bytes("\u2029")),
        ("beside the characters shown escaped", NEIGHBOURS.encode(), NEIGHBOURS),
    ] + [(label, text.encode(), escaped_bytes(text)) for label, text in LOOKALIKES]

    def test_bytes_of_no_character_and_control_characters(self):
        for label, name, shown in self.NAMES:
            with self.subTest(name=label):
                stderr, base = self.without_box([b"anim", name])
                self.assertEqual(stderr, f'{HEADLINE}"{base}/anim/{shown}":{MISSING}\n'.encode())

    # Pieces of a shown name that a cut must not split: (bytes in the name, as shown).
    PIECES = [
        ("an escaped byte", b"\xe9", b"\\xe9"),
        ("an escaped backslash", b"\\", b"\\\\"),
        ("a character of 2 bytes", "\u00e9".encode(), "\u00e9".encode()),
        ("a character of 3 bytes", "\u4e2d".encode(), "\u4e2d".encode()),
        ("a character of 4 bytes", "\U0001f600".encode(), "\U0001f600".encode()),
    ]

    def test_longest_name_shown_whole(self):
        """A name of 1024 bytes as shown, its quotes and escapes counted, is shown whole; one of
        1025 is shortened to 510 bytes of each end."""
        keep = 510

        def filler(length):
            # ASCII in parts of at most 100 bytes, each beginning and ending with a letter.
            return b"/".join(b"a" * min(100, length - i) for i in range(0, length, 101)).ljust(length, b"b")

        # (label, bytes inside the name, as shown)
        middles = [("letters only", b"", b""), ("escapes", b"\xe9\\", b"\\xe9\\\\"),
                   ("letters beyond ASCII", "\u00e9\u4e2d".encode(), "\u00e9\u4e2d".encode())]
        for label, raw, shown in middles:
            for length in (1024, 1025):
                with self.subTest(middle=label, shown_length=length):
                    base = work_folder(self)   # only to learn the length of such a base
                    around = length - len(base) - 3 - len(shown)   # '"' + base + "/" + rest + '"'
                    before, after = filler(300), filler(around - 300)   # the middle far from the cuts
                    stderr, actual_base = self.without_box((before + raw + after).split(b"/"))
                    self.assertEqual(len(actual_base), len(base))
                    text = b'"' + actual_base.encode() + b"/" + before + shown + after + b'"'
                    self.assertEqual(len(text), length)
                    if length > 1024:
                        text = text[:keep] + b"..." + text[-keep:]
                    self.assertEqual(stderr, HEADLINE.encode() + text + f":{MISSING}\n".encode())

    def test_shortening_cuts_between_pieces(self):
        """A name over 1024 bytes keeps 510 bytes of its start and of its end at most, each cut
        before or after a piece: the piece placed at every offset from each cut."""
        keep = 510

        def filler(length):
            # ASCII in parts of at most 100 bytes, each beginning and ending with a letter.
            text = "".join("a" if i % 101 < 100 else "/" for i in range(length)).encode()
            if text.endswith(b"/"):
                text = text[:-1] + b"b"
            return text

        for label, raw, piece in self.PIECES:
            size = len(piece)
            for k in range(size + 1):
                with self.subTest(piece=label, offset=k):
                    base = work_folder(self)   # only to learn the length of such a base
                    # The shown text is '"' + base + "/" + rest + '"'.
                    before = keep - k - len(base) - 2
                    after = keep + k - size - 1
                    shown_rest = filler(before) + piece + filler(300) + piece + filler(after)
                    rest = filler(before) + raw + filler(300) + raw + filler(after)
                    stderr, actual_base = self.without_box(rest.split(b"/"))
                    self.assertEqual(len(actual_base), len(base))
                    text = b'"' + actual_base.encode() + b"/" + shown_rest + b'"'
                    split = 0 < k < size
                    head = text[:keep - (k if split else 0)]
                    tail = text[len(text) - keep + (size - k if split else 0):]
                    self.assertEqual(stderr, f"{HEADLINE}".encode() + head + b"..." + tail
                                     + f":{MISSING}\n".encode())


class RealBox(unittest.TestCase):
    """The real xmessage on an X server with only its built-in fonts, as on a machine without
    the X fonts packages, where the box warns of the fonts it lacks: the box still shows and is
    closed with its button, and the terminal gets nothing of the box's own."""

    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(Xvfb(24, built_in_fonts=True))
        cls.folder = os.path.join(work_folder(cls), "Загрузки")
        os.mkdir(cls.folder)

    def close_box(self, locale, preexec_fn=None):
        """Plays anim_windowed without pictures, closes its box with the default button, and
        returns its status and standard error."""
        env = player_env(self.x.display, None, capture=False)
        env = {k: v for k, v in env.items() if not k.startswith("LC_") and k != "LANG"}
        proc = start_player("anim_windowed", self.folder, {**env, **locale}, start_new_session=True,
                            preexec_fn=preexec_fn)
        try:
            box = self.wait_for_box(self.x.display, proc)
            self.assertTrue(box, "no box shown")
            # Return is the box's default button, OK.
            subprocess.run(["xdotool", "key", "--window", box, "Return"],
                           env={**os.environ, "DISPLAY": self.x.display}, capture_output=True, timeout=10)
            _, stderr = proc.communicate(timeout=10)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait()
        return proc.returncode, stderr

    def test_box_without_fonts(self):
        locales = [("UTF-8", {"LANG": "C.UTF-8"}), ("C", {"LC_ALL": "C"}),
                   ("UTF-8 not installed", {"LANG": "xx_XX.UTF-8"})]
        for label, locale in locales:
            with self.subTest(locale=label):
                self.assertEqual(self.close_box(locale), (1, ""))

    def test_started_with_sigchld_ignored(self):
        """Some launchers leave SIGCHLD ignored, and it lasts across exec: the box is still waited
        for, and the message is not said a second time on standard error."""
        def ignore_sigchld():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)

        self.assertEqual(self.close_box({"LANG": "C.UTF-8"}, ignore_sigchld), (1, ""))

    @staticmethod
    def wait_for_box(display, proc, timeout=20):
        end = time.monotonic() + timeout
        while time.monotonic() < end and proc.poll() is None:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xmessage"],
                                   env={**os.environ, "DISPLAY": display}, capture_output=True, text=True).stdout.split()
            if found:
                return found[0]
            time.sleep(0.05)
        return None


if __name__ == "__main__":
    unittest.main()
