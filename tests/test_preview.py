"""The preview command: an animated GIF with the run's timings and a storyboard PNG."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import BUILD_DIR, RUN_PAUSES

PREVIEW = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools", "preview.py")
IDENTIFY = "/usr/bin/identify"   # Debian's ImageMagick


@unittest.skipUnless(os.path.exists(IDENTIFY), "ImageMagick is not installed")
class Preview(unittest.TestCase):
    def test_gif_and_storyboard(self):
        out = tempfile.mkdtemp(prefix="anim-preview-")
        subprocess.run([sys.executable, PREVIEW, "--build", BUILD_DIR, "--out", out],
                       check=True, stdout=subprocess.DEVNULL)

        gif = subprocess.run([IDENTIFY, "-format", "%m %W %H %T\n", os.path.join(out, "anim.gif")],
                             capture_output=True, text=True, check=True).stdout.split("\n")[:-1]
        self.assertEqual(len(gif), 91)
        for line in gif:
            self.assertEqual(line.split()[:3], ["GIF", "640", "480"])
        # Hundredths of a second: each frame is held for the pause after it.
        self.assertEqual([int(line.split()[3]) for line in gif], [ms // 10 for ms in RUN_PAUSES])

        board = subprocess.run([IDENTIFY, "-format", "%m %w", os.path.join(out, "storyboard.png")],
                               capture_output=True, text=True, check=True).stdout
        self.assertEqual(board, "PNG 996")   # three tiles of 320 + 2 * 6 in a row
        shutil.rmtree(out)


if __name__ == "__main__":
    unittest.main()
