"""The tests' own BMP files, read by the model's reader and by ImageMagick.

Full runs check the reader against the library for the files the player
loads; here ImageMagick reads each file back, the top-down ones too.
"""

import os
import subprocess
import unittest

import bmp
import picture_sets
from harness import work_folder

CONVERT = "/usr/bin/convert"   # Debian's ImageMagick


class Files(unittest.TestCase):
    def test_every_kind_of_file(self):
        colours = [picture_sets.PINK, (1, 2, 3), (250, 3, 252), (0, 128, 255),
                   (255, 255, 255), (0, 0, 0), (17, 34, 51), (200, 100, 50)]
        folder = work_folder(self, "anim-bmp-")
        # Odd widths, so that every row needs padding at every depth.
        for bits, count in ((1, 2), (4, 8), (8, 8), (24, None), (32, None)):
            for top_down in (False, True):
                with self.subTest(bits=bits, top_down=top_down):
                    width = 13 if count else 11
                    picture = picture_sets.noise(width, 7, bits, colours[:count] if count else None)
                    path = os.path.join(folder, f"{bits}-{top_down}.bmp")
                    bmp.write(path, picture, bits, top_down=top_down)
                    back = bmp.read(path)
                    self.assertEqual((back.width, back.height, back.rgb), (width, 7, picture.rgb))
                    self.assertEqual(back.paletted, bits <= 8)
                    if os.path.exists(CONVERT):
                        rgb = subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"],
                                             capture_output=True, check=True).stdout
                        self.assertEqual(rgb, picture.rgb, "as ImageMagick reads it")


if __name__ == "__main__":
    unittest.main()
