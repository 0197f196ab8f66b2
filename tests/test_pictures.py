#!/usr/bin/env python3
"""Checks the eight pictures the player loads, as make_pictures writes them.

    test_pictures.py [PICTURES_DIR]

The folder comes from the argument or from ANIM_PICTURES; the generator to
run for the determinism and error checks comes from ANIM_MAKE_PICTURES.
"""

import hashlib
import os
import resource
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bmp  # noqa: E402
from animation import PICTURES  # noqa: E402
from harness import work_folder  # noqa: E402

NAMES = [name[:-4] for name in PICTURES]
MASK = (255, 0, 255)


def read_bmp(path):
    """Returns (width, height, pixels), pixels as (r, g, b) tuples, top row first."""
    picture = bmp.read(path)
    rgb = picture.rgb
    return picture.width, picture.height, list(zip(rgb[0::3], rgb[1::3], rgb[2::3]))


def header(path):
    """(file size, header size, top-down, bits, compression, colours, palette) of a BMP, as stored."""
    picture = bmp.read(path)
    return (os.path.getsize(path), picture.header_size, picture.top_down, picture.bits, picture.compression,
            len(picture.palette), picture.palette)


def regions(width, pixels, inside):
    """The 4-connected regions of the pixels for which inside(pixel) holds, as sets of indices."""
    seen, out = set(), []
    for start, p in enumerate(pixels):
        if start in seen or not inside(p):
            continue
        region, todo = {start}, [start]
        while todo:
            i = todo.pop()
            x = i % width
            for j in (i - width, i + width, i - 1 if x else -1, i + 1 if x < width - 1 else -1):
                if 0 <= j < len(pixels) and j not in region and inside(pixels[j]):
                    region.add(j)
                    todo.append(j)
        seen |= region
        out.append(region)
    return out


def on_grid(v):
    """A channel value that a 6-bit palette entry gives back unchanged (the library widens
    6 bits to 8 by repeating the top bits)."""
    return (v >> 2 << 2 | v >> 6) == v


