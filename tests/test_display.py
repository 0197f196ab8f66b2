"""The X display as users' machines have it: a server that cannot share the program's memory.

The library keeps its screen image in a shared-memory segment when the display looks
local. A server in another IPC namespace (the program in a container that shares only
the X socket) looks the segment's number up among its own: it refuses to attach it, or
attaches another segment of that number, which it then shows (or, when that one is too
small, refuses every frame). The run must then play through the plain path. The servers
and the programs get IPC namespaces of their own, so no segment of the machine's can
stand in for the program's by chance, and the foreign segment is made on purpose.

However the run ends, no segment is left behind, and no other user can attach it.
"""

import os
import re
import shutil
import subprocess
import unittest
import zlib

from harness import PRELOAD, PROGRAMS, RECORDING_BOX_DIR, Xvfb, emulated, make_workdir, program_path, run_player, work_folder
from model_check import Expected, check_run

# An IPC namespace needs root; a normal user gets one inside a user namespace of its own,
# as its root. The kernel makes no user namespace inside a chroot: there a normal user can
# have no IPC namespace at all.
AS_ROOT = os.geteuid() == 0
UNSHARE = ("unshare", "--ipc") if AS_ROOT else ("unshare", "--user", "--map-root-user", "--ipc")
NAMESPACES = shutil.which("unshare") and subprocess.run([*UNSHARE, "true"], capture_output=True).returncode == 0
NO_NAMESPACES = "needs an IPC namespace of its own: root, or user namespaces (none inside a chroot)"
SCREEN_IMAGE_BYTES = 640 * 480 * 4
# What the window shows before the first frame: the cleared screen, as 8-bit RGB.
BLACK_CRC = f"{zlib.crc32(bytes(640 * 480 * 3)):08x}"


def with_foreign_segment(size):
    """A server in an IPC namespace of its own in which a segment of size bytes already has
    number 0, the number the program's own namespace gives its first segment. It holds
    bytes 5a, a grey no frame of the animation starts with."""
    make = ("import ctypes; c = ctypes.CDLL(None); c.shmat.restype = ctypes.c_void_p; "
            f"ctypes.memset(c.shmat(c.shmget(0, {size}, 0o1600), None, 0), 0x5a, {size})")
    return (*UNSHARE, "sh", "-c", f"python3 -c '{make}' && exec \"$@\"", "sh")


# Servers on which the program, in an IPC namespace of its own, cannot show its segment and
# takes the plain path: (case, the server's wrapper).
PLAIN_PATH_SERVERS = [
    ("each in an IPC namespace of its own", UNSHARE),
    ("the server's namespace holds a foreign segment as large", with_foreign_segment(SCREEN_IMAGE_BYTES)),
    ("the server's namespace holds a small foreign segment", with_foreign_segment(4096)),
]


