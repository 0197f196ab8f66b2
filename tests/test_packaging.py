"""The installed layout, the menu entries, the icon, the Debian package and the source tarball, made from the build folder.

Everything is installed into scratch folders; nothing is installed on the machine.
"""

import configparser
import filecmp
import glob
import os
import shlex
import struct
import subprocess
import tarfile
import time
import unittest
import zlib

from animation import FRAMES, PICTURES, RUN_PAUSES
from hardening import assert_hardened
from harness import BUILD_DIR, PICTURES_DIR, PROGRAMS, ROOT as SOURCE_DIR, Xvfb, run_player, work_folder

CMAKE = os.environ.get("ANIM_CMAKE", "cmake")
CPACK = os.environ.get("ANIM_CPACK", "cpack")

ICON_SIZES = (48, 64, 128, 256)
ICONS_DIR = os.path.join(BUILD_DIR, "icons")

# The full screen's keeper, installed out of the users' PATH, relative to the prefix.
KEEPER = "libexec/anim/anim_mode_back"

# The pages of docs/ installed beside the README, which links them.
USER_PAGES = ("messages.md", "screen.md", "pictures.md")

# Every file installed, relative to the prefix.
LAYOUT = {
    *(f"bin/{program}" for program in PROGRAMS),
    KEEPER,
    *(f"share/anim/pictures/{name}" for name in PICTURES),
    *(f"share/applications/{program}.desktop" for program in PROGRAMS),
    *(f"share/icons/hicolor/{size}x{size}/apps/anim.png" for size in ICON_SIZES),
    "share/metainfo/invalid.example.anim.metainfo.xml",
    *(f"share/man/man1/{program}.1.gz" for program in PROGRAMS),
    "share/doc/anim/README.md",
    *(f"share/doc/anim/docs/{page}" for page in USER_PAGES),
    "share/doc/anim/changelog.gz",
    "share/doc/anim/copyright",
}


# The project has no web page. Newer validators warn that the metadata names none; a made-up
# address would tell software centres something untrue, so the warning stands.
NO_HOMEPAGE = "url-homepage-missing"


def appstream_complaints(command, path):
    """The tags of the errors and warnings that appstreamcli's command reports for path; its
    status must agree (infos and pedantic hints pass)."""
    run = subprocess.run(["appstreamcli", command, "--no-net", path], capture_output=True, text=True)
    lines = [line.strip() for line in run.stdout.splitlines()]
    tags = [line.split()[2] for line in lines if line.startswith(("E: ", "W: "))]
    assert (run.returncode == 0) == (tags == []), run.stdout + run.stderr
    return tags


def runtime_package(soname):
    """The package that the release's shared-library data says a program linked with soname
    depends on (the library's runtime: its name differs between releases)."""
    def query(*args):
        return subprocess.run(["dpkg-query", *args], check=True, capture_output=True, text=True).stdout
    owner = query("-S", f"*/{soname}").split(":")[0]
    library, version = soname.split(".so.")
    for line in query("--control-show", owner, "shlibs").splitlines():
        fields = line.split()
        if fields[:2] == [library, version]:
            return fields[2]
    raise AssertionError(f"{owner} names no package for {soname}")


def files_under(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs}


