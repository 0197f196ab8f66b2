"""The icon files as make_pictures writes them, read back with real decoders.

Debian's ImageMagick decodes the PNG files and the Windows icon, and libXpm,
through which the library reads the window's XPM icon, decodes that. What
they give is compared with the pixels that window_icon.h holds for the X
window (written by other code than the PNG files), with one another, and
with the pixels recorded here, so that a change of the icon is a deliberate
one.
"""

import ctypes
import ctypes.util
import functools
import hashlib
import os
import re
import subprocess
import unittest

from harness import BUILD_DIR, work_folder

ICONS_DIR = os.path.join(BUILD_DIR, "icons")
SIZES = (48, 64, 128, 256)
CONVERT = "/usr/bin/convert"     # Debian's ImageMagick
IDENTIFY = "/usr/bin/identify"


def decode(path):
    """The RGBA bytes of a picture as ImageMagick decodes it; a warning counts as a failure."""
    result = subprocess.run([CONVERT, "-regard-warnings", path, "rgba:-"], capture_output=True)
    if result.returncode != 0:
        raise AssertionError(f"ImageMagick cannot decode {path}: {result.stderr.decode(errors='replace')}")
    return result.stdout


@functools.cache
def png_pixels(size):
    """The RGBA bytes of anim_<size>.png, decoded."""
    return decode(os.path.join(ICONS_DIR, f"anim_{size}.png"))


def window_icon_source():
    with open(os.path.join(ICONS_DIR, "window_icon.h")) as f:
        return f.read()


def window_icon_rgba(source, size):
    """The RGBA bytes of the icon at size as window_icon.h holds it, ARGB words, for _NET_WM_ICON."""
    body = re.search(rf"anim_icon_{size}\[{size} \* {size}\] = \{{(.*?)\}};", source, re.S).group(1)
    out = bytearray()
    for word in (int(w, 16) for w in re.findall(r"0x([0-9a-f]{8})", body)):
        out += bytes((word >> 16 & 255, word >> 8 & 255, word & 255, word >> 24))
    return bytes(out)


def xpm_lines(source):
    """The lines of the XPM image in window_icon.h, as the library is given them."""
    body = re.search(r"anim_icon_xpm\[\] = \{(.*?)\};", source, re.S).group(1)
    return re.findall(r'"([^"]*)"', body)


class XpmColor(ctypes.Structure):
    _fields_ = [(name, ctypes.c_char_p) for name in
                ("string", "symbolic", "m_color", "g4_color", "g_color", "c_color")]


class XpmImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_uint), ("height", ctypes.c_uint), ("cpp", ctypes.c_uint),
                ("ncolors", ctypes.c_uint), ("colorTable", ctypes.POINTER(XpmColor)),
                ("data", ctypes.POINTER(ctypes.c_uint))]


def read_xpm(path):
    """(width, height, colours, pixels) of an XPM file as libXpm reads it: each pixel its
    colour, "None" or "#rrggbb" as written. Fails with libXpm's status when it refuses the file."""
    xpm = ctypes.CDLL(ctypes.util.find_library("Xpm") or "libXpm.so.4")
    image = XpmImage()
    status = xpm.XpmReadFileToXpmImage(path.encode(), ctypes.byref(image), None)
    if status != 0:    # XpmSuccess; below it errors, above it a colour it could not parse
        raise AssertionError(f"libXpm refuses the window's icon: status {status}")
    try:
        colours = [image.colorTable[i].c_color.decode() for i in range(image.ncolors)]
        pixels = [colours[image.data[i]] for i in range(image.width * image.height)]
        return image.width, image.height, colours, pixels
    finally:
        xpm.XpmFreeXpmImage(ctypes.byref(image))


