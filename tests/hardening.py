"""The hardening check of the programs a build made: every unit compiled with the hardening flags
of the release's own packages, as the compiler recorded its options, and hardening-check passing
the programs (a build folder's, and any installed copies of them)."""

import platform
import re
import subprocess


def start_files_marked():
    """Whether the C library's start files carry the x86 control-flow marks."""
    crt1 = subprocess.run(["g++", "-print-file-name=crt1.o"], check=True, capture_output=True,
                          text=True).stdout.strip()
    notes = subprocess.run(["readelf", "-n", crt1], capture_output=True, text=True).stdout
    return "x86 feature: IBT, SHSTK" in notes


def unit_options(program):
    """The options of each unit of a program, as the compiler recorded them (units compiled alike
    share one entry): there in every build type, with debugging information or without, and gone
    from a stripped copy."""
    section = subprocess.run(["readelf", "--string-dump=.GCC.command.line", program], check=True,
                             capture_output=True, text=True).stdout
    producers = set(re.findall(r"^\s*\[\s*[0-9a-f]+\]\s+(.*)", section, re.MULTILINE))
    # GCC records -fcf-protection as its default level, "full".
    return [{o.replace("-fcf-protection=full", "-fcf-protection") for o in p.split()} for p in producers]


def assert_hardened(test, built, programs, keepers):
    """Fails test unless every unit of the built programs (a build folder's, unstripped) has the
    release's hardening flags, and hardening-check passes the programs and the keepers."""
    defaults = subprocess.run(["dpkg-buildflags", "--get", "CXXFLAGS"], check=True, capture_output=True,
                              text=True).stdout.split()
    hardening = [f for f in defaults if f.startswith(("-fstack-", "-fcf-", "-mbranch-"))]
    optimised = True
    for program in built:
        with test.subTest(program=program):
            units = unit_options(program)
            test.assertTrue(units, f"{program} records no compiler options")
            for options in units:
                test.assertEqual([f for f in hardening if f not in options], [], sorted(options))
                optimised &= any(o.startswith("-O") and o != "-O0" for o in options)
    # Fortified functions need the optimiser, which a Debug build goes without; every
    # other check stands there.
    fortify = [] if optimised else ["--nofortify"]
    skip = []
    # The control-flow marks reach a program only when the C library's start files carry
    # them too, as neither Debian 12's nor 13's do; branch protection is an ARM64 feature.
    if not start_files_marked():
        skip.append("--nocfprotection")
    tool = subprocess.run(["hardening-check", "--help"], capture_output=True, text=True).stdout
    if platform.machine() != "aarch64" and "--nobranchprotection" in tool:
        skip.append("--nobranchprotection")
    run = subprocess.run(["hardening-check", *fortify, *skip, *programs], capture_output=True, text=True)
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    # Every call of the keeper's that the fortified C library could check (recv into a
    # message of a fixed size, open with fixed flags) is one the compiler proves safe, so it
    # calls no checked function; the tool, which looks for one, cannot tell that from a
    # build without fortification.
    run = subprocess.run(["hardening-check", "--nofortify", *skip, *keepers], capture_output=True, text=True)
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
