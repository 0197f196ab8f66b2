"""The frames the player holds longest, from the tests' reference model.

The model composes every frame at the mode's depth; here each channel is
then cut to the bits that depth keeps, as screenshots are (screen.py), so a
frame compares byte for byte with a screenshot.
"""

import os
import sys

from screen import cut_channels

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import model  # noqa: E402  (tests/model.py, beside this folder)
from animation import PICTURES, SCENES  # noqa: E402

# The mode's depth for the bits a channel keeps.
DEPTHS = {(8, 8, 8): 32, (5, 6, 5): 16}
# The frames of the scenes held for half a second or more (the overlays and the closing picture),
# which screenshots can catch: frame number and a name for it.
LONG_FRAMES = {n: f"{s.name} {n - s.first + 1}" for s in SCENES if s.pause >= 500
               for n in range(s.first, s.last + 1)}


class Frame:
    """A 640 x 480 frame as rows of red, green and blue bytes."""

    def __init__(self, rgb):
        self.width, self.height = model.WIDTH, model.HEIGHT
        self.rgb = rgb

    def row(self, y):
        size = self.width * 3
        return self.rgb[y * size:(y + 1) * size]


def long_frames(picture_dir, bits):
    """The three overlay frames and the closing frame, as (name, Frame), in playing order."""
    pictures = model.read_pictures(picture_dir, PICTURES)
    return [(LONG_FRAMES[n], Frame(cut_channels(rgb, bits)))
            for n, rgb in enumerate(model.frames(pictures, DEPTHS[bits]), 1) if n in LONG_FRAMES]
