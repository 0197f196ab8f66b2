"""Every frame of complete runs, against the model, at each colour depth the player serves.

One class per depth, so that CTest can run them side by side. Each plays the
project's pictures and every generated picture set with both programs.
"""

import os
import unittest

import bmp
import picture_sets
from animation import FRAMES, PICTURES
from harness import PICTURES_DIR, PROGRAMS, Xvfb, make_workdir, run_player, work_folder
from model_check import Expected, check_run

# Colour depth: (depth of the Xvfb server, desktop depth answered by the capture layer).
# Xvfb cannot make a 24-bit desktop; a 24-bit server reports 32, so 24 is answered.
DEPTHS = {15: (15, None), 16: (16, None), 24: (24, 24), 32: (24, None)}


class FramesAtDepth:
    depth = None

    @classmethod
    def setUpClass(cls):
        server_depth, cls.answered = DEPTHS[cls.depth]
        cls.x = cls.enterClassContext(Xvfb(server_depth))

    def play_and_check(self, label, work):
        expected = Expected(work, self.depth)
        for program in PROGRAMS:
            with self.subTest(pictures=label, program=program):
                def play(frames_dir=None):
                    return run_player(program, self.x.display, work, desktop_depth=self.answered,
                                      frames_dir=frames_dir)
                check_run(self, play(), expected, play, f"{label}, {program}, {self.depth} bits")

    def test_project_pictures(self):
        self.play_and_check("project pictures", make_workdir(self, PICTURES_DIR))

    def test_project_pictures_paletted_and_at_24_bits(self):
        # The generator writes paletted files whose colours survive the library's 6-bit
        # palette: the same pixels stored at 24 bits show the very same frames.
        paletted = make_workdir(self, PICTURES_DIR)
        true_colour = work_folder(self, "anim-24-bit-")
        for name in PICTURES:
            picture = bmp.read(os.path.join(paletted, name))
            self.assertTrue(picture.paletted, name)
            bmp.write(os.path.join(true_colour, name), picture, bits=24)
        for program in PROGRAMS:
            with self.subTest(program=program):
                runs = [run_player(program, self.x.display, work, desktop_depth=self.answered)
                        for work in (paletted, true_colour)]
                self.assertEqual([(r.status, len(r.frames)) for r in runs], [(0, FRAMES)] * 2)
                self.assertEqual(runs[1].frame_crcs, runs[0].frame_crcs)

    def test_picture_sets(self):
        for label, make in picture_sets.SETS.items():
            work = work_folder(self, "anim-set-")
            picture_sets.write_set(make(), work)
            self.play_and_check(label, work)


class At15Bits(FramesAtDepth, unittest.TestCase):
    depth = 15


class At16Bits(FramesAtDepth, unittest.TestCase):
    depth = 16


class At24Bits(FramesAtDepth, unittest.TestCase):
    depth = 24


class At32Bits(FramesAtDepth, unittest.TestCase):
    depth = 32


if __name__ == "__main__":
    unittest.main()