def first_difference(got, expected, size):
    """Where two RGBA images of size x size first differ, and both pixels there; None if nowhere."""
    for i in range(0, min(len(got), len(expected)), 4):
        if got[i:i + 4] != expected[i:i + 4]:
            return {"x": i // 4 % size, "y": i // 4 // size, "got": tuple(got[i:i + 4]),
                    "expected": tuple(expected[i:i + 4])}
    return None if len(got) == len(expected) else {"lengths": (len(got), len(expected))}


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b))


class Icon(unittest.TestCase):
    # SHA-256 of each size's RGBA pixels, rows from the top, as decoded: a change of the
    # icon is a change of these (the PNG files' own bytes vary with zlib's version).
    PIXELS_SHA256 = {
        48: "9d224916417e57add25648abc9590bce1b793fa91ace6045d480b827ab4c2965",
        64: "4143f27f41cea50f7af586196ca03034c7cecdf130c3b8966796327d0cc61a57",
        128: "fc846160d2c00348d089a98bdaf3ae137fc0ebceaeeff49562e7b3b919ebebb8",
        256: "d4f0614fea62ead8d355a7d0a9d442c24bc3a7583ccd760402bf17baeb942a8c",
    }

    @classmethod
    def setUpClass(cls):
        cls.source = window_icon_source()

    def test_png_files_decode_to_the_recorded_pixels(self):
        for size in SIZES:
            with self.subTest(size=size):
                self.assertEqual(len(png_pixels(size)), size * size * 4)
                self.assertEqual(hashlib.sha256(png_pixels(size)).hexdigest(), self.PIXELS_SHA256[size])

    def test_window_icon_holds_the_png_pixels(self):
        for size in (48, 64):
            with self.subTest(size=size):
                self.assertIsNone(first_difference(window_icon_rgba(self.source, size), png_pixels(size), size))

    def test_windows_icon_decodes_to_the_png_pixels(self):
        path = os.path.join(ICONS_DIR, "anim.ico")
        listed = subprocess.run([IDENTIFY, "-format", "%w %h\n", path], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.split("\n")[:-1], [f"{size} {size}" for size in SIZES])
        for i, size in enumerate(SIZES):
            with self.subTest(size=size):
                self.assertIsNone(first_difference(decode(f"{path}[{i}]"), png_pixels(size), size))

    def test_xpm_image_is_the_48_px_icon_in_a_few_colours(self):
        """Clear where the icon is less than half opaque, elsewhere the nearest of at most
        24 of the icon's own colours."""
        path = os.path.join(work_folder(self, "anim-icon-"), "anim.xpm")
        with open(path, "w") as f:
            f.write("/* XPM */\nstatic char *anim_icon[] = {\n")
            f.write(",\n".join(f'"{line}"' for line in xpm_lines(self.source)) + "\n};\n")
        width, height, colours, pixels = read_xpm(path)
        self.assertEqual((width, height), (48, 48))
        self.assertEqual(colours[0], "None")
        palette = [tuple(bytes.fromhex(c[1:])) for c in colours[1:]]
        self.assertLessEqual(len(palette), 24)
        self.assertEqual(len(set(palette)), len(palette), "a colour twice")

        icon = png_pixels(48)
        rgb = [tuple(icon[i:i + 3]) for i in range(0, len(icon), 4)]
        opaque = [icon[i + 3] >= 128 for i in range(0, len(icon), 4)]
        self.assertEqual(set(palette) - {p for p, o in zip(rgb, opaque) if o}, set(), "not the icon's colours")
        wrong = []
        for i, pixel in enumerate(pixels):
            if not opaque[i]:
                if pixel != "None":
                    wrong.append((i % 48, i // 48, "clear", pixel))
                continue
            shown = tuple(bytes.fromhex(pixel[1:])) if pixel != "None" else None
            nearest = min(distance(rgb[i], p) for p in palette)
            if shown is None or distance(rgb[i], shown) != nearest:
                wrong.append((i % 48, i // 48, rgb[i], pixel))
        self.assertEqual(wrong[:5], [])


if __name__ == "__main__":
    unittest.main()
