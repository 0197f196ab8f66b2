"""A complete run under valgrind: no memory errors, and nothing of the player's own left behind.

The library and X keep some memory until the process ends; that is theirs.
What the player owns is what it allocates itself and the bitmaps it makes
through the library, so a block left at the end counts as the player's when
the player's own code called an allocator or one of those library calls.
"""

import os
import shutil
import unittest
import xml.etree.ElementTree as ET

from animation import FRAMES
from harness import PICTURES_DIR, Xvfb, make_workdir, program_path, run_player, work_folder

ALLOCATORS = {"malloc", "calloc", "realloc", "strdup", "operator new(unsigned long)",
              "operator new[](unsigned long)"}
BITMAP_MAKERS = {"create_bitmap", "create_bitmap_ex", "create_sub_bitmap", "create_system_bitmap",
                 "create_video_bitmap", "load_bitmap", "load_bmp", "load_bmp_pf"}


def own_call(stack, program):
    """The call that the player's innermost frame made, if the player is on the stack at all."""
    for inner, frame in zip(stack, stack[1:]):
        if frame.findtext("obj") == program:
            return inner.findtext("fn") or "?"
    return None


def describe(errors):
    """Each error with the stack where it happened (or where the block was allocated)."""
    out = []
    for error in errors:
        what = error.findtext("xwhat/text") or error.findtext("what")
        out.append(f"{error.findtext('kind')}: {what}")
        for f in error.find("stack").findall("frame")[:12]:
            out.append(f"    {f.findtext('fn') or '?'} ({os.path.basename(f.findtext('obj') or '?')})")
    return "\n".join(out)


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
class UnderValgrind(unittest.TestCase):
    def test_complete_run(self):
        work = make_workdir(self, PICTURES_DIR)
        report = os.path.join(work_folder(self, "anim-valgrind-"), "memcheck.xml")
        with Xvfb(24) as x:
            run = run_player("anim_windowed", x.display, work, timeout=600, wrapper=(
                "valgrind", "--xml=yes", f"--xml-file={report}",
                "--leak-check=full", "--show-leak-kinds=all"))
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(len(run.frames), FRAMES)

        program = os.path.realpath(program_path("anim_windowed"))
        errors, own_leaks = [], []
        for error in ET.parse(report).getroot().findall("error"):
            if not error.findtext("kind").startswith("Leak_"):
                errors.append(error)
                continue
            call = own_call(error.find("stack").findall("frame"), program)
            if call in ALLOCATORS or call in BITMAP_MAKERS:
                own_leaks.append(error)
        if errors:
            self.fail("memory errors:\n" + describe(errors))
        if own_leaks:
            self.fail("memory of the player's own left at the end:\n" + describe(own_leaks))


if __name__ == "__main__":
    unittest.main()
