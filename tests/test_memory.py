"""Runs under valgrind, complete ones and one that fails: no memory errors, and nothing of the
player's own left behind.

The library and X keep some memory until the process ends; that is theirs.
What the player owns is what it allocates itself and the bitmaps it makes
through the library, so a block left at the end counts as the player's when
the player's own code called an allocator or one of those library calls.
"""

import os
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ET

from animation import FRAMES, PICTURES
from harness import (PICTURES_DIR, RECORDING_BOX_DIR, make_workdir, program_path, run_player, work_folder,
                     x_workers)

ALLOCATORS = {"malloc", "calloc", "realloc", "strdup", "operator new(unsigned long)",
              "operator new[](unsigned long)"}
BITMAP_MAKERS = {"create_bitmap", "create_bitmap_ex", "create_sub_bitmap", "create_system_bitmap",
                 "create_video_bitmap", "load_bitmap", "load_bmp", "load_bmp_pf"}
LOST = {"Leak_DefinitelyLost", "Leak_IndirectlyLost", "Leak_PossiblyLost"}
LEAKS = LOST | {"Leak_StillReachable"}
CONVERT = "/usr/bin/convert"   # Debian's ImageMagick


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


def convert(source, target, *options):
    subprocess.run([CONVERT, source, *options, target], check=True)


@unittest.skipUnless(shutil.which("valgrind"), "valgrind is not installed")
class UnderValgrind(unittest.TestCase):
    def test_runs(self):
        """A complete run of the project's pictures; one of pictures in the forms ImageMagick
        writes (newer headers, true colour, alpha), which the player rewrites for the library; and
        a run that fails, a picture missing and one refused, and shows the box."""
        newer = make_workdir(self, PICTURES_DIR)
        forms = [(), ("-type", "TrueColor"), ("-type", "TrueColorAlpha")]
        for i, name in enumerate(PICTURES):
            convert(os.path.join(PICTURES_DIR, name), os.path.join(newer, name), *forms[i % len(forms)])
        failed = make_workdir(self, PICTURES_DIR, leave_out=("furo.bmp",))
        with open(os.path.join(failed, "grass.bmp"), "wb") as f:
            f.write(b"not a picture\n")
        box = {"ANIM_CAPTURE_SHOW_MESSAGES": "1", "PATH": RECORDING_BOX_DIR,
               "ANIM_TEST_BOX": os.path.join(work_folder(self), "box")}
        # (label, folder, settings, status); a run that fails leaves by exit() with the message
        # and the list of failures still in hand, which counts only once it is lost.
        cases = [("the project's pictures", make_workdir(self, PICTURES_DIR), {}, 0),
                 ("ImageMagick's forms", newer, {}, 0),
                 ("a picture missing, one refused, the box", failed, box, 1)]

        def one(display, work, env):
            report = os.path.join(work_folder(self, "anim-valgrind-"), "memcheck.xml")
            run = run_player("anim_windowed", display, work, timeout=600, extra_env=env, wrapper=(
                shutil.which("valgrind"), "--xml=yes", f"--xml-file={report}", "--leak-check=full", "--show-leak-kinds=all"))
            return run, report

        with x_workers(24, len(cases)) as submit:
            futures = [(case, submit(one, case[1], case[2])) for case in cases]
            for (label, work, env, status), future in futures:
                with self.subTest(run=label):
                    run, report = future.result()
                    self.assertEqual(run.status, status, run.stderr)
                    if status == 0:
                        self.assertEqual(len(run.frames), FRAMES)
                    else:
                        self.assertTrue(os.path.exists(env["ANIM_TEST_BOX"]), "no box")
                    self.check_report(report, LEAKS if status == 0 else LOST)

    def check_report(self, report, kinds):
        program = os.path.realpath(program_path("anim_windowed"))
        errors, own_leaks = [], []
        for error in ET.parse(report).getroot().findall("error"):
            kind = error.findtext("kind")
            if not kind.startswith("Leak_"):
                errors.append(error)
                continue
            if kind not in kinds:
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
