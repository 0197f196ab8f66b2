"""A private Xvfb server (the tests' own, tests/harness.py), screenshots of its whole
screen, and a window manager on it, as a user's desktop has.

A screenshot is kept as rows of red, green and blue bytes, each channel cut
to the bits a graphics mode keeps (5, 6 and 5 in a 16-bit mode), so that it
compares byte for byte with frames drawn in that mode.
"""

import os
import shlex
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
        super().__init__(depth, width, height)
        self.window_manager = window_manager
        self.wm = None

    def __enter__(self):
        super().__enter__()
        if self.window_manager:
            try:
                self.wm = start_window_manager(self.display)
            except BaseException:
                super().__exit__(None, None, None)
                raise
        return self

    def __exit__(self, *exc):
        if self.wm:
            self.wm.terminate()
            self.wm.wait()
        super().__exit__(*exc)

    def capture(self, bits=(8, 8, 8)):
        # ImageMagick reads every window with its own visual; xwd -root gets
        # the colours of 16-bit windows wrong once Wine's are on screen.
        # A window that goes away while it is read fails the screenshot: None.
        result = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                                env=dict(os.environ, DISPLAY=self.display),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if result.returncode != 0:
            return None
        return Screenshot(result.stdout, self.width, self.height, bits)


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
