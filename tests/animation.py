"""The animation's facts, written once for the tests, the tools and the bench.

The pictures the player loads, in the order it loads them, and its scenes:
each with its number of frames and the pause after every one of them. The
frame count, the pauses of a complete run and where each scene begins are
derived from these. (The player itself, src/main.cpp, keeps its own constants.)
"""

from dataclasses import dataclass

PICTURES = ("main.bmp", "suni1.bmp", "suni2.bmp", "furo.bmp",
            "grass.bmp", "blood1.bmp", "blood2.bmp", "blood3.bmp")


@dataclass(frozen=True)
class Scene:
    name: str
    frames: int
    pause: int      # milliseconds after each of its frames
    first: int = 0  # its first frame, counted from 1 over the run

    @property
    def last(self):
        return self.first + self.frames - 1

    @property
    def middle(self):
        return self.first + (self.frames - 1) // 2

    def __contains__(self, number):
        return self.first <= number <= self.last


def _scenes(table):
    out, first = [], 1
    for name, frames, pause in table:
        out.append(Scene(name, frames, pause, first))
        first += frames
    return tuple(out)


SCENES = _scenes([
    ("sprite pair", 52, 50),        # the two creatures swap places, 26 times each way
    ("moving sprite", 35, 50),      # the machine slides from x 490 to 320, 5 at a time
    ("overlays", 3, 500),           # the three splashes pile up
    ("closing picture", 1, 5000),
])
FRAMES = sum(s.frames for s in SCENES)
# The pause after each frame of a complete run.
RUN_PAUSES = [s.pause for s in SCENES for _ in range(s.frames)]


def scene_of(number):
    """The scene that shows frame `number` (counted from 1), or None past the end."""
    return next((s for s in SCENES if number in s), None)
