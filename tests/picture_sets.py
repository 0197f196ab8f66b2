"""Picture sets that the tests make for themselves, each showing one behaviour of the scenes.

Every picture is seeded noise, so that a pixel out of place shows. Sprites
are speckled and bordered with mask pink (255, 0, 255); overlays keep a few
discs of noise and are pink elsewhere. A set maps each of the eight file
names to (picture, bits per pixel).
"""

import os
import random

import bmp

PINK = (255, 0, 255)


def noise(width, height, seed, colours=None):
    """Random pixels, or random picks from a list of colours."""
    rnd = random.Random(seed)
    if colours is None:
        rgb = bytearray(rnd.randbytes(width * height * 3))
    else:
        table = [bytes(c) for c in colours]
        rgb = bytearray(b"".join(rnd.choices(table, k=width * height)))
    return bmp.Picture(width, height, rgb)


def fill(picture, x, y, w, h, colour):
    """One colour over a rectangle, clipped to the picture."""
    x0, x1 = max(0, x), min(picture.width, x + w)
    for row in range(max(0, y), min(picture.height, y + h)):
        if x0 < x1:
            i = (row * picture.width + x0) * 3
            picture.rgb[i:(row * picture.width + x1) * 3] = bytes(colour) * (x1 - x0)
    return picture


def keep_discs(picture, discs):
    """Everything outside the discs (cx, cy, r) becomes mask pink."""
    w = picture.width
    for y in range(picture.height):
        row = bytearray(bytes(PINK) * w)
        for cx, cy, r in discs:
            dy = y - cy
            if dy * dy <= r * r:
                half = int((r * r - dy * dy) ** 0.5)
                first, end = max(0, cx - half) * 3, min(w, cx + half + 1) * 3
                if first < end:
                    row[first:end] = picture.rgb[y * w * 3 + first:y * w * 3 + end]
        picture.rgb[y * w * 3:(y + 1) * w * 3] = row
    return picture


# Noise kept to one half of each channel's range gives each picture a tint
# of its own: red, green, blue or grey, bright or dark.
LOW = bytes(v >> 1 for v in range(256))
HIGH = bytes(128 | v >> 1 for v in range(256))


def tint(picture, tables):
    for c, table in enumerate(tables):
        picture.rgb[c::3] = picture.rgb[c::3].translate(table)
    return picture


RED, GREEN, BLUE = (HIGH, LOW, LOW), (LOW, HIGH, LOW), (LOW, LOW, HIGH)
DARK, LIGHT = (LOW, LOW, LOW), (HIGH, HIGH, HIGH)