def becomes_mask_at_15_or_16_bits(p):
    """True for a colour other than the mask that turns into it when the
    player reduces pictures to a 15- or 16-bit desktop."""
    return p != MASK and p[0] >= 248 and p[1] < 8 and p[2] >= 248


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = os.environ.get("ANIM_PICTURES")
        if not folder:
            raise RuntimeError("name the pictures folder (argument or ANIM_PICTURES)")
        cls.folder = folder
        cls.pictures = {n: read_bmp(os.path.join(folder, n + ".bmp")) for n in NAMES}

    def test_each_picture_is_8_bit_and_run_length_encoded_when_smaller(self):
        # The generator writes 8 bits, RLE8 where that is smaller than rows stored as they
        # are; every one of the project's pictures comes out smaller so.
        for name in NAMES:
            with self.subTest(name):
                path = os.path.join(self.folder, name + ".bmp")
                size, header_size, top_down, bits, compression, colours, palette = header(path)
                width, height, _ = self.pictures[name]
                self.assertEqual((header_size, bits, compression), (40, 8, 1), "8-bit RLE8, 40-byte header")
                self.assertFalse(top_down, "bottom-up")
                uncompressed = 14 + 40 + 4 * colours + (width + 3) // 4 * 4 * height
                self.assertLess(size, uncompressed)

    def test_every_colour_survives_a_6_bit_palette(self):
        for name in NAMES:
            with self.subTest(name):
                palette = header(os.path.join(self.folder, name + ".bmp"))[6]
                self.assertEqual([c for c in palette if not all(map(on_grid, c))], [])

    def masked(self, name):
        return sum(p == MASK for p in self.pictures[name][2])

    def test_sizes(self):
        # (name, width, height, exact): sprites may be smaller than their slot.
        for name, w, h, exact in [
            ("main", 640, 480, True), ("grass", 640, 480, True),
            ("blood1", 640, 480, True), ("blood2", 640, 480, True),
            ("blood3", 640, 480, True), ("suni1", 140, 100, False),
            ("suni2", 140, 100, False), ("furo", 145, 20, False),
        ]:
            with self.subTest(name):
                width, height, _ = self.pictures[name]
                if exact:
                    self.assertEqual((width, height), (w, h))
                else:
                    self.assertTrue(0 < width <= w and 0 < height <= h,
                                    f"{width}x{height} does not fit {w}x{h}")

    def test_backgrounds_are_opaque(self):
        for name in ["main", "grass"]:
            with self.subTest(name):
                self.assertEqual(self.masked(name), 0)

    def test_sprites_and_overlays_are_partly_transparent(self):
        for name in ["suni1", "suni2", "furo", "blood1", "blood2", "blood3"]:
            with self.subTest(name):
                total = len(self.pictures[name][2])
                self.assertGreater(self.masked(name), 0, "no transparent pixel")
                self.assertLess(self.masked(name), total, "no visible pixel")

    def test_no_colour_turns_transparent_at_lower_depths(self):
        for name in NAMES:
            with self.subTest(name):
                bad = [p for p in self.pictures[name][2] if becomes_mask_at_15_or_16_bits(p)]
                self.assertEqual(bad[:5], [])

    def test_creatures_differ(self):
        self.assertNotEqual(self.pictures["suni1"], self.pictures["suni2"])

    def test_splashes_grow_and_leave_the_scene_visible(self):
        opaque = [[p != MASK for p in self.pictures[n][2]] for n in ["blood1", "blood2", "blood3"]]
        counts = [sum(o) for o in opaque]
        self.assertLess(counts[0], counts[1])
        self.assertLess(counts[1], counts[2])
        covered = sum(any(c) for c in zip(*opaque))
        self.assertLess(covered, 640 * 480 * 3 // 4, "the splashes hide the scene")

    def test_splashes_are_red(self):
        for name in ["blood1", "blood2", "blood3"]:
            with self.subTest(name):
                for r, g, b in set(self.pictures[name][2]) - {MASK}:
                    self.assertTrue(r > 2 * g and r > 2 * b, f"{(r, g, b)} is not a red")


class Art(unittest.TestCase):
    """What a person sees in the pictures, and their bytes, so that art changes only on purpose."""

    # The generated files' SHA-256: a change of art is a change of these.
    SHA256 = {
        "main": "ac0cdc673e4224a6e0e5b9d6350bec2e98bd0497fb9918129f7d45500039ee64",
        "suni1": "1db0a3d502fff222ae9d4c1f14ec421feac1ab2ad6af6921487866b5423c560f",
        "suni2": "a9898fc6ca4569b3d31ca5b89bf8007c597a20f879a1c6727900530186552c37",
        "furo": "cd35916fdb6bfd0a8962a24713dd089f944cf6d19069f5e971d4e71cc130abf2",
        "grass": "247bcbbd6699f193ed4f91a385ef925d76f6242364e4c2272a24fb4ef37edb19",
        "blood1": "a41bdbf9e53779876062445e5540a3da53efa11ff075f3f9ed198c65e7d9d137",
        "blood2": "71202c717faf6b580f1095f466a22df819219d8ecb1ea9c4579102e1e8f08ce7",
        "blood3": "c2db081d8e64b7805ecc607c2cc04bbfdd8adf8520b12acaf3ff835ba71e84a5",
    }

    @classmethod
    def setUpClass(cls):
        cls.folder = os.environ["ANIM_PICTURES"]
        cls.pictures = {n: read_bmp(os.path.join(cls.folder, n + ".bmp")) for n in NAMES}

    def test_files_are_the_recorded_ones(self):
        for name in NAMES:
            with self.subTest(name), open(os.path.join(self.folder, name + ".bmp"), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), self.SHA256[name])

    def test_the_eight_pictures_differ(self):
        for i, a in enumerate(NAMES):
            for b in NAMES[i + 1:]:
                with self.subTest(a=a, b=b):
                    self.assertNotEqual(self.pictures[a], self.pictures[b])

    def test_closing_picture_is_grass_and_sky_not_the_landscape(self):
        _, _, grass = self.pictures["grass"]
        _, _, landscape = self.pictures["main"]
        green = sum(g > r and g > b for r, g, b in grass)
        sky = sum(b > r and b >= g for r, g, b in grass)
        self.assertGreater(green, len(grass) // 3, "grass green")
        self.assertGreater(sky, len(grass) // 4, "sky")
        self.assertGreater(green + sky, len(grass) * 95 // 100, "nothing but grass and sky")
        same = sum(a == b for a, b in zip(grass, landscape))
        self.assertLess(same, len(grass) // 20, "the landscape again")

    def test_each_splash_grows_where_it_was(self):
        # The largest splash of each overlay is larger than the one before's and lies over it.
        largest = []
        for name in ["blood1", "blood2", "blood3"]:
            width, _, pixels = self.pictures[name]
            largest.append(max(regions(width, pixels, lambda p: p != MASK), key=len))
        for before, after in zip(largest, largest[1:]):
            self.assertGreater(len(after), len(before) * 5 // 4)
            self.assertGreater(len(before & after), len(before) * 9 // 10)

    def test_mask_colour_surrounds_each_creature(self):
        # Above and beside each creature, one shape standing on the bottom edge, there is
        # nothing but the mask colour.
        for name in ["suni1", "suni2"]:
            with self.subTest(name):
                width, height, pixels = self.pictures[name]
                rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
                edges = rows[0] + [row[0] for row in rows] + [row[-1] for row in rows]
                self.assertEqual(set(edges), {MASK})
                self.assertEqual(len(regions(width, pixels, lambda p: p != MASK)), 1, "one creature")


class Generator(unittest.TestCase):
    def setUp(self):
        self.program = os.environ.get("ANIM_MAKE_PICTURES")
        if not self.program:
            self.skipTest("ANIM_MAKE_PICTURES names no generator")

    def run_generator(self, *args):
        return subprocess.run([self.program, *args], capture_output=True, text=True)

    def test_same_bytes_every_run(self):
        a, b = work_folder(self), work_folder(self)
        for folder in (a, b):
            result = self.run_generator(folder)
            self.assertEqual(result.returncode, 0, result.stderr)
        for name in NAMES:
            with self.subTest(name), \
                    open(os.path.join(a, name + ".bmp"), "rb") as fa, \
                    open(os.path.join(b, name + ".bmp"), "rb") as fb:
                self.assertEqual(fa.read(), fb.read())

    def test_wrong_arguments(self):
        for args in [(), ("a", "b")]:
            with self.subTest(args=args):
                result = self.run_generator(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage", result.stderr)

    # The files of each kind of run, in the order they are written.
    WRITTEN = {(): ["main.bmp", "suni1.bmp", "suni2.bmp", "furo.bmp", "blood1.bmp", "blood2.bmp", "blood3.bmp",
                    "grass.bmp"],
               ("--icons",): ["anim_48.png", "anim_64.png", "anim_128.png", "anim_256.png", "anim.ico",
                              "window_icon.h"]}

    def test_write_that_fails_part_way(self):
        """Files no larger than a limit, as on a disk that fills: the run fails naming the file it
        was writing and why, and leaves each file before it whole and nothing of that one. At 0
        the first write fails; at 1000 the first picture is cut in its first write, and the first
        icon, held whole in the buffer, only as it is closed; at 30000 the largest picture is cut
        after all the others were written."""
        for args, limit in (((), 0), ((), 1000), ((), 30000), (("--icons",), 1000)):
            with self.subTest(args=args, limit=limit):
                reference = work_folder(self)
                self.assertEqual(self.run_generator(*args, reference).returncode, 0)
                written = self.WRITTEN[args]
                self.assertEqual(sorted(os.listdir(reference)), sorted(written))
                cut = next(name for name in written if os.path.getsize(os.path.join(reference, name)) > limit)
                folder = work_folder(self)

                def limited():
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)   # a failed write, not a killed run
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                result = subprocess.run([self.program, *args, folder], capture_output=True, text=True,
                                        preexec_fn=limited)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr, f"make_pictures: cannot write {os.path.join(folder, cut)}.part "
                                                f"(File too large)\n")
                whole = written[:written.index(cut)]
                self.assertEqual(sorted(os.listdir(folder)), sorted(whole))
                for name in whole:
                    with open(os.path.join(folder, name), "rb") as a, open(os.path.join(reference, name), "rb") as b:
                        self.assertEqual(a.read(), b.read(), name)

    # As root, whom no file mode stops, a run that must meet one goes as nobody.
    AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []

    def read_only(folder):
        """A stale .part the run may not write; returns what to run the generator with."""
        part = os.path.join(folder, "main.bmp.part")
        with open(part, "w") as f:
            f.write("stale")
        os.chmod(part, 0o444)
        if Generator.AS_NOBODY:
            os.chown(folder, 65534, 65534)
            os.chown(part, 65534, 65534)
        return Generator.AS_NOBODY

    # (label, what the folder holds before the run, its message after "make_pictures: "), the
    # folder standing as {} in it.
    UNWRITABLE = [
        ("a folder that is missing", lambda folder: os.rmdir(folder),
         "cannot write {}/main.bmp.part (No such file or directory)"),
        ("a folder in the place of the .part", lambda folder: os.mkdir(os.path.join(folder, "main.bmp.part")),
         "cannot write {}/main.bmp.part (Is a directory)"),
        ("a read-only stale .part", read_only, "cannot write {}/main.bmp.part (Permission denied)"),
        ("a folder in the place of the file", lambda folder: os.mkdir(os.path.join(folder, "main.bmp")),
         "cannot rename {0}/main.bmp.part to {0}/main.bmp (Is a directory)"),
    ]

    @staticmethod
    def held(folder):
        """What the folder holds: each name, with a file's bytes."""
        if not os.path.isdir(folder):
            return None
        held = {}
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isdir(path):
                held[name] = None
            else:
                with open(path, "rb") as f:
                    held[name] = f.read()
        return held

    def test_unwritable_file_named_with_its_reason(self):
        """The run fails naming the file whose open, write or rename failed, with the reason, and
        leaves the folder as it was: no .part of its own, nothing of what stood there changed."""
        for label, make, message in self.UNWRITABLE:
            with self.subTest(label):
                folder = work_folder(self)
                user = make(folder) or []
                before = self.held(folder)
                result = subprocess.run(user + [self.program, folder], capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr, "make_pictures: " + message.format(folder) + "\n")
                self.assertEqual(self.held(folder), before)

if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        os.environ["ANIM_PICTURES"] = sys.argv.pop(1)
    unittest.main()
