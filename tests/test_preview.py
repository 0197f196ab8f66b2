"""The preview command: an animated GIF with the run's timings and a storyboard PNG."""

import os
import subprocess
import sys
import unittest

from animation import FRAMES, RUN_PAUSES
from harness import BUILD_DIR, ROOT, work_folder

PREVIEW = os.path.join(ROOT, "tools", "preview.py")
IDENTIFY = "/usr/bin/identify"   # Debian's ImageMagick


@unittest.skipUnless(os.path.exists(IDENTIFY), "ImageMagick is not installed")
class Preview(unittest.TestCase):
    def test_gif_and_storyboard(self):
        out = work_folder(self, "anim-preview-")
        subprocess.run([sys.executable, PREVIEW, "--out", out], env=dict(os.environ, ANIM_BUILD_DIR=BUILD_DIR),
                       check=True, stdout=subprocess.DEVNULL)

        gif = subprocess.run([IDENTIFY, "-format", "%m %W %H %T\n", os.path.join(out, "anim.gif")],
                             capture_output=True, text=True, check=True).stdout.split("\n")[:-1]
        self.assertEqual(len(gif), FRAMES)
        for line in gif:
            self.assertEqual(line.split()[:3], ["GIF", "640", "480"])
        # Hundredths of a second: each frame is held for the pause after it.
        self.assertEqual([int(line.split()[3]) for line in gif], [ms // 10 for ms in RUN_PAUSES])

        board = subprocess.run([IDENTIFY, "-format", "%m %w", os.path.join(out, "storyboard.png")],
                               capture_output=True, text=True, check=True).stdout
        self.assertEqual(board, "PNG 996")   # three tiles of 320 + 2 * 6 in a row


if __name__ == "__main__":
    unittest.main()
