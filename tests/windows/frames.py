"""The frames the player holds longest, drawn here from its own pictures.

The pictures are read from their BMP files with each channel cut to the
bits the graphics mode keeps, as the library does when it converts them to
the mode's depth (and as it does to bright pink, which stays the mask); so
a frame built here compares byte for byte with a screenshot cut the same way.
"""

import array
import os
import struct

from screen import keep_masks

MASK = 0xFF00FF  # bright pink, left out by draw_sprite


def read_bmp(path):
    """Width, height and top-down rows of 0xRRGGBB of a 24- or 32-bit BMP."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP file")
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (24, 32) or compression != 0:
        raise ValueError(f"{path}: only uncompressed 24- and 32-bit BMPs are read here")
    n = bits // 8
    stride = (width * n + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + stride * (abs(height) - 1 - y if height > 0 else y)
        line = data[start:start + width * n]
        bgr0 = bytearray(width * 4)
        for k in range(3):
            bgr0[k::4] = line[k::n]
        rows.append(array.array("I", bgr0))
    return width, abs(height), rows


class Picture:
    """A rectangle of colours 0xRRGGBB."""

    def __init__(self, width, height, pixels=None):
        self.width, self.height = width, height
        self.pixels = array.array("I", pixels if pixels is not None else bytes(4 * width * height))

    @classmethod
    def from_bmp(cls, path, bits):
        width, height, rows = read_bmp(path)
        red, green, blue = keep_masks(bits)
        keep = red << 16 | green << 8 | blue
        pixels = array.array("I")
        for row in rows:
            pixels.extend([rgb & keep for rgb in row])
        return cls(width, height, pixels)

    def copy(self):
        return Picture(self.width, self.height, self.pixels)

    def row(self, y):
        """Row y as red, green and blue bytes."""
        bgr0 = self.pixels[y * self.width:(y + 1) * self.width].tobytes()
        rgb = bytearray(3 * self.width)
        for channel in range(3):
            rgb[channel::3] = bgr0[2 - channel::4]
        return bytes(rgb)

    def blit(self, src, sx, sy, dx, dy, w, h):
        """Copies a rectangle of src here, clipped to both pictures."""
        if sx < 0:
            dx, w, sx = dx - sx, w + sx, 0
        if sy < 0:
            dy, h, sy = dy - sy, h + sy, 0
        if dx < 0:
            sx, w, dx = sx - dx, w + dx, 0
        if dy < 0:
            sy, h, dy = sy - dy, h + dy, 0
        w = min(w, src.width - sx, self.width - dx)
        h = min(h, src.height - sy, self.height - dy)
        if w <= 0:
            return
        for j in range(max(h, 0)):
            s = (sy + j) * src.width + sx
            d = (dy + j) * self.width + dx
            self.pixels[d:d + w] = src.pixels[s:s + w]

    def draw_sprite(self, sprite, x, y, mask):
        """Draws the whole sprite with its top-left at (x, y), leaving out the mask value."""
        left, right = max(x, 0), min(x + sprite.width, self.width)
        if left >= right:
            return
        for j in range(max(y, 0), min(y + sprite.height, self.height)):
            s = (j - y) * sprite.width + left - x
            d = j * self.width + left
            under = self.pixels[d:d + right - left]
            over = sprite.pixels[s:s + right - left]
            self.pixels[d:d + right - left] = array.array(
                "I", [b if a == mask else a for a, b in zip(over, under)])


def long_frames(picture_dir, bits):
    """The three overlay frames and the closing frame, as (name, Picture), in playing order.

    The scenes are replayed on a back buffer: the sprite pair's last frame,
    the machine's slide to x 320, then the three splashes piled on top.
    """
    red, green, blue = keep_masks(bits)
    mask = MASK & (red << 16 | green << 8 | blue)
    pic = {name: Picture.from_bmp(os.path.join(picture_dir, name + ".bmp"), bits)
           for name in ("main", "suni1", "suni2", "furo", "grass",
                        "blood1", "blood2", "blood3")}
    scr = Picture(640, 480)
    scr.blit(pic["main"], 0, 0, 0, 0, 640, 480)
    scr.blit(pic["main"], 0, 380, 0, 380, 640, 100)
    scr.draw_sprite(pic["suni2"], 0, 380, mask)
    scr.draw_sprite(pic["suni1"], 500, 380, mask)
    for x in range(490, 319, -5):
        scr.blit(pic["main"], x, 230, x, 230, 150, 20)
        scr.draw_sprite(pic["furo"], x, 230, mask)

    frames = []
    for name in ("blood1", "blood2", "blood3"):
        scr.draw_sprite(pic[name], 0, 0, mask)
        frames.append((name + " frame", scr.copy()))
    closing = Picture(640, 480)
    closing.blit(pic["grass"], 0, 0, 0, 0, 640, 480)
    frames.append(("closing frame", closing))
    return frames
