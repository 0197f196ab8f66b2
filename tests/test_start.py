"""How the player is started: from where and with what."""

import os
import shutil
import unittest

import picture_sets
from animation import RUN_PAUSES
from harness import PICTURES_DIR, Xvfb, make_workdir, program_path, run_player, work_folder
from model_check import Expected, check_run


class Start(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = cls.enterClassContext(Xvfb(24))
        cls.work = work_folder(cls, "anim-start-")
        picture_sets.write_set(picture_sets.standard(), cls.work)
        cls.expected = Expected(cls.work, 32)

    def test_pictures_come_from_the_working_folder(self):
        # A copy of the program beside other pictures, started from a folder that holds the set.
        elsewhere = make_workdir(self, PICTURES_DIR)
        shutil.copy(program_path("anim_windowed"), elsewhere)
        program = os.path.join(elsewhere, "anim_windowed")

        def play(frames_dir=None):
            return run_player(program, self.x.display, self.work, frames_dir=frames_dir)
        check_run(self, play(), self.expected, play, "started from another folder")

    def test_arguments_change_nothing(self):
        """Whatever it is given, a run shows the model's frames with the usual pauses."""
        for args in (["--help"], ["-f", "main.bmp", "grass.bmp"], ["", "640", "480", "32"],
                     ["--help", "-f", "main.bmp", ""]):
            with self.subTest(args=args):
                def play(frames_dir=None):
                    return run_player("anim_windowed", self.x.display, self.work, args=args,
                                      frames_dir=frames_dir)
                run = play()
                check_run(self, run, self.expected, play, "with arguments " + " ".join(args))
                self.assertEqual(run.pauses, RUN_PAUSES)


if __name__ == "__main__":
    unittest.main()