def read_png(data):
    """(width, height, RGBA rows) of an 8-bit RGBA PNG without interlace, as make_pictures writes them."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, chunks, idat = 8, {}, b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        assert zlib.crc32(kind + body) == crc, kind
        if kind == b"IDAT":
            idat += body
        chunks[kind] = body
        pos += 12 + length
    width, height, bits, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    assert (bits, colour, interlace) == (8, 6, 0), (bits, colour, interlace)
    raw, stride = zlib.decompress(idat), 1 + width * 4
    assert len(raw) == stride * height
    assert all(raw[y * stride] == 0 for y in range(height)), "a row filter other than none"
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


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
                self.assertEqual(entry["Icon"], "anim")
                self.assertEqual(entry["StartupWMClass"], program)
                self.assertIn("animation", entry["Keywords"].split(";"))
                entries[program] = entry
        return entries


class SourceInstall(MenuEntryChecks):
    """`cmake --install` into a prefix chosen at install time, also under DESTDIR."""

    def test_layout_and_entries(self):
        tmp = work_folder(self, "anim-install-")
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
                for page in ("README.md", *(f"docs/{page}" for page in USER_PAGES)):
                    self.assertTrue(filecmp.cmp(os.path.join(SOURCE_DIR, page),
                                                os.path.join(root, "share/doc/anim", page), shallow=False))
                for size in ICON_SIZES:
                    self.assertTrue(filecmp.cmp(os.path.join(ICONS_DIR, f"anim_{size}.png"),
                                                os.path.join(root, f"share/icons/hicolor/{size}x{size}/apps/anim.png"),
                                                shallow=False))
                self.assertEqual(os.readlink(os.path.join(root, "share/man/man1/anim_fullscreen.1.gz")),
                                 "anim_windowed.1.gz")
                self.check_entries(destdir, prefix)


class Icon(unittest.TestCase):
    """The icon the picture generator draws: the theme's PNG sizes, and the Windows icon file holding them."""

    def test_png_sizes_with_clear_corners_and_solid_middle(self):
        for size in ICON_SIZES:
            with self.subTest(size=size), open(os.path.join(ICONS_DIR, f"anim_{size}.png"), "rb") as f:
                width, height, rows = read_png(f.read())
                self.assertEqual((width, height), (size, size))
                alpha = lambda x, y: rows[y][x * 4 + 3]
                self.assertEqual([alpha(0, 0), alpha(size - 1, 0), alpha(0, size - 1), alpha(size - 1, size - 1)],
                                 [0, 0, 0, 0])
                self.assertEqual(alpha(size // 2, size // 2), 255)
                self.assertTrue(any(0 < a < 255 for row in rows for a in row[3::4]), "a hard edge")

    def test_windows_icon_holds_the_pngs(self):
        with open(os.path.join(ICONS_DIR, "anim.ico"), "rb") as f:
            ico = f.read()
        reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_SIZES)))
        for i, size in enumerate(ICON_SIZES):
            with self.subTest(size=size):
                w, h, colours, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
                self.assertEqual((w or 256, h or 256, colours, planes, bits), (size, size, 0, 1, 32))
                with open(os.path.join(ICONS_DIR, f"anim_{size}.png"), "rb") as f:
                    self.assertEqual(ico[offset:offset + length], f.read())
        self.assertEqual(offset + length, len(ico))


class DebianPackage(MenuEntryChecks):
    """The package CPack builds: its files, its control fields, and the programs it installs, run."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = work_folder(cls, "anim-package-")
        # A package folder of its own keeps CPack's staging out of the build folder.
        out = os.path.join(cls.tmp, "out")
        subprocess.run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
                       cwd=cls.tmp, check=True, stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(out, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        # Unpacked, not installed: the machine's own package database is left alone.
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    def test_files_where_they_belong(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], check=True, capture_output=True, text=True).stdout
        files = {}
        for line in listing.splitlines():
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[path.split(" -> ")[0]] = mode
        self.assertEqual(set(files), {f"./usr/{f}" for f in LAYOUT})
        for path, mode in files.items():
            program = "/bin/" in path or path.endswith(KEEPER)
            expected = "-rwxr-xr-x" if program else "lrwxrwxrwx" if path.endswith("anim_fullscreen.1.gz") \
                else "-rw-r--r--"
            self.assertEqual(mode, expected, path)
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
        self.assertEqual(fields["Description"], "short animation that plays once and quits")
        self.assertIn("It opens a 640 × 480 graphics mode", info)
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        self.assertIn(runtime_package("liballeg.so.4.4"), depends)
        self.assertIn("libc6", depends)
        self.assertIn("x11-utils", depends)     # xmessage, which shows the messages
        self.assertEqual(fields["Recommends"], "xfonts-base")   # its fonts for any script

    def test_lintian_pedantic_reports_nothing(self):
        # Errors, warnings, infos and pedantic tags alike, with nothing overridden.
        run = subprocess.run(["lintian", "--info", "--display-experimental", "--pedantic", self.deb],
                             capture_output=True, text=True)
        tags = [line for line in run.stdout.splitlines() if line[:3] in ("E: ", "W: ", "I: ", "P: ", "X: ")]
        # lintian hands the metadata to appstreamcli; where that asks for the homepage the
        # project does not have, it must be the only thing asked (test_metainfo_valid).
        appstream = [t for t in tags if t.startswith("W: anim: appstream-metadata-validation-failed")]
        if appstream:
            self.assertEqual(appstream_complaints("validate-tree", self.root), [NO_HOMEPAGE])
        self.assertEqual([t for t in tags if t not in appstream], [], run.stdout)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_programs_hardened(self):
        """Built with every hardening flag of the release's own packages, and checked as they are."""
        built = [os.path.join(BUILD_DIR, p) for p in (*PROGRAMS, "anim_mode_back")]
        installed = [os.path.join(self.root, "usr/bin", p) for p in PROGRAMS]
        assert_hardened(self, built, programs=installed + built[:-1],
                        keepers=[os.path.join(self.root, "usr", KEEPER), built[-1]])

    def test_manual_page_listed_for_both_programs(self):
        man = os.path.join(self.tmp, "man")
        subprocess.run(["cp", "-a", os.path.join(self.root, "usr/share/man"), man], check=True)
        subprocess.run(["mandb", "--quiet", man], check=True)
        env = dict(os.environ, MANPATH=man)
        listed = subprocess.run(["man", "-k", "anim"], env=env, capture_output=True, text=True).stdout
        self.assertEqual(sorted(line.split()[0] for line in listed.splitlines()), sorted(PROGRAMS), listed)
        for program in PROGRAMS:
            with self.subTest(program=program):
                page = subprocess.run(["man", "--warnings", program], env=dict(env, MANWIDTH="80"),
                                      capture_output=True, text=True)
                self.assertEqual((page.returncode, page.stderr), (0, ""))
                for text in ("EXIT STATUS", "SIGNALS", "Alt+F4", "xrandr -s", "/usr/share/anim/pictures/"):
                    self.assertIn(text, page.stdout)

    def test_metainfo_valid(self):
        path = os.path.join(self.root, "usr/share/metainfo/invalid.example.anim.metainfo.xml")
        complaints = appstream_complaints("validate", path)
        self.assertIn(complaints, ([], [NO_HOMEPAGE]))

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
                    self.assertEqual(len(run.frames), FRAMES)
                    self.assertEqual(run.messages, [])


