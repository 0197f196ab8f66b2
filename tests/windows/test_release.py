"""The release zip as a Windows user receives it, tried under Wine.

    ANIM_WIN_ZIP   the zip that CPack writes in the cross build
    ANIM_ICON      the icon file the programs must carry (anim.ico)

The zip is unpacked into an empty folder whose name has a space, a comma and
letters beyond ASCII, as many users' folders have.  Each program is started
the way a double-click in Explorer starts it, in a console of its own with
its own folder as working folder (`start /wait /d FOLDER PROGRAM.exe`), in a
brand-new Wine prefix: the windowed one with nothing set, the full-screen
one with winecfg's virtual desktop, which it needs under Wine; a window
manager runs, as on a user's desktop.

The zip is also packed twice more from the last commit, in two folders at two
times with the same library build, and must be the same bytes both times.

    ANIM_WIN_ALLEGRO      the library's build for Windows
    ANIM_NATIVE_PICTURES  the pictures (and ../icons) of a native build
"""

import os
import re
import struct
import subprocess
import time
import unittest
import zipfile

from test_programs import PICTURE_NAMES, CompleteRun, OnScreen
from wine import VIRTUAL_DESKTOP, Prefix
from harness import ROOT as SOURCE_DIR, work_folder

ZIP = os.environ.get("ANIM_WIN_ZIP", "")
ICON = os.environ.get("ANIM_ICON", "")
TOP = "anim-1.0.0-win64"
PROGRAMS = ("anim_windowed.exe", "anim_fullscreen.exe")
FILES = {*PROGRAMS, "alleg44.dll", *PICTURE_NAMES, "README.txt", "LICENSE.txt"}
# DLLs in the system folder of every Windows from 7 to 11 (no runtime
# that needs installing, such as the compiler's or the Universal CRT's).
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll", "msvcrt.dll",
               "winmm.dll", "ddraw.dll", "dsound.dll"}
OBJDUMP = "x86_64-w64-mingw32-objdump"
WINDRES = "x86_64-w64-mingw32-windres"

folder = None


def setUpModule():
    global folder
    if not os.path.isfile(ZIP):
        raise RuntimeError(f"no zip in ANIM_WIN_ZIP ({ZIP!r})")
    root = work_folder(None, "anim-release-")
    unpacked = os.path.join(root, "Mes téléchargements, 2026")
    os.mkdir(unpacked)
    with zipfile.ZipFile(ZIP) as z:
        z.extractall(unpacked)
    folder = os.path.join(unpacked, TOP)


def path(name):
    return os.path.join(folder, name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def resources(program, kind, scratch):
    """The program's resources of one numbered kind (3 an icon image, 14 an icon
    group), in the order of their names, read from windres's .res output."""
    # windres writes .res output to a file only.
    out = os.path.join(scratch, f"{program}-{kind}.res")
    subprocess.run([WINDRES, "-i", path(program), "-O", "res", "-o", out], check=True)
    with open(out, "rb") as f:
        res = f.read()
    found, at = [], 0
    while at < len(res):
        size, header = struct.unpack_from("<II", res, at)
        marker, number = struct.unpack_from("<HH", res, at + 8)
        if (marker, number) == (0xFFFF, kind):
            found.append(res[at + header:at + header + size])
        at += (header + size + 3) & ~3
    return found


def icon_images(ico):
    """The images of an .ico file, in its order."""
    _, _, count = struct.unpack_from("<HHH", ico)
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        images.append(ico[offset:offset + size])
    return images


class Contents(unittest.TestCase):
    """What the zip holds, and what Windows makes of each file."""

    def test_one_folder_with_the_files_a_user_needs(self):
        with zipfile.ZipFile(ZIP) as z:
            names = {n for n in z.namelist() if not n.endswith("/")}
        self.assertEqual(os.path.basename(ZIP), TOP + ".zip")
        self.assertEqual(names, {f"{TOP}/{name}" for name in FILES})

    def test_text_files_in_windows_line_endings(self):
        for name in ("README.txt", "LICENSE.txt"):
            with self.subTest(name=name):
                text = read(name)
                self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
                self.assertTrue(text.endswith(b"\r\n"))
        with open(os.path.join(SOURCE_DIR, "LICENSE"), "rb") as f:
            self.assertEqual(read("LICENSE.txt"), f.read().replace(b"\n", b"\r\n"))
        readme = read("README.txt").decode("ascii")
        for words in (*PROGRAMS, *PICTURE_NAMES, "Start in", '"15-16"', "working directory"):
            self.assertIn(words, readme)

    def test_every_imported_dll_is_windows_own_or_in_the_zip(self):
        for name in FILES - set(PICTURE_NAMES) - {"README.txt", "LICENSE.txt"}:
            with self.subTest(name=name):
                dump = subprocess.run([OBJDUMP, "-p", path(name)], check=True,
                                      capture_output=True, text=True).stdout
                imports = {dll.lower() for dll in re.findall(r"DLL Name: (\S+)", dump)}
                self.assertTrue(imports)
                self.assertEqual(imports - SYSTEM_DLLS - {"alleg44.dll"}, set())

    def test_binaries_stripped(self):
        for name in (*PROGRAMS, "alleg44.dll"):
            with self.subTest(name=name):
                data = read(name)
                coff = struct.unpack_from("<I", data, 0x3C)[0] + 4   # after "PE\0\0"
                symbols_at, symbols = struct.unpack_from("<II", data, coff + 8)
                self.assertEqual((symbols_at, symbols), (0, 0), "a symbol table")
                sections = subprocess.run([OBJDUMP, "-h", path(name)], check=True,
                                          capture_output=True, text=True).stdout
                self.assertNotIn(".debug", sections)

    def test_icon_and_version_information(self):
        with open(ICON, "rb") as f:
            icon = icon_images(f.read())
        for program, description in (("anim_windowed", "A short animation in a window, played once"),
                                     ("anim_fullscreen", "A short animation on the whole display, played once")):
            with self.subTest(program=program):
                scratch = work_folder(self, "anim-resources-")
                self.assertEqual(resources(program + ".exe", 3, scratch), icon)
                self.assertEqual(len(resources(program + ".exe", 14, scratch)), 1)
                rc = subprocess.run([WINDRES, "-i", path(program + ".exe"), "-O", "rc"], check=True,
                                    capture_output=True, text=True).stdout
                self.assertIn('"ALLEGRO_ICON" 14', rc)   # the library gives its window this one
                self.assertIn("FILEVERSION 1, 0, 0, 0", rc)
                self.assertEqual(dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc)), {
                    "CompanyName": "The anim developers",
                    "FileDescription": description,
                    "FileVersion": "1.0.0",
                    "InternalName": program,
                    "LegalCopyright": "Copyright (c) 2026 The anim developers, MIT License",
                    "OriginalFilename": program + ".exe",
                    "ProductName": "anim",
                    "ProductVersion": "1.0.0",
                })


