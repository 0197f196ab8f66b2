"""Damaged and unsupported pictures are refused before the library sees them; every kind it reads
and every form today's tools write plays.

The files are written by bmp_files.py; nothing here is a stored picture.
"""

import os
import shutil
import socket
import subprocess
import unittest

import bmp_files
from animation import FRAMES, PICTURES, SCENES
from harness import PICTURES_DIR, PROGRAMS, run_player, work_folder, x_workers
from model_check import Expected, check_run
from test_frames import DEPTHS

CONVERT = "/usr/bin/convert"   # Debian's ImageMagick

HEADLINE = 'These pictures could not be loaded from the working directory "{}":'

# Names that are not files, with the words of the reason. The named pipe (no writer)
# once held the player in its open for ever; the link to a device was read as an empty file.
NOT_FILES = [
    ("a folder", "folder", "a folder, not a picture file"),
    ("a named pipe", "named pipe", "a named pipe, not a picture file"),
    ("a socket", "socket", "a socket, not a picture file"),
    ("a link to a device", "device", "a device, not a picture file"),
    # Its pixel data declared past 2 GiB: the library once read the bytes after the header instead,
    # which the check never looked at, and overflowed the heap.
    ("a file of 2 GiB, its offset past the library's reach", "crafted offset",
     "larger than any picture the player shows"),
]


def put(work, name, content):
    """Puts the contents, or a thing that is not a file, under the name."""
    path = os.path.join(work, name)
    if content == "folder":
        os.mkdir(path)
    elif content == "named pipe":
        os.mkfifo(path)
    elif content == "socket":
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(path)
    elif content == "device":
        os.symlink("/dev/zero", path)
    elif content == "crafted offset":
        bmp_files.write_crafted_offset(path)
    elif callable(content):
        content(path)
    else:
        with open(path, "wb") as f:
            f.write(content)


class Refused(unittest.TestCase):
    """Each damaged file or non-file, as the first picture, a sprite in the middle and the last one at once."""

    POSITIONS = ("main.bmp", "furo.bmp", "blood3.bmp")

    def test_hostile_set(self):
        root = work_folder(self, "anim-hostile-")
        tiny = bmp_files.write(bmp_files.small(), "24")   # the other pictures only need to load

        def run(display, program, number, content):
            work = os.path.join(root, f"{program}-{number}")
            os.mkdir(work)
            for name in PICTURES:
                put(work, name, content if name in self.POSITIONS else tiny)
            # A refusal never waits, so a run that does is stopped long before the usual limit.
            return work, run_player(program, display, work, timeout=10)

        with x_workers(24, 8) as submit:
            runs = [(program, label, words, submit(run, program, i, content))
                    for program in PROGRAMS
                    for i, (label, content, words) in enumerate(bmp_files.HOSTILE + NOT_FILES)]
            for program, label, words, future in runs:
                with self.subTest(program=program, case=label):
                    work, r = future.result()
                    self.assertEqual(r.status, 1, r.stderr)
                    self.assertEqual(r.stderr, "")
                    self.assertEqual((r.frames, r.pauses), ([], []))
                    self.assertEqual(len(r.messages), 1)
                    lines = r.messages[0].split("\n")
                    self.assertEqual(lines[0], HEADLINE.format(work))
                    self.assertEqual([line.split(":")[0] for line in lines[1:]],
                                     ["  " + name for name in self.POSITIONS])
                    for line in lines[1:]:
                        self.assertIn(words, line)
                    # The refused files never reach the library; the others load in order.
                    self.assertEqual(r.loads, [n for n in PICTURES if n not in self.POSITIONS])


