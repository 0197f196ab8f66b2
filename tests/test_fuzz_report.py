"""tests/fuzz/fuzz.py's word on a fuzzer's run: a fault it found (a file in findings/), nothing
found, or a fuzzer killed from outside (the system out of memory, a time limit), which is no
finding and cannot tell either, so the test is skipped with the reason.

Stand-in fuzzers, small shell scripts given the findings folder, end as the real one can."""

import contextlib
import io
import os
import sys
import unittest

from harness import ROOT, work_folder

sys.path.insert(0, os.path.join(ROOT, "tests", "fuzz"))
import fuzz  # noqa: E402

KILLED = "fuzz: not run to its end: killed by SIGKILL from outside, likely the system running out of memory " \
         "(or a time limit); no finding\n"


class Report(unittest.TestCase):
    def test_what_each_ending_counts_as(self):
        cases = [
            # the fuzzer's script ($1: findings/), a finding left from an earlier run, status, what it says
            ("exit 0", False, 0, "fuzz: nothing found\n"),
            ("echo x > $1/crash-1; exit 77", False, 1, "fuzz: FOUND: status 77, files ['crash-1']\n"),
            ("exit 1", False, 1, "fuzz: FOUND: status 1, files []\n"),
            ("kill -KILL $$", False, 77, KILLED),
            ("kill -KILL $$", True, 77, KILLED),
            ("kill -TERM $$", False, 77, "fuzz: not run to its end: killed by SIGTERM from outside; no finding\n"),
            ("echo x > $1/oom-1; kill -KILL $$", False, 1, "fuzz: FOUND: status -9, files ['oom-1']\n"),
        ]
        for script, earlier, status, said in cases:
            with self.subTest(script=script, earlier=earlier):
                findings = work_folder(self, "anim-findings-")
                if earlier:
                    open(os.path.join(findings, "crash-0"), "w").close()
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    got = fuzz.run_fuzzer(["sh", "-c", script, "sh", findings], findings)
                self.assertEqual((got, out.getvalue()), (status, said))


if __name__ == "__main__":
    unittest.main()
