"""A private Xvfb server (the tests' own, tests/harness.py), screenshots of its whole
screen, and a window manager on it, as a user's desktop has.

A screenshot is a copy of the server's frame buffer, which it keeps in a file
(Xvfb -fbdir): taking one starts no program, so screenshots follow each
other closely even on a loaded machine, and a frame shown for half a second
is not missed between two.  It is kept as rows of red, green and blue bytes,
each channel cut to the bits a graphics mode keeps (5, 6 and 5 in a 16-bit
mode), so that it compares byte for byte with frames drawn in that mode.
"""

import mmap
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import harness  # noqa: E402  (tests/harness.py, beside this folder)


class Screen(harness.Xvfb):
    """An Xvfb server whose whole screen can be captured; with window_manager, openbox
    runs on it from entering to leaving, and gives each new window the focus."""

    def __init__(self, depth=24, width=1024, height=768, window_manager=False):
        self.folder = tempfile.mkdtemp(prefix="anim-screen-")
        super().__init__(depth, width, height, frame_buffer_dir=self.folder)
        self.window_manager = window_manager
        self.wm = None
        self.dump = None

    def __enter__(self):
        try:
            super().__enter__()
        except BaseException:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise
        try:
            with open(os.path.join(self.folder, "Xvfb_screen0"), "rb") as f:
                self.dump = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
            if self.window_manager:
                self.wm = start_window_manager(self.display)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.wm:
            self.wm.terminate()
            self.wm.wait()
        super().__exit__(*exc)
        if self.dump is not None:
            self.dump.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def capture(self, bits=(8, 8, 8)):
        return Screenshot(screen_rgb(self.dump), self.width, self.height, bits)


# The header of an X window dump: 25 big-endian 32-bit numbers, then the window's
# name, then the colour map of 12 bytes an entry, then the pixels.
XWD_HEADER = struct.Struct(">25I")
# Red, green and blue of a 16-bit pixel (5, 6 and 5 bits) from its high and low bytes.
RED_OF_HIGH = bytes(i & 0xF8 for i in range(256))
GREEN_OF_HIGH = bytes((i & 0x07) << 5 for i in range(256))
GREEN_OF_LOW = bytes((i >> 3) & 0x1C for i in range(256))
BLUE_OF_LOW = bytes((i & 0x1F) << 3 for i in range(256))


def screen_rgb(dump):
    """The pixels of a frame buffer (an X window dump) as red, green and blue bytes.
    Xvfb keeps 24-bit screens at 32 bits a pixel and 16-bit ones at 16, low byte first."""
    (header_size, _, _, _, width, height, _, byte_order, _, _, _, bits, line, _,
     red, green, blue, _, _, colours, *_) = XWD_HEADER.unpack_from(dump)
    start = header_size + colours * 12
    layout = (bits, byte_order, red, green, blue, line)
    rgb = bytearray(width * height * 3)
    if layout == (32, 0, 0xFF0000, 0xFF00, 0xFF, width * 4):
        pixels = dump[start:start + width * height * 4]
        rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
    elif layout == (16, 0, 0xF800, 0x7E0, 0x1F, width * 2):
        pixels = dump[start:start + width * height * 2]
        low, high = pixels[0::2], pixels[1::2]
        green_bits = (int.from_bytes(high.translate(GREEN_OF_HIGH), "little")
                      | int.from_bytes(low.translate(GREEN_OF_LOW), "little"))
        rgb[0::3] = high.translate(RED_OF_HIGH)
        rgb[1::3] = green_bits.to_bytes(width * height, "little")
        rgb[2::3] = low.translate(BLUE_OF_LOW)
    else:
        raise ValueError(f"no screenshots of a frame buffer laid out as {layout}")
    return bytes(rgb)


def start_window_manager(display, timeout=20):
    """openbox on the display, once it takes map requests: it names itself on the root
    window before, and a window mapped in between would never show. Its startup
    command runs once it takes them."""
    with tempfile.TemporaryDirectory(prefix="anim-wm-") as folder:
        ready = os.path.join(folder, "ready")
        wm = subprocess.Popen(["openbox", "--startup", f"touch {shlex.quote(ready)}"],
                              env=dict(os.environ, DISPLAY=display),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while not os.path.exists(ready):
            if wm.poll() is not None or time.monotonic() > deadline:
                wm.kill()
                wm.wait()
                raise RuntimeError(f"openbox did not start on {display}")
            time.sleep(0.05)
        return wm


def cut_channels(rgb, bits):
    """Red, green and blue bytes with each channel cut to its top bits."""
    rgb = bytearray(rgb)
    for channel, b in enumerate(bits):
        if b != 8:
            keep = (0xFF << (8 - b)) & 0xFF
            rgb[channel::3] = rgb[channel::3].translate(bytes(i & keep for i in range(256)))
    return bytes(rgb)


class Screenshot:
    """The root window as red, green and blue bytes, channels cut to bits."""

    def __init__(self, rgb, width, height, bits):
        if len(rgb) != width * height * 3:
            raise ValueError(f"a screenshot of {len(rgb)} bytes for {width}x{height}")
        self.width, self.height = width, height
        self.data = cut_channels(rgb, bits)

    def find(self, picture):
        """Top-left corner where the whole picture stands on screen, or None."""
        row_size = self.width * 3
        first = picture.row(0)
        for y in range(self.height - picture.height + 1):
            start = y * row_size
            at = self.data.find(first, start, start + row_size)
            while at >= 0:
                if (at - start) % 3 == 0 and self._holds(picture, (at - start) // 3, y):
                    return (at - start) // 3, y
                at = self.data.find(first, at + 1, start + row_size)
        return None

    def _holds(self, picture, x, y):
        size = picture.width * 3
        for j in range(picture.height):
            start = ((y + j) * self.width + x) * 3
            if self.data[start:start + size] != picture.row(j):
                return False
        return True
