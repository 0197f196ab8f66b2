"""The X display as users' machines have it: a server that cannot share the program's memory.

The library keeps its screen image in shared memory when the display looks local.
A server in another IPC namespace (the program in a container that shares only
the X socket) refuses to attach it; the run must then play through the plain
path. Both the server and the program get IPC namespaces of their own, so no
segment of the machine's can stand in for the program's by chance.
"""

import shutil
import subprocess
import unittest

from harness import PROGRAMS, Xvfb, make_workdir, program_path, run_player
from model_check import Expected, check_run

UNSHARE = ("unshare", "--ipc")


@unittest.skipUnless(shutil.which("unshare"), "needs unshare (util-linux)")
class ServerSharesNoMemory(unittest.TestCase):
    def test_every_frame_reaches_the_screen(self):
        work = make_workdir(self)
        expected = Expected(work, 32)
        cases = [("server and program share memory", ()), ("each in an IPC namespace of its own", UNSHARE)]
        for label, wrapper in cases:
            with Xvfb(24, wrapper=wrapper) as x:
                for program in PROGRAMS:
                    with self.subTest(case=label, program=program):
                        def play(frames_dir=None):
                            return run_player(program, x.display, work, wrapper=wrapper, frames_dir=frames_dir,
                                              extra_env={"ANIM_CAPTURE_SERVER_FRAMES": "1"})
                        run = play()
                        self.assertEqual(run.stderr, "")
                        check_run(self, run, expected, play, f"{label}, {program}")
                        # What the server shows at each pause is the frame just presented.
                        self.assertEqual(run.server_frame_crcs, run.frame_crcs)
                        # The mode is set once, or once more through the plain path.
                        self.assertEqual(run.mode_requests, [(32, 0)] * (2 if wrapper else 1))


# In an IPC namespace of its own: an X server, the program on it, the server killed
# a second into the run, then the shared memory segments left in the namespace.
DISPLAY_LOST = """
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>display 2>/dev/null &
server=$!
while ! test -s display; do sleep 0.05; done
DISPLAY=:$(cat display) "$0" 2>player.err &
player=$!
sleep 1
kill -9 $server
wait $player
echo "status $?"
ipcs -m
"""


@unittest.skipUnless(shutil.which("unshare"), "needs unshare (util-linux)")
class DisplayLost(unittest.TestCase):
    def test_no_shared_memory_left_behind(self):
        """The program ends at once when the display goes; the screen image's segment goes with it."""
        for program in PROGRAMS:
            with self.subTest(program=program):
                work = make_workdir(self)
                out = subprocess.run([*UNSHARE, "sh", "-c", DISPLAY_LOST, program_path(program)], cwd=work,
                                     capture_output=True, text=True, timeout=60).stdout
                self.assertIn("status 1", out)
                with open(f"{work}/player.err") as f:
                    self.assertEqual(f.read(), "the connection to the X display was lost; the animation stops\n")
                segments = [line for line in out.splitlines() if line.startswith("0x")]
                self.assertEqual(segments, [], out)


if __name__ == "__main__":
    unittest.main()
