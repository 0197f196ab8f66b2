"""The library's pinned source (tools/fetch_allegro_source.sh): fetched and patched as recorded,
anything else refused before it is unpacked, and its id following the pin and the patches; and
the library for Windows built from it with this machine's CMake, whichever that is."""

import os
import shutil
import subprocess
import unittest

from harness import ROOT, work_folder

TOOLS = os.path.join(ROOT, "tools")
PIN = "allegro-source.sha256"
TARBALL = "allegro4.4_4.4.3.1.orig.tar.gz"


def fetch(tools, dest):
    return subprocess.run([os.path.join(tools, "fetch_allegro_source.sh"), dest],
                          capture_output=True, text=True)


def source_id(tools):
    return subprocess.run([os.path.join(tools, "fetch_allegro_source.sh"), "--id"],
                          capture_output=True, text=True, check=True).stdout


def copy_of_tools(test):
    """The fetch script with its pin and patches in a folder of the test's own, to change."""
    tools = os.path.join(work_folder(test, "anim-allegro-"), "tools")
    shutil.copytree(TOOLS, tools, ignore=shutil.ignore_patterns("make_pictures", "*.py"))
    return tools


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    assert old in text
    with open(path, "w") as f:
        f.write(text.replace(old, new))


class PinnedSource(unittest.TestCase):
    def test_recorded_source_is_fetched_and_patched(self):
        dest = os.path.join(work_folder(self, "anim-allegro-"), "source")
        done = fetch(TOOLS, dest)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(TARBALL, done.stdout)
        self.assertTrue(os.path.isfile(os.path.join(dest, "include", "allegro.h")))
        # Each patch of the series is in: it would apply backwards.
        with open(os.path.join(TOOLS, "allegro-patches", "series")) as f:
            for patch in f.read().split():
                with open(os.path.join(TOOLS, "allegro-patches", patch)) as p:
                    back = subprocess.run(["patch", "-d", dest, "-p1", "-R", "--dry-run", "--quiet"],
                                          stdin=p, capture_output=True, text=True)
                self.assertEqual(back.returncode, 0, f"{patch}: {back.stdout}")

    def test_other_files_are_refused_before_use(self):
        cases = [
            # A file the mirror serves, but not with the recorded sum.
            ("wrong sum", lambda pin: edit(pin, "ec19dbc9", "0c19dbc9"),
             f"{TARBALL} is not the recorded file"),
            # A file no index lists and the pool lacks.
            ("not served", lambda pin: edit(pin, TARBALL, "allegro4.4_4.4.3.0.orig.tar.gz"),
             "allegro4.4_4.4.3.0.orig.tar.gz is not served by the machine's Debian mirror"),
        ]
        for label, change, message in cases:
            with self.subTest(label):
                tools = copy_of_tools(self)
                change(os.path.join(tools, PIN))
                dest = os.path.join(os.path.dirname(tools), "source")
                done = fetch(tools, dest)
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(os.listdir(dest), [], "nothing unpacked")

    def test_id_follows_the_pin_and_the_patches(self):
        recorded = source_id(TOOLS)
        self.assertEqual(source_id(copy_of_tools(self)), recorded)
        for label, name in (("pin", PIN), ("patch", "allegro-patches/windowed-exit-lock-order.patch")):
            with self.subTest(label):
                tools = copy_of_tools(self)
                with open(os.path.join(tools, name), "a") as f:
                    f.write("\n")
                self.assertNotEqual(source_id(tools), recorded)


class WindowsLibrary(unittest.TestCase):
    """CMake 4 refuses the oldest policies the library's build asks for unless told which to take
    (Debian testing has it). The Windows part builds the library as here, but on a release
    without Wine it never gets so far."""

    def test_builds_with_this_cmake(self):
        cache = os.path.join(work_folder(self, "anim-allegro-"), "windows")
        done = subprocess.run([os.path.join(TOOLS, "build_allegro_windows.sh"), cache],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for part in ("bin/alleg44.dll", "lib/liballeg44.dll.a", "include/allegro.h"):
            self.assertTrue(os.path.isfile(os.path.join(cache, part)), part)


if __name__ == "__main__":
    unittest.main()