class ReproduciblePackage(unittest.TestCase):
    """The package built twice from the last commit, in two folders, at two times: the same bytes."""

    # SOURCE_DATE_EPOCH is left to the package's own build, which takes the last commit's time.
    ENV = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}

    def build(self, folder):
        source = os.path.join(folder, "source")
        build = os.path.join(source, "build")
        quiet = dict(check=True, stdout=subprocess.DEVNULL, env=self.ENV)
        subprocess.run(["git", "clone", "--quiet", SOURCE_DIR, source], **quiet)
        subprocess.run([CMAKE, "-S", source, "-B", build, "-DBUILD_TESTING=OFF"], **quiet)
        subprocess.run([CMAKE, "--build", build, "-j", str(os.cpu_count() or 2)], **quiet)
        out = os.path.join(folder, "out")
        subprocess.run([CPACK, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B", out],
                       cwd=folder, **quiet)
        (deb,) = glob.glob(os.path.join(out, "*.deb"))
        return deb

    def test_two_builds_same_bytes(self):
        tmp = work_folder(self, "anim-repro-")
        first = self.build(os.path.join(tmp, "a"))
        time.sleep(1.5)
        second = self.build(os.path.join(tmp, "second-and-longer"))
        if filecmp.cmp(first, second, shallow=False):
            return
        # Which files differ, to start from.
        trees = [os.path.join(tmp, name) for name in ("tree-a", "tree-b")]
        for deb, tree in zip((first, second), trees):
            subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
        differ = [f for f in sorted(files_under(trees[0]) | files_under(trees[1]))
                  if not all(os.path.exists(os.path.join(t, f)) for t in trees)
                  or not filecmp.cmp(*(os.path.join(t, f) for t in trees), shallow=False)]
        self.fail(f"the two packages differ; files that differ: {differ or 'none (times or order)'}")


class SourceTarball(unittest.TestCase):
    """The tarball of `cpack --config CPackSourceConfig.cmake`: the project's files and nothing
    of a build; unpacked into an empty folder it builds, and the program built plays."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = work_folder(cls, "anim-source-")
        out = os.path.join(cls.tmp, "out")
        subprocess.run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackSourceConfig.cmake"), "-B", out],
                       cwd=cls.tmp, check=True, stdout=subprocess.DEVNULL)
        tarballs = glob.glob(os.path.join(out, "*.tar.gz"))
        assert len(tarballs) == 1, tarballs
        cls.tarball = tarballs[0]
        cls.unpacked = os.path.join(cls.tmp, "unpacked")
        os.mkdir(cls.unpacked)
        with tarfile.open(cls.tarball) as tar:
            cls.names = [m.name for m in tar.getmembers() if not m.isdir()]
            tar.extractall(cls.unpacked)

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
        self.assertEqual(len(run.frames), FRAMES)
        self.assertEqual(run.pauses, RUN_PAUSES)
        self.assertEqual(run.messages, [])


if __name__ == "__main__":
    unittest.main()
