"""The installed layout, the menu entries, the Debian package and the source tarball, made from the build folder.

Everything is installed into scratch folders; nothing is installed on the machine.
"""

import configparser
import filecmp
import glob
import os
import shlex
import subprocess
import tarfile
import tempfile
import unittest

from harness import BUILD_DIR, PICTURES, PICTURES_DIR, PROGRAMS, RUN_PAUSES, Xvfb, run_player

CMAKE = os.environ.get("ANIM_CMAKE", "cmake")
CPACK = os.environ.get("ANIM_CPACK", "cpack")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Every file installed, relative to the prefix.
LAYOUT = {
    *(f"bin/{program}" for program in PROGRAMS),
    *(f"share/anim/pictures/{name}" for name in PICTURES),
    *(f"share/applications/{program}.desktop" for program in PROGRAMS),
    "share/doc/anim/README.md",
    "share/doc/anim/LICENSE",
}


def files_under(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}


def read_entry(path):
    """The keys of a menu entry's [Desktop Entry] group."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


class MenuEntryChecks(unittest.TestCase):

    def check_entries(self, root, prefix):
        """The entries under root are valid and start each program of prefix in its pictures folder."""
        entries = {}
        for program in PROGRAMS:
            with self.subTest(program=program, prefix=prefix):
                path = os.path.join(root + prefix, "share/applications", f"{program}.desktop")
                check = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
                self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
                entry = read_entry(path)
                self.assertEqual(entry["Type"], "Application")
                self.assertEqual(entry["Terminal"], "false")
                self.assertEqual(entry["Path"], os.path.join(prefix, "share/anim/pictures"))
                self.assertEqual(shlex.split(entry["Exec"]), [os.path.join(prefix, "bin", program)])
                self.assertEqual("full screen" in entry["Name"], program == "anim_fullscreen")
                entries[program] = entry
        return entries


class SourceInstall(MenuEntryChecks):
    """`cmake --install` into a prefix chosen at install time, also under DESTDIR."""

    def test_layout_and_entries(self):
        with tempfile.TemporaryDirectory(prefix="anim-install-") as tmp:
            # prefix, DESTDIR; a space in the prefix must survive into Exec= and Path=.
            for prefix, destdir in ((os.path.join(tmp, "a prefix"), ""),
                                    ("/opt/anim", os.path.join(tmp, "stage"))):
                with self.subTest(prefix=prefix, destdir=destdir):
                    env = dict(os.environ, DESTDIR=destdir)
                    subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], env=env,
                                   check=True, stdout=subprocess.DEVNULL)
                    root = destdir + prefix
                    self.assertEqual(files_under(root), LAYOUT)
                    for name in PICTURES:
                        self.assertTrue(filecmp.cmp(os.path.join(PICTURES_DIR, name),
                                                    os.path.join(root, "share/anim/pictures", name), shallow=False))
                    for doc in ("README.md", "LICENSE"):
                        self.assertTrue(filecmp.cmp(os.path.join(SOURCE_DIR, doc),
                                                    os.path.join(root, "share/doc/anim", doc), shallow=False))
                    self.check_entries(destdir, prefix)


class DebianPackage(MenuEntryChecks):
    """The package CPack builds: its files, its control fields, and the programs it installs, run."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="anim-package-")
        # A package folder of its own keeps CPack's staging out of the build folder.
        out = os.path.join(cls.tmp.name, "out")
        subprocess.run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
                       cwd=cls.tmp.name, check=True, stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(out, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        # Unpacked, not installed: the machine's own package database is left alone.
        cls.root = os.path.join(cls.tmp.name, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_where_they_belong(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True, text=True).stdout
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path] = mode
        self.assertEqual(set(files), {f"./usr/{f}" for f in LAYOUT})
        for path, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if "/bin/" in path else "-rw-r--r--", path)
        self.assertEqual(files_under(os.path.join(self.root, "usr")), LAYOUT)

    def test_control_fields(self):
        info = subprocess.run(["dpkg-deb", "-I", self.deb], check=True, capture_output=True, text=True).stdout
        fields = {}
        for line in info.splitlines():
            name, sep, value = line.strip().partition(": ")
            if sep and line.startswith(" ") and not line.startswith("  "):
                fields[name] = value
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout
        self.assertEqual(fields["Package"], "anim")
        self.assertEqual(fields["Version"], "1.0.0")
        self.assertEqual(fields["Architecture"], arch.strip())
        self.assertEqual(fields["Description"], "A short animation that plays once and quits")
        self.assertIn("It opens a 640 × 480 graphics mode", info)
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        self.assertIn("liballegro4.4", depends)
        self.assertIn("libc6", depends)

    def test_installed_programs_play_from_their_menu_entries(self):
        entries = self.check_entries(self.root, "/usr")
        with Xvfb(24) as x:
            for program, entry in entries.items():
                with self.subTest(program=program):
                    # Started as the menu starts it: the entry's program, in the entry's folder.
                    run = run_player(self.root + shlex.split(entry["Exec"])[0], x.display,
                                     self.root + entry["Path"])
                    self.assertEqual(run.status, 0, run.stderr)
                    self.assertEqual(run.loads, list(PICTURES))
                    self.assertEqual(len(run.frames), 91)
                    self.assertEqual(run.messages, [])


