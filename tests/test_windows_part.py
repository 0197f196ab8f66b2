"""tests/windows/run.sh where Wine cannot be had: on an architecture whose Wine cannot run
x86-64 programs, and on a release that packages no Wine, it does not run and says why, with
status 0; where Wine is packaged, a failed install stays a failure.

The machine is told through stand-ins on PATH: dpkg names the architecture, apt-cache answers
for wine, dpkg-query finds nothing installed and apt-get installs nothing, writing down each
call."""

import os
import subprocess
import unittest

from harness import ROOT, work_folder

RUN = os.path.join(ROOT, "tests", "windows", "run.sh")
PACKAGED = "wine:\n  Installed: (none)\n  Candidate: 8.0~repack-4\n  Version table:\n"
REMOVED = "wine:\n  Installed: (none)\n  Candidate: (none)\n  Version table:\n"
UNKNOWN = ""
FAILED = "windows: FAILED: the cross compilers, Wine or Xvfb could not be installed\n"


def stand_ins(folder, arch, policy):
    """The machine's tools as the case has them; apt-get's calls go to folder/apt-get.log."""
    log = os.path.join(folder, "apt-get.log")
    tools = {
        "dpkg": f'[ "$1" = --print-architecture ] && echo {arch}',
        "apt-cache": f"[ \"$1 $2\" = 'policy wine' ] && printf '%s' '{policy}'",
        "dpkg-query": "exit 1",
        "apt-get": f'echo "$*" >> {log}\n[ "$1" = update ] || {{ echo "E: Unable to locate package wine" >&2; exit 100; }}',
        "sudo": 'exec "$@"',
    }
    for name, body in tools.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\n{body}\n")
        os.chmod(path, 0o755)
    return log


class WithoutWine(unittest.TestCase):
    def test_runs_only_where_wine_can_be_had(self):
        cases = [
            # architecture, apt's answer for wine, status, last line, apt-get asked to install
            ("arm64", PACKAGED, 0, "windows: not run: Wine cannot run x86-64 programs on arm64", False),
            ("i386", PACKAGED, 0, "windows: not run: Wine cannot run x86-64 programs on i386", False),
            ("amd64", UNKNOWN, 0, "has no wine package", True),
            ("amd64", REMOVED, 0, "has no wine package", True),
            ("amd64", PACKAGED, 1, None, True),
        ]
        for arch, policy, status, said, installed in cases:
            with self.subTest(arch=arch, policy=policy):
                folder = work_folder(self, "anim-machine-")
                log = stand_ins(folder, arch, policy)
                run = subprocess.run([RUN, folder], env=dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"]),
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                if said is None:
                    self.assertTrue(run.stderr.endswith(FAILED), run.stderr)
                    self.assertNotIn("not run", run.stdout)
                else:
                    last = run.stdout.splitlines()[-1]
                    self.assertTrue(last.startswith("windows: not run: ") and last.endswith(said), run.stdout)
                    self.assertNotIn("FAILED", run.stderr)
                self.assertEqual(os.path.exists(log), installed)
                if installed:
                    with open(log) as f:
                        self.assertIn("install", f.read())


if __name__ == "__main__":
    unittest.main()