@unittest.skipUnless(NAMESPACES, NO_NAMESPACES)
class ServerSharesNoMemory(unittest.TestCase):
    def play_on(self, display, wrapper, work, expected, label):
        """Both programs on display play every frame, the server showing each one, and
        set the mode once: the server's answer comes before it."""
        for program in PROGRAMS:
            with self.subTest(case=label, program=program):
                def play(frames_dir=None):
                    return run_player(program, display, work, wrapper=wrapper, frames_dir=frames_dir,
                                      extra_env={"ANIM_CAPTURE_SERVER_FRAMES": "1"})
                run = play()
                self.assertEqual(run.stderr, "")
                check_run(self, run, expected, play, f"{label}, {program}")
                # What the server shows at each pause is the frame just presented.
                self.assertEqual(run.server_frame_crcs, run.frame_crcs)
                self.assertEqual(run.mode_requests, [(32, 0)])

    def test_every_frame_reaches_the_screen(self):
        work = make_workdir(self)
        expected = Expected(work, 32)
        # (case, the server's wrapper, the program's)
        cases = [
            ("server and program share memory", (), ()),
            ("each in an IPC namespace of its own", UNSHARE, UNSHARE),
            ("the server's namespace holds a foreign segment as large", with_foreign_segment(SCREEN_IMAGE_BYTES),
             UNSHARE),
            ("the server's namespace holds a small foreign segment", with_foreign_segment(4096), UNSHARE),
        ]
        for label, server_wrapper, wrapper in cases:
            with Xvfb(24, wrapper=server_wrapper) as x:
                self.play_on(x.display, wrapper, work, expected, label)

    def test_missing_picture_after_a_refusal(self):
        """On the plain path a missing picture is told as on any other: the mode set once, the
        message in the box, which shows on the display under its new name, whatever form the
        display was named in; no frame."""
        work = make_workdir(self, leave_out=["main.bmp", "grass.bmp"])
        record = os.path.join(work_folder(self), "box")
        # The stand-in box first on PATH, before the real one; unshare is found after it.
        box = {"ANIM_CAPTURE_SHOW_MESSAGES": "1", "PATH": RECORDING_BOX_DIR + os.pathsep + os.environ["PATH"],
               "ANIM_TEST_BOX": record}
        for label, server_wrapper in PLAIN_PATH_SERVERS:
            with Xvfb(24, wrapper=server_wrapper) as x:
                number = x.display[1:]
                for form, display in ((":N", f":{number}"), ("unix:N", f"unix:{number}"),
                                      ("unix:N.S", f"unix:{number}.0")):
                    # A form the machine's X library does not take (see below) names no display.
                    if subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode != 0:
                        continue
                    for program in PROGRAMS:
                        with self.subTest(case=label, display=form, program=program):
                            run = run_player(program, display, work, wrapper=UNSHARE, extra_env=box)
                            self.assertEqual((run.status, run.stderr), (1, ""))
                            self.assertEqual(run.mode_requests, [(32, 0)])
                            self.assertEqual(len(run.messages), 1)
                            self.assertIn("main.bmp", run.messages[0])
                            self.assertIn("grass.bmp", run.messages[0])
                            self.assertEqual(run.named("frame"), [])
                            # The stand-in box records only once it has opened its display.
                            self.assertTrue(os.path.exists(record), "no box")
                            with open(record, "rb") as f:
                                self.assertIn(b"main.bmp", f.read())
                            os.remove(record)

    def test_plain_path_fails(self):
        """The mode cannot be set through the plain path (the capture layer makes it fail as the
        library's own fails): the depth is refused in the box, as on any display that cannot
        serve it, whether the server refused the segment or showed another."""
        work = make_workdir(self)
        for label, server_wrapper in PLAIN_PATH_SERVERS:
            with Xvfb(24, wrapper=server_wrapper) as x:
                for program in PROGRAMS:
                    with self.subTest(case=label, program=program):
                        run = run_player(program, x.display, work, wrapper=UNSHARE,
                                         extra_env={"ANIM_CAPTURE_FAIL_PLAIN_MODE": "1"})
                        self.assertEqual((run.status, run.stderr), (1, ""))
                        self.assertEqual(run.mode_requests, [(32, -1)])
                        self.assertEqual(run.messages, ["32"])
                        self.assertEqual(run.named("frame"), [])

    def test_nothing_unchecked_while_the_pictures_load(self):
        """The window exposed while a picture is read (a slow disk, a network home): what it shows
        is the cleared screen, never a foreign segment's bytes, nor a marker of the program's."""
        work = make_workdir(self)
        cases = [
            ("server and program share memory", (), ()),
            ("the server's namespace holds a foreign segment as large", with_foreign_segment(SCREEN_IMAGE_BYTES),
             UNSHARE),
        ]
        for label, server_wrapper, wrapper in cases:
            with Xvfb(24, wrapper=server_wrapper) as x:
                for program in PROGRAMS:
                    with self.subTest(case=label, program=program):
                        run = run_player(program, x.display, work, wrapper=wrapper,
                                         extra_env={"ANIM_CAPTURE_HOLD_OPEN": "grass.bmp",
                                                    "ANIM_CAPTURE_EXPOSE_HELD": "1",
                                                    "ANIM_CAPTURE_SERVER_FRAMES": "1"})
                        self.assertEqual((run.status, run.stderr), (0, ""))
                        self.assertEqual([e.args[2] for e in run.named("held_frame")], [BLACK_CRC])
                        self.assertEqual(run.server_frame_crcs, run.frame_crcs)
                        self.assertEqual(run.mode_requests, [(32, 0)])

    def test_every_form_of_the_display_name(self):
        """The plain path names the same display in each form the machine's X library takes;
        a form it does not take ends the run as a display that cannot be opened."""
        work = make_workdir(self)
        expected = Expected(work, 32)
        with Xvfb(24, wrapper=UNSHARE, tcp=True) as x:
            number = x.display[1:]
            # (form, DISPLAY): a host name is not local, so the library never tries shared
            # memory there.
            cases = [
                (":N", f":{number}"),
                (":N.S", f":{number}.0"),
                ("unix/:N", f"unix/:{number}"),
                ("unix:N", f"unix:{number}"),
                ("unix:N.S", f"unix:{number}.0"),
                ("host name", f"localhost:{number}.0"),
            ]
            for form, display in cases:
                # Newer X libraries read "unix:N" as the host "unix" over TCP, older ones as
                # the local socket: the program must agree with the library either way.
                if subprocess.run(["xdpyinfo", "-display", display], capture_output=True).returncode == 0:
                    self.play_on(display, UNSHARE, work, expected, f"{form} ({display})")
                else:
                    self.cannot_open(display, work, f"{form} ({display}), which the X library refuses")

    def cannot_open(self, display, work, label):
        for program in PROGRAMS:
            with self.subTest(case=label, program=program):
                run = run_player(program, display, work, wrapper=UNSHARE)
                self.assertEqual(run.status, 1)
                self.assertIn("no display could be opened", run.stderr)
                self.assertEqual(run.named("frame"), [])


