"""A reference model of the animation: every frame, composed from the pictures alone.

It knows the scenes and the library's drawing rules, not the player's code:
pictures are converted to the mode's colour depth as the library converts
them, the back buffer starts black, a copy is clipped to both pictures, a
masked draw leaves out the mask colour after conversion. Pixels are kept as
the 8-bit RGB that the library reads back at that depth, the form in which
the capture layer hashes the frames.
"""

import re
import zlib

import bmp
from animation import SCENES

WIDTH, HEIGHT = 640, 480


def _widen(bits):
    """Channel values after storing in `bits` bits (5 or 6) and reading back to 8.

    The library keeps the top bits and reads back by repeating them
    downwards (its _rgb_scale_5 and _rgb_scale_6).
    """
    return bytes((v >> (8 - bits) << (8 - bits)) | (v >> (8 - bits) >> (2 * bits - 8)) for v in range(256))


IDENTITY = bytes(range(256))
# Red, green and blue as each depth stores them.
CHANNELS = {
    15: (_widen(5), _widen(5), _widen(5)),
    16: (_widen(5), _widen(6), _widen(5)),
    24: (IDENTITY, IDENTITY, IDENTITY),
    32: (IDENTITY, IDENTITY, IDENTITY),
}
# A paletted file's colours go through the library's 6-bit palette first.
PALETTE_6BIT = _widen(6)


class Layer:
    """One picture at the mode's depth, with its opaque runs for masked drawing."""

    def __init__(self, picture, depth):
        rgb = bytes(picture.rgb)
        if picture.paletted:
            rgb = rgb.translate(PALETTE_6BIT)
        out = bytearray(len(rgb))
        for c, table in enumerate(CHANNELS[depth]):
            out[c::3] = rgb[c::3].translate(table)
        self.w, self.h = picture.width, picture.height
        self.rgb = bytes(out)
        self._runs = None

    def runs(self, y):
        """(first, end) column ranges of row y that are not the mask colour.

        Converted to any depth, the mask colour reads back as (255, 0, 255),
        and no other colour does.
        """
        if self._runs is None:
            # One byte per pixel, 1 where all three channels say mask.
            flags = (int.from_bytes(self.rgb[0::3].translate(_IS_255), "big")
                     & int.from_bytes(self.rgb[1::3].translate(_IS_0), "big")
                     & int.from_bytes(self.rgb[2::3].translate(_IS_255), "big")).to_bytes(self.w * self.h, "big")
            self._runs = []
            for row in range(self.h):
                line = flags[row * self.w:(row + 1) * self.w]
                self._runs.append([(m.start(), m.end()) for m in re.finditer(rb"[^\x01]+", line)])
        return self._runs[y]

    def crc(self):
        return zlib.crc32(self.rgb)


_IS_255 = bytes(1 if v == 255 else 0 for v in range(256))
_IS_0 = bytes(1 if v == 0 else 0 for v in range(256))


class Screen:
    """The 640 x 480 back buffer, starting black."""

    def __init__(self):
        self.rgb = bytearray(WIDTH * HEIGHT * 3)

    def blit(self, src, sx, sy, dx, dy, w, h):
        """A plain copy, clipped to the source picture and to the buffer."""
        if sx < 0:
            w, dx, sx = w + sx, dx - sx, 0
        if sy < 0:
            h, dy, sy = h + sy, dy - sy, 0
        w = min(w, src.w - sx)
        h = min(h, src.h - sy)
        if dx < 0:
            w, sx, dx = w + dx, sx - dx, 0
        if dy < 0:
            h, sy, dy = h + dy, sy - dy, 0
        w = min(w, WIDTH - dx)
        h = min(h, HEIGHT - dy)
        if w <= 0 or h <= 0:
            return
        for n in range(h):
            s = ((sy + n) * src.w + sx) * 3
            d = ((dy + n) * WIDTH + dx) * 3
            self.rgb[d:d + w * 3] = src.rgb[s:s + w * 3]

    def draw_sprite(self, sprite, x, y):
        """The whole sprite at (x, y), leaving out its mask-colour pixels, clipped to the buffer."""
        left, right = max(0, -x), min(sprite.w, WIDTH - x)
        for n in range(max(0, -y), min(sprite.h, HEIGHT - y)):
            s_row = (y + n) * WIDTH
            for first, end in sprite.runs(n):
                first, end = max(first, left), min(end, right)
                if first < end:
                    s = (n * sprite.w + first) * 3
                    d = (s_row + x + first) * 3
                    self.rgb[d:d + (end - first) * 3] = sprite.rgb[s:s + (end - first) * 3]


def layers(pictures, depth):
    """The eight pictures, by file name, at the given depth."""
    return {name: Layer(picture, depth) for name, picture in pictures.items()}


def frames(pictures, depth):
    """Yields the buffer as each frame of the run is presented (the same bytearray, changed in place)."""
    p = layers(pictures, depth)
    main, suni1, suni2, furo = p["main.bmp"], p["suni1.bmp"], p["suni2.bmp"], p["furo.bmp"]
    scr = Screen()
    sprite_pair, moving_sprite, _, _ = SCENES

    # The sprite pair: the background once, then the bottom strip before every pose.
    scr.blit(main, 0, 0, 0, 0, WIDTH, HEIGHT)
    for _ in range(sprite_pair.frames // 2):
        for left, right in ((suni1, suni2), (suni2, suni1)):
            scr.blit(main, 0, 380, 0, 380, 640, 100)
            scr.draw_sprite(left, 0, 380)
            scr.draw_sprite(right, 500, 380)
            yield scr.rgb

    # The moving sprite: only its patch is restored, at its new place.
    for x in range(490, 490 - 5 * moving_sprite.frames, -5):
        scr.blit(main, x, 230, x, 230, 150, 20)
        scr.draw_sprite(furo, x, 230)
        yield scr.rgb

    # The overlays pile up.
    for name in ("blood1.bmp", "blood2.bmp", "blood3.bmp"):
        scr.draw_sprite(p[name], 0, 0)
        yield scr.rgb

    # The closing picture is copied, mask colour and all.
    scr.blit(p["grass.bmp"], 0, 0, 0, 0, WIDTH, HEIGHT)
    yield scr.rgb


def frame_crcs(pictures, depth):
    return ["%08x" % zlib.crc32(rgb) for rgb in frames(pictures, depth)]


def frame(pictures, depth, number):
    """The pixels of one frame, counted from 1."""
    for n, rgb in enumerate(frames(pictures, depth), 1):
        if n == number:
            return bytes(rgb)
    raise IndexError(number)


def read_pictures(folder, names):
    return {name: bmp.read(f"{folder}/{name}") for name in names}
