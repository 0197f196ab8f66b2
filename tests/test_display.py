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

from harness import PROGRAMS, Xvfb, make_workdir, program_path, run_player
from model_check import Expected, check_run

# An IPC namespace needs root; a normal user gets one inside a user namespace of its own,
# as its root.
AS_ROOT = os.geteuid() == 0
UNSHARE = ("unshare", "--ipc") if AS_ROOT else ("unshare", "--user", "--map-root-user", "--ipc")
SCREEN_IMAGE_BYTES = 640 * 480 * 4


def with_foreign_segment(size):
    """A server in an IPC namespace of its own in which a segment of size bytes already has
    number 0, the number the program's own namespace gives its first segment."""
    make = f"import ctypes; ctypes.CDLL(None).shmget(0, {size}, 0o1600)"
    return (*UNSHARE, "sh", "-c", f"python3 -c '{make}' && exec \"$@\"", "sh")


@unittest.skipUnless(shutil.which("unshare"), "needs unshare (util-linux)")
class ServerSharesNoMemory(unittest.TestCase):
    def play_on(self, display, wrapper, mode_sets, work, expected, label):
        """Both programs on display play every frame, the server showing each one, and
        set the mode mode_sets times."""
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
                self.assertEqual(run.mode_requests, [(32, 0)] * mode_sets)

    def test_every_frame_reaches_the_screen(self):
        work = make_workdir(self)
        expected = Expected(work, 32)
        # (case, the server's wrapper, the program's, how often the mode is set: once, or
        # once more through the plain path)
        cases = [
            ("server and program share memory", (), (), 1),
            ("each in an IPC namespace of its own", UNSHARE, UNSHARE, 2),
            ("the server's namespace holds a foreign segment as large", with_foreign_segment(SCREEN_IMAGE_BYTES),
             UNSHARE, 2),
            ("the server's namespace holds a small foreign segment", with_foreign_segment(4096), UNSHARE, 2),
        ]
        for label, server_wrapper, wrapper, mode_sets in cases:
            with Xvfb(24, wrapper=server_wrapper) as x:
                self.play_on(x.display, wrapper, mode_sets, work, expected, label)

    def test_missing_picture_after_a_refusal(self):
        """The server's answer is read while the pictures load; a run that ends there, before
        any frame, still takes the plain path first and then tells of the picture."""
        work = make_workdir(self, leave_out=["main.bmp", "grass.bmp"])
        cases = [
            ("each in an IPC namespace of its own", UNSHARE),
            ("the server's namespace holds a foreign segment as large", with_foreign_segment(SCREEN_IMAGE_BYTES)),
            ("the server's namespace holds a small foreign segment", with_foreign_segment(4096)),
        ]
        for label, server_wrapper in cases:
            with Xvfb(24, wrapper=server_wrapper) as x:
                for program in PROGRAMS:
                    with self.subTest(case=label, program=program):
                        run = run_player(program, x.display, work, wrapper=UNSHARE)
                        self.assertEqual((run.status, run.stderr), (1, ""))
                        self.assertEqual(run.mode_requests, [(32, 0)] * 2)
                        self.assertEqual(len(run.messages), 1)
                        self.assertIn("main.bmp", run.messages[0])
                        self.assertIn("grass.bmp", run.messages[0])
                        self.assertEqual(run.named("frame"), [])

    def test_every_form_of_the_display_name(self):
        """The plain path names the same display in each form a user may give it."""
        work = make_workdir(self)
        expected = Expected(work, 32)
        with Xvfb(24, wrapper=UNSHARE, tcp=True) as x:
            number = x.display[1:]
            # (form, DISPLAY, how often the mode is set): a host name is not local, so the
            # library never tries shared memory there and needs no second mode.
            cases = [
                (":N", f":{number}", 2),
                (":N.S", f":{number}.0", 2),
                ("unix:N", f"unix:{number}", 2),
                ("unix:N.S", f"unix:{number}.0", 2),
                ("host name", f"localhost:{number}.0", 1),
            ]
            for form, display, mode_sets in cases:
                self.play_on(display, UNSHARE, mode_sets, work, expected, f"{form} ({display})")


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


@unittest.skipUnless(shutil.which("unshare") and shutil.which("setpriv"), "needs unshare and setpriv (util-linux)")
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


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class SegmentPrivateFromCreation(unittest.TestCase):
    def test_kernel_creates_it_for_the_owner_alone(self):
        """The kernel is asked for the screen image's segment with mode 0600, so there is no
        moment at which another user may attach it; the library asks for 0777."""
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
                                     [(f"IPC_PRIVATE, {SCREEN_IMAGE_BYTES}, IPC_CREAT|0600", True)])


if __name__ == "__main__":
    unittest.main()