class SourceTarball(unittest.TestCase):
    """The tarball of `cpack --config CPackSourceConfig.cmake`: the project's files and nothing
    of a build; unpacked into an empty folder it builds, and the program built plays."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="anim-source-")
        out = os.path.join(cls.tmp.name, "out")
        subprocess.run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackSourceConfig.cmake"), "-B", out],
                       cwd=cls.tmp.name, check=True, stdout=subprocess.DEVNULL)
        tarballs = glob.glob(os.path.join(out, "*.tar.gz"))
        assert len(tarballs) == 1, tarballs
        cls.tarball = tarballs[0]
        cls.unpacked = os.path.join(cls.tmp.name, "unpacked")
        os.mkdir(cls.unpacked)
        with tarfile.open(cls.tarball) as tar:
            cls.names = [m.name for m in tar.getmembers() if not m.isdir()]
            tar.extractall(cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_project_and_nothing_of_a_build(self):
        self.assertEqual(os.path.basename(self.tarball), "anim-1.0.0.tar.gz")
        self.assertEqual({name.split("/")[0] for name in self.names}, {"anim-1.0.0"})
        files = {name.split("/", 1)[1] for name in self.names}
        for name in files:
            parts = name.split("/")
            self.assertFalse(parts[0].startswith("build") or parts[0] == ".git", name)
            self.assertFalse({"CMakeCache.txt", "CMakeFiles", "__pycache__"} & set(parts), name)
        if not os.path.exists(os.path.join(SOURCE_DIR, ".git")):
            self.skipTest("no git checkout to compare with")

        def git(*args):
            return set(subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", *args], check=True,
                                      capture_output=True, text=True).stdout.splitlines())
        # Every file under version control; beyond them, only new files not yet added.
        tracked = git()
        self.assertEqual(tracked - files, set())
        self.assertEqual(files - tracked - git("--others", "--exclude-standard"), set())

    def test_builds_and_plays(self):
        source = os.path.join(self.unpacked, "anim-1.0.0")
        build = os.path.join(source, "build")
        subprocess.run([CMAKE, "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([CMAKE, "--build", build, "--parallel", str(os.cpu_count() or 1)], check=True,
                       stdout=subprocess.DEVNULL)
        pictures = os.path.join(build, "pictures")
        for name in PICTURES:
            self.assertTrue(filecmp.cmp(os.path.join(PICTURES_DIR, name), os.path.join(pictures, name),
                                        shallow=False), name)
        capture = os.path.join(build, "tests", "capture", "libanim_capture.so")
        with Xvfb(24) as x:
            run = run_player(os.path.join(build, "anim_windowed"), x.display, pictures,
                             extra_env={"LD_PRELOAD": capture})
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.loads, list(PICTURES))
        self.assertEqual(len(run.frames), 91)
        self.assertEqual(run.pauses, RUN_PAUSES)
        self.assertEqual(run.messages, [])


if __name__ == "__main__":
    unittest.main()