class DoubleClicked(CompleteRun, OnScreen):
    """Each program, double-clicked in the unpacked folder, plays the whole
    animation with status 0 and no message box, its frames exact on screen."""
    depth = 24
    window_manager = True
    mode_bits = (8, 8, 8)

    @classmethod
    def setUpClass(cls):
        cls.pictures = folder
        super().setUpClass()

    def start(self, kind):
        prefix = Prefix(self.screen.display, VIRTUAL_DESKTOP if kind == "fullscreen" else [])
        self.addCleanup(prefix.remove)
        run = prefix.double_click(path(f"anim_{kind}.exe"), self.screen.display)
        self.addCleanup(run.stop)
        return run


class Reproducible(unittest.TestCase):
    """The zip built twice from the last commit, in two folders, at two times: the same bytes."""

    ENV = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}

    def build(self, folder):
        source = os.path.join(folder, "source")
        build = os.path.join(source, "build")
        pictures = os.environ.get("ANIM_NATIVE_PICTURES", "")
        quiet = dict(check=True, stdout=subprocess.DEVNULL, env=self.ENV)
        subprocess.run(["git", "clone", "--quiet", SOURCE_DIR, source], **quiet)
        subprocess.run(["cmake", "-S", source, "-B", build,
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake/mingw-w64-x86_64.cmake"),
                        "-DALLEGRO_WIN_PREFIX=" + os.environ.get("ANIM_WIN_ALLEGRO", ""),
                        "-DANIM_NATIVE_PICTURES_DIR=" + pictures,
                        "-DANIM_NATIVE_ICONS_DIR=" + os.path.join(os.path.dirname(pictures), "icons")], **quiet)
        subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2)], **quiet)
        out = os.path.join(folder, "out")
        subprocess.run(["cpack", "-G", "ZIP", "-B", out], cwd=build, **quiet)
        return os.path.join(out, TOP + ".zip")

    def test_two_builds_same_bytes(self):
        tmp = work_folder(self, "anim-repro-")
        first = self.build(os.path.join(tmp, "a"))
        time.sleep(1.5)
        second = self.build(os.path.join(tmp, "second-and-longer"))
        with open(first, "rb") as a, open(second, "rb") as b:
            if a.read() == b.read():
                return
        # What differs, to start from: entries' bytes, times or order.
        with zipfile.ZipFile(first) as a, zipfile.ZipFile(second) as b:
            differ = [(x.filename, y.filename) for x, y in zip(a.infolist(), b.infolist())
                      if (x.filename, x.date_time) != (y.filename, y.date_time)
                      or a.read(x) != b.read(y)]
        self.fail(f"the two zips differ; entries that differ: {differ or 'none (the zip itself)'}")


if __name__ == "__main__":
    unittest.main()