# In an IPC namespace of its own: an X server and the program on it. A second into the
# run the segments are listed and, with $2 "others", another user tries to attach each
# one, then the run is ended the way $1 says, and the segments left in the namespace are
# listed (once the server has had up to five seconds to let go of them).
WAY_OUT = """
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display 2>/dev/null &
server=$!
while ! test -s display; do sleep 0.05; done
DISPLAY=:$(cat display) "$0" 2>player.err &
player=$!
sleep 1
ipcs -m | sed 's/^/during /'
for id in $(test "$2" = others && ipcs -m | awk '/^0x/ { print $2 }'); do
    setpriv --reuid=65534 --regid=65534 --clear-groups python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
attached = libc.shmat(int(sys.argv[1]), None, 0) != ctypes.c_void_p(-1).value
print("another user attaches:", "yes" if attached else os.strerror(ctypes.get_errno()))' "$id"
done
case $1 in
    lost) kill -9 $server ;;
    killed) kill -9 $player ;;
esac
wait $player
echo "status $?"
# The server lets go of the segment once it sees the program gone.
for i in $(seq 100); do ipcs -m | grep -q '^0x' || break; sleep 0.05; done
ipcs -m | sed 's/^/after /'
kill $server 2>/dev/null
wait
"""


@unittest.skipUnless(NAMESPACES, NO_NAMESPACES)
class WaysOut(unittest.TestCase):
    def test_no_segment_left_and_none_for_others(self):
        """The screen image's segment is the program's alone while it plays and gone however it ends."""
        # Being another user takes root: a normal user's namespace has only itself to be.
        others = AS_ROOT
        if not others:
            with self.subTest("another user attaches"):
                self.skipTest("another user attaching the segment needs root")
        # (way out, status, what the program says)
        cases = [
            ("lost", 1, "the connection to the X display was lost; the animation stops\n"),
            ("killed", 137, ""),
        ]
        for way, status, said in cases:
            for program in PROGRAMS:
                with self.subTest(way=way, program=program):
                    work = make_workdir(self)
                    out = subprocess.run([*UNSHARE, "sh", "-c", WAY_OUT, program_path(program), way,
                                          "others" if others else ""],
                                         cwd=work, capture_output=True, text=True, timeout=60).stdout
                    during = [line.split() for line in out.splitlines() if line.startswith("during 0x")]
                    # key shmid owner perms bytes nattch status: the program's and the server's.
                    self.assertEqual([s[4:] for s in during], [["600", str(SCREEN_IMAGE_BYTES), "2", "dest"]], out)
                    if others:
                        self.assertIn("another user attaches: Permission denied", out)
                    self.assertIn(f"status {status}\n", out)
                    with open(f"{work}/player.err") as f:
                        self.assertEqual(f.read(), said)
                    left = [line for line in out.splitlines() if line.startswith("after 0x")]
                    self.assertEqual(left, [], out)


