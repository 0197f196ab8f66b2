"""The programs built in CMake's build types beside the test command's own (RelWithDebInfo), and
in Debian's way (type None, the flags from dpkg-buildflags): hardened as the release's packages
are, and playing the same 91 frames as this build's programs."""

import os
import subprocess
import unittest

from animation import FRAMES, PICTURES
from hardening import assert_hardened
from harness import BUILD_DIR, PROGRAMS, ROOT as SOURCE_DIR, Xvfb, make_workdir, run_player, work_folder
from test_packaging import CMAKE


def debian_flags():
    """The environment of a Debian package's build: dpkg-buildflags' flags, the preprocessor's
    among the compiler's, as debhelper hands them to CMake."""
    def get(name):
        return subprocess.run(["dpkg-buildflags", "--get", name], check=True, capture_output=True,
                              text=True).stdout.strip()
    return {"CXXFLAGS": f"{get('CXXFLAGS')} {get('CPPFLAGS')}", "LDFLAGS": get("LDFLAGS")}


# Each build type, and the environment it is configured in beyond the caller's.
TYPES = {
    "Debug": {},
    "Release": {},
    "MinSizeRel": {},
    "None": debian_flags(),
}


def build(folder, build_type, env):
    """The programs and the keeper configured and built in folder, in build_type."""
    quiet = dict(check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, **env))
    subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", folder, f"-DCMAKE_BUILD_TYPE={build_type}",
                    "-DBUILD_TESTING=OFF"], **quiet)
    subprocess.run([CMAKE, "--build", folder, "-j", str(os.cpu_count() or 2), "--target", *PROGRAMS,
                    "anim_mode_back"], **quiet)
    return [os.path.join(folder, p) for p in (*PROGRAMS, "anim_mode_back")]


class BuildTypes(unittest.TestCase):

    def test_hardened_and_playing_alike(self):
        tmp = work_folder(self, "anim-types-")
        workdir = make_workdir(self)
        with Xvfb(24) as x:
            ours = run_player(os.path.join(BUILD_DIR, PROGRAMS[0]), x.display, workdir)
            self.assertEqual((ours.status, len(ours.frames)), (0, FRAMES), ours.stderr)
            for build_type, env in TYPES.items():
                with self.subTest(build_type=build_type):
                    built = build(os.path.join(tmp, build_type), build_type, env)
                    assert_hardened(self, built, programs=built[:-1], keepers=built[-1:])
                    for program in built[:-1]:
                        run = run_player(program, x.display, workdir)
                        self.assertEqual((run.status, run.stderr, run.messages), (0, "", []), program)
                        self.assertEqual(run.loads, list(PICTURES), program)
                        self.assertEqual(run.frame_crcs, ours.frame_crcs, program)


if __name__ == "__main__":
    unittest.main()