class Limits(unittest.TestCase):
    """Each limit of the check as the background: a file at the limit plays, through the library's
    own reader, to the model's frames; one past it is refused with its reason."""

    def check_cases(self, cases, workers):
        root = work_folder(self, "anim-limits-")
        tiny = bmp_files.write(bmp_files.small(), "24")

        def run(display, program, number, content):
            work = os.path.join(root, f"{program}-{number}")
            os.mkdir(work)
            for name in PICTURES:
                put(work, name, content if name == "main.bmp" else tiny)

            def play(frames_dir=None):
                return run_player(program, display, work, timeout=60, frames_dir=frames_dir)
            return work, play(), play

        # A 24-bit server: the mode is set at 32 bits.
        with x_workers(24, workers) as submit:
            runs = [(program, label, words, submit(run, program, i, content))
                    for program in PROGRAMS for i, (label, content, words) in enumerate(cases)]
            for program, label, words, future in runs:
                with self.subTest(program=program, case=label):
                    work, r, play = future.result()
                    if words is None:
                        check_run(self, r, Expected(work, 32), play, f"{label}, {program}")
                        continue
                    self.assertEqual((r.status, r.stderr, r.frames, r.pauses), (1, "", [], []))
                    self.assertEqual(len(r.messages), 1)
                    headline, *lines = r.messages[0].split("\n")
                    self.assertEqual(headline, HEADLINE.format(work))
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith("  main.bmp: "), lines[0])
                    self.assertIn(words, lines[0])
                    self.assertEqual(r.loads, list(PICTURES[1:]))

    def test_at_and_one_past_each_limit(self):
        self.check_cases(bmp_files.EDGES, 6)

    def test_largest_file(self):
        """The largest file the check lets through, its pixels at its very end, so that the library
        counts its way to them across all of it: it plays. One byte larger is refused by its size."""
        largest = bmp_files.LARGEST_FILE
        self.check_cases([
            ("the largest file", bmp_files.write_largest, None),
            ("one byte larger", lambda path: bmp_files.write_largest(path, 1),
             f"{largest + 1} bytes is larger than any picture the player shows (at most {largest} bytes)"),
        ], 2)


class Accepted(unittest.TestCase):
    """Every kind the library reads shows the same frames as the same pictures stored at 24 bits."""

    @classmethod
    def setUpClass(cls):
        cls.root = work_folder(cls, "anim-kinds-")
        cls.dirs = {}
        sets = {colours: bmp_files.picture_set(colours) for colours in set(bmp_files.KINDS.values())}
        for colours, pictures in sets.items():
            cls.write_dir(f"24-{colours}", pictures, "24")
        for kind, colours in bmp_files.KINDS.items():
            cls.write_dir(kind, sets[colours], kind)
        # A background far larger than the screen: only its top-left part is shown.
        big = dict(sets[16])
        main = big["main.bmp"]
        rows = [row + bytes(2000 - main.width) for row in main.rows] + [bytes(2000)] * (1500 - main.height)
        big["main.bmp"] = bmp_files.Picture(2000, 1500, main.palette, rows)
        for kind in ("8", "24"):
            cls.write_dir(f"large-{kind}", big, kind)

    @classmethod
    def write_dir(cls, label, pictures, kind):
        path = os.path.join(cls.root, label)
        os.mkdir(path)
        for name, picture in pictures.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(bmp_files.write(picture, kind))
        cls.dirs[label] = path

    def check_kinds(self, xdepth, programs):
        with x_workers(xdepth, 6) as submit:
            def run(display, label, program):
                return run_player(program, display, self.dirs[label])

            reference = {c: submit(run, f"24-{c}", PROGRAMS[0]) for c in set(bmp_files.KINDS.values())}
            reference = {c: r.result() for c, r in reference.items()}
            for c, r in reference.items():
                self.assertEqual((r.status, len(r.frames)), (0, FRAMES), r.messages)
            # Every frame that should differ from the one before does (scene 1 swaps two
            # frames), so the comparison sees every picture.
            self.assertEqual(len(set(reference[16].frame_crcs)), 2 + sum(s.frames for s in SCENES[1:]))

            cases = [(kind, c, program) for kind, c in bmp_files.KINDS.items() for program in programs]
            cases += [(f"large-{kind}", 16, program) for kind in ("8", "24") for program in programs]
            runs = [(case, submit(run, case[0], case[2])) for case in cases]
            for (label, colours, program), future in runs:
                with self.subTest(kind=label, program=program, xdepth=xdepth):
                    r = future.result()
                    self.assertEqual(r.status, 0, r.messages)
                    self.assertEqual(r.frame_crcs, reference[colours].frame_crcs)

    def test_every_kind_at_32_bits(self):
        self.check_kinds(24, PROGRAMS)

    def test_every_kind_at_16_bits(self):
        self.check_kinds(16, PROGRAMS[:1])