# In an IPC namespace of its own: an X server, and the program on it through the capture
# layer ($1), which kills the server as the shared memory's attach named by $2 begins; then
# the segments left in the namespace are listed.
LOST_WHILE_SETTING = """
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display 2>/dev/null &
server=$!
while ! test -s display; do sleep 0.05; done
DISPLAY=:$(cat display) LD_PRELOAD=$1 ANIM_CAPTURE_LOG=$PWD/capture.log ANIM_CAPTURE_NO_SLEEP=1 \\
    env "$2=$server" "$0" 2>player.err
echo "status $?"
wait
ipcs -m | sed 's/^/after /'
"""


@unittest.skipUnless(NAMESPACES, NO_NAMESPACES)
class LostWhileSetting(unittest.TestCase):
    def test_no_segment_left(self):
        """The display lost before the server has attached a segment (as the mode is set, or at
        the first attach of all): status 1, one line, and no segment left behind."""
        for where in ("ANIM_CAPTURE_KILL_AT_ATTACH", "ANIM_CAPTURE_KILL_AT_MODE_ATTACH"):
            for program in PROGRAMS:
                with self.subTest(where=where, program=program):
                    work = make_workdir(self)
                    out = subprocess.run([*UNSHARE, "sh", "-c", LOST_WHILE_SETTING, program_path(program), PRELOAD,
                                          where], cwd=work, capture_output=True, text=True, timeout=60).stdout
                    self.assertIn("status 1\n", out)
                    with open(f"{work}/player.err") as f:
                        self.assertEqual(f.read(), "the connection to the X display was lost; the animation stops\n")
                    with open(f"{work}/capture.log") as f:
                        self.assertIn(" forced kill ", f.read())
                    self.assertEqual([line for line in out.splitlines() if line.startswith("after 0x")], [], out)


@unittest.skipUnless(shutil.which("strace"), "needs strace")
@unittest.skipIf(emulated(), "strace cannot trace here: qemu's user emulation, which runs these programs, has no ptrace")
class SegmentPrivateFromCreation(unittest.TestCase):
    def test_kernel_creates_it_for_the_owner_alone(self):
        """The kernel is asked for the screen image's segment with mode 0600, so there is no
        moment at which another user may attach it; the library asks for 0777. The marker's
        segment before it, one row of 8 pixels of 4 bytes, is made the same way."""
        work = make_workdir(self)
        with Xvfb(24) as x:
            for program in PROGRAMS:
                with self.subTest(program=program):
                    trace = os.path.join(work, f"shmget-{program}.trace")
                    run = run_player(program, x.display, work, wrapper=("strace", "-f", "-qq", "-e", "trace=shmget",
                                                                          "-o", trace))
                    self.assertEqual((run.status, run.stderr), (0, ""))
                    with open(trace) as f:
                        calls = re.findall(r"shmget\((.*)\) += (\S+)", f.read())
                    self.assertEqual([(args, int(result) >= 0) for args, result in calls],
                                     [("IPC_PRIVATE, 32, IPC_CREAT|0600", True),
                                      (f"IPC_PRIVATE, {SCREEN_IMAGE_BYTES}, IPC_CREAT|0600", True)])


if __name__ == "__main__":
    unittest.main()
