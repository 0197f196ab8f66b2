"""Runs one test command of the sanitizer build and fails it on any sanitizer report.

Every process that AddressSanitizer or UndefinedBehaviorSanitizer watches, the
programs, the capture layer in them and the generator, writes its report to a
file of its own in a fresh folder rather than to its standard error, which the
tests compare, so that a finding counts wherever it happens: in a test that
expects a failure, in a child process, in a run whose status nobody reads. The
reports are printed after the command, and any report makes the status 1.

UndefinedBehaviorSanitizer, a runtime of its own beside AddressSanitizer's,
still says what it found on standard error, and then aborts; AddressSanitizer
reports the abort, with the stack, in the file. Both are given the same file
name, as each runtime's setting of it reaches the other's.

Leaks are not reported here: the library and X keep memory until the process
ends, and the valgrind test tells the player's own from theirs.

    sanitized.py COMMAND [ARG...]
"""

import os
import shutil
import subprocess
import sys
import tempfile


def main(command):
    reports = tempfile.mkdtemp(prefix="anim-sanitizer-")
    try:
        report = os.path.join(reports, "report")
        env = dict(os.environ,
                   ASAN_OPTIONS=f"log_path={report}:halt_on_error=1:handle_abort=1:detect_leaks=0",
                   UBSAN_OPTIONS=f"log_path={report}:halt_on_error=1:abort_on_error=1:print_stacktrace=1")
        status = subprocess.call(command, env=env)
        found = sorted(os.listdir(reports))
        for name in found:
            with open(os.path.join(reports, name), errors="replace") as f:
                sys.stdout.write(f"--- sanitizer report {name} ---\n{f.read()}")
        if found:
            print(f"FAILED: {len(found)} sanitizer report(s)")
            return 1
        return status
    finally:
        shutil.rmtree(reports, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