# ImageMagick's forms of the project's pictures: label, its options, the output's prefix.
IMAGEMAGICK = [
    ("ImageMagick's default", [], ""),
    ("ImageMagick, BMP3:", [], "BMP3:"),
    ("ImageMagick, BMP2:", [], "BMP2:"),
    ("ImageMagick's default, true colour", ["-type", "TrueColor"], ""),
    ("ImageMagick's default, true colour with alpha", ["-type", "TrueColorAlpha"], ""),
    ("ImageMagick, BMP3:, true colour", ["-type", "TrueColor"], "BMP3:"),
]


def convert(source, target, options=(), prefix=""):
    subprocess.run([CONVERT, source, *options, prefix + target], check=True)


class NewerForms(unittest.TestCase):
    """The forms today's tools write, ImageMagick's and the fixture writer's (newer headers, rows
    from the top, masks of any order and width, opaque alpha): each plays, at every depth the player
    serves, the model's frames of the same files."""

    @classmethod
    def setUpClass(cls):
        cls.root = work_folder(cls, "anim-forms-")
        cls.dirs = {}
        for label, options, prefix in IMAGEMAGICK:
            folder = cls.folder(label)
            for name in PICTURES:
                convert(os.path.join(PICTURES_DIR, name), os.path.join(folder, name), options, prefix)
        sets = {}
        for label, colours, form in bmp_files.NEWER:
            pictures = sets.setdefault(colours, bmp_files.picture_set(colours))
            folder = cls.folder(label)
            for name, picture in pictures.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(bmp_files.write_newer(picture, **form))

    @classmethod
    def folder(cls, label):
        path = cls.dirs[label] = os.path.join(cls.root, str(len(cls.dirs)))
        os.mkdir(path)
        return path

    def test_each_form_at_each_depth(self):
        for depth, (server_depth, answered) in DEPTHS.items():
            with x_workers(server_depth, 6) as submit:
                def run(display, work):
                    def play(frames_dir=None):
                        return run_player(PROGRAMS[0], display, work, desktop_depth=answered,
                                          frames_dir=frames_dir)
                    return play(), play

                runs = [(label, submit(run, work)) for label, work in self.dirs.items()]
                for label, future in runs:
                    with self.subTest(form=label, depth=depth):
                        r, play = future.result()
                        check_run(self, r, Expected(self.dirs[label], depth), play, f"{label}, {depth} bits")

    def test_transparency_refused_with_the_mask_colour(self):
        """A sprite with real transparency, as ImageMagick writes it, is refused with the way the
        animation's sprites are made transparent; the same sprite opaque plays."""
        work = work_folder(self, "anim-alpha-")
        for name in PICTURES:
            shutil.copy(os.path.join(PICTURES_DIR, name), work)
        convert(os.path.join(PICTURES_DIR, "suni1.bmp"), os.path.join(work, "suni1.bmp"),
                ["-alpha", "set", "-channel", "A", "-fx", "i < 20 ? 0.5 : 1"])
        with x_workers(24, 1) as submit:
            r = submit(lambda display: run_player(PROGRAMS[0], display, work)).result()
        self.assertEqual((r.status, r.frames), (1, []))
        self.assertEqual(r.messages, [HEADLINE.format(work) + "\n  suni1.bmp: " + bmp_files.TRANSPARENT])


if __name__ == "__main__":
    unittest.main()
