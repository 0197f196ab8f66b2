"""How the player is started: from where and with what."""

import os
import shutil
import tempfile
import unittest

import picture_sets
from harness import PICTURES_DIR, Xvfb, make_workdir, program_path, run_player
from model_check import Expected, check_run


class Start(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb(24).__enter__()
        cls.work = tempfile.mkdtemp(prefix="anim-start-")
        picture_sets.write_set(picture_sets.standard(), cls.work)
        cls.expected = Expected(cls.work, 32)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.work)

    def test_pictures_come_from_the_working_folder(self):
        # A copy of the program beside other pictures, started from a folder that holds the set.
        elsewhere = make_workdir(PICTURES_DIR)
        shutil.copy(program_path("anim_windowed"), elsewhere)
        program = os.path.join(elsewhere, "anim_windowed")

        def play(frames_dir=None):
            return run_player(program, self.x.display, self.work, frames_dir=frames_dir)
        check_run(self, play(), self.expected, play, "started from another folder")
        shutil.rmtree(elsewhere)

    def test_arguments_change_nothing(self):
        for args in (["--help"], ["-f", "main.bmp", "grass.bmp"], ["", "640", "480", "32"]):
            with self.subTest(args=args):
                def play(frames_dir=None):
                    return run_player("anim_windowed", self.x.display, self.work, args=args,
                                      frames_dir=frames_dir)
                check_run(self, play(), self.expected, play, "with arguments " + " ".join(args))


if __name__ == "__main__":
    unittest.main()