def sprite(width, height, seed, colours=None, tables=RED):
    """Noise with a pink border, pink holes and pink specks, so both drawing and masking show."""
    p = noise(width, height, seed, colours)
    if colours is None:
        tint(p, tables)
    for i in random.Random(seed).sample(range(width * height), width * height // 8):
        p.rgb[i * 3:i * 3 + 3] = bytes(PINK)
    fill(p, 0, 0, width, 2, PINK)
    fill(p, 0, 0, 3, height, PINK)
    for n in range(1, 4):
        fill(p, width * n // 4, height // 3, max(1, width // 12), max(1, height // 3), PINK)
    return p


def overlay(width, height, seed, discs, colours=None, tables=DARK):
    p = noise(width, height, seed, colours)
    if colours is None:
        tint(p, tables)
    return keep_discs(p, discs)


def standard():
    """Every picture at the size the scenes are made for, 24-bit."""
    return {
        "main.bmp": (noise(640, 480, 1), 24),
        "suni1.bmp": (sprite(100, 80, 2), 24),
        "suni2.bmp": (sprite(120, 90, 3, tables=GREEN), 24),
        "furo.bmp": (sprite(140, 20, 4, tables=BLUE), 24),
        "grass.bmp": (noise(640, 480, 5), 24),
        "blood1.bmp": (overlay(640, 480, 6, [(100, 100, 80), (400, 300, 120)], tables=RED), 24),
        "blood2.bmp": (overlay(640, 480, 7, [(150, 130, 70), (560, 420, 90), (330, 240, 40)]), 24),
        "blood3.bmp": (overlay(640, 480, 8, [(600, 40, 60), (60, 440, 70)], tables=LIGHT), 24),
    }


def small_background():
    """Black shows beyond the background; sprite pixels there are never erased."""
    s = standard()
    s["main.bmp"] = (noise(600, 400, 11), 24)
    return s


def wide_furo():
    """A moving sprite wider than 150 and taller than 20: its trail stays."""
    s = standard()
    s["furo.bmp"] = (sprite(170, 26, 12, tables=BLUE), 24)
    return s


def tall_furo():
    """A moving sprite taller than 150: its trail reaches over the sprite pair."""
    s = standard()
    s["furo.bmp"] = (sprite(60, 170, 13, tables=BLUE), 24)
    return s


def large_sprites():
    """Sprites beyond the strip and the screen, overlapping; a background larger than the screen."""
    s = standard()
    s["main.bmp"] = (noise(700, 500, 14), 24)
    s["suni1.bmp"] = (sprite(700, 130, 15), 24)
    s["suni2.bmp"] = (sprite(200, 120, 16, tables=GREEN), 24)
    return s


def overlays():
    """Overlays larger than, smaller than and entirely of the mask colour; a larger closing picture."""
    s = standard()
    s["blood1.bmp"] = (overlay(700, 520, 17, [(350, 260, 300), (660, 500, 60)], tables=RED), 24)
    s["blood2.bmp"] = (overlay(300, 200, 18, [(150, 100, 90), (290, 190, 30)]), 24)
    s["blood3.bmp"] = (overlay(640, 480, 19, []), 24)
    s["grass.bmp"] = (noise(800, 600, 20), 24)
    return s


def small_closing():
    """A closing picture smaller than the screen, holding mask pink that shows as pink."""
    s = standard()
    grass = noise(400, 300, 21)
    for n in range(0, 400, 40):
        fill(grass, n, 0, 10, 300, PINK)
    s["grass.bmp"] = (grass, 24)
    return s


# Near-pink colours and the depths at which a 24-bit file's pixel becomes the
# mask colour: (250, 3, 252), (255, 0, 254) and (254, 1, 254) at 15 and 16
# bits, (250, 5, 252) and (255, 7, 255) at 15 only, (247, 0, 255) never. In a
# paletted file, whose entries keep 6 bits, (255, 0, 254) and (254, 1, 254) are
# the mask colour at every depth.
NEAR_PINK = [(250, 3, 252), (250, 5, 252), (255, 0, 254), (254, 1, 254), (247, 0, 255), (255, 7, 255)]


def palette(size, seed):
    """Pink, the near-pink colours and random ones."""
    rnd = random.Random(seed)
    colours = [PINK] + NEAR_PINK
    while len(colours) < size:
        colours.append(tuple(rnd.randbytes(3)))
    return colours[:size]


def paletted():
    """1-, 4-, 8- and 32-bit files beside 24-bit ones, with odd widths."""
    return {
        "main.bmp": (noise(640, 480, 31, palette(256, 31)[1:]), 8),
        "suni1.bmp": (sprite(101, 80, 32, [(10, 200, 30)]), 1),
        "suni2.bmp": (sprite(97, 90, 33, palette(16, 33)[1:]), 4),
        "furo.bmp": (sprite(143, 20, 34, palette(256, 34)[1:]), 8),
        "grass.bmp": (noise(640, 480, 35), 32),
        "blood1.bmp": (overlay(640, 480, 36, [(100, 100, 80), (400, 300, 120)], palette(256, 36)[1:]), 8),
        "blood2.bmp": (overlay(639, 479, 37, [(150, 130, 70), (560, 420, 90)]), 32),
        "blood3.bmp": (overlay(640, 480, 38, [(600, 40, 60), (60, 440, 70)], palette(16, 38)[1:]), 4),
    }


def near_pink():
    """Colours that are the mask colour only once converted to 15 or 16 bits.

    Across the background and the closing picture they lie in rows, where
    they are shown; in the sprites and overlays in columns, over other colours.
    """
    s = standard()
    for name, (picture, _) in s.items():
        across = name in ("main.bmp", "grass.bmp")
        length = picture.height if across else picture.width
        step = max(2, length // (len(NEAR_PINK) + 1))
        for n, colour in enumerate(NEAR_PINK):
            at = step * n + step // 2
            if across:
                fill(picture, picture.width // 8, at, picture.width * 3 // 4, step // 2, colour)
            else:
                fill(picture, at, 0, step // 2, picture.height, colour)
    return s


SETS = {
    "standard": standard,
    "small background": small_background,
    "wide furo": wide_furo,
    "tall furo": tall_furo,
    "large sprites": large_sprites,
    "overlays": overlays,
    "small closing picture": small_closing,
    "paletted": paletted,
    "near pink": near_pink,
}


def write_set(pictures, folder):
    """Writes the set's files into the folder."""
    os.makedirs(folder, exist_ok=True)
    for name, (picture, bits) in pictures.items():
        bmp.write(os.path.join(folder, name), picture, bits)
