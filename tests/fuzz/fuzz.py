"""Builds and runs the fuzz target over the player's reading of a picture and the library's BMP loader.

    python3 tests/fuzz/fuzz.py SECONDS [--build DIR] [--pictures DIR] [--workers N]

Everything goes into DIR (default: build/fuzz): the library's source, the one the Windows
build uses (tools/fetch_allegro_source.sh), built with clang, AddressSanitizer and coverage; the target; a corpus that grows from run to run; and any findings, in findings/.
The seeds are every kind of picture the player reads, every newer form it hands the library in the
Windows 3.x form, every damaged file of the tests, the files
at and one past each limit of the check, and the project's own pictures as the generator writes
them (DIR, default: build/pictures).

Exits 0 when nothing was found, 1 with a finding, 77 (a skip for CTest) without clang, under
qemu's user emulation, or when the fuzzer was killed from outside (run out of memory, say)
before it found anything.
"""

import argparse
import glob
import os
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import bmp_files  # noqa: E402
from harness import emulated  # noqa: E402

SANITIZE = "-fsanitize=address,fuzzer-no-link"
FETCH = os.path.join(ROOT, "tools", "fetch_allegro_source.sh")


def say(text):
    print(f"fuzz: {text}", flush=True)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def fetch_source(build):
    """The project's pinned source of the library in build/source; returns its folder.

    A source and library from before the pin or the patches changed are thrown away."""
    folder, library = os.path.join(build, "source"), os.path.join(build, "library")
    stamp = os.path.join(build, "source.id")
    source_id = subprocess.run([FETCH, "--id"], check=True, capture_output=True, text=True).stdout
    if os.path.isdir(folder) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == source_id:
                return folder
    for old in (folder, library):
        shutil.rmtree(old, ignore_errors=True)
    say("fetching the source of the library")
    if subprocess.run([FETCH, folder]).returncode != 0:
        raise SystemExit("fuzz: the source of the library could not be fetched")
    with open(stamp, "w") as f:
        f.write(source_id)
    return folder


def build_library(build, source):
    """The library as a static archive with the sanitizer and coverage: no X, no sound, no add-ons."""
    out = os.path.join(build, "library")
    archive = os.path.join(out, "lib", "liballeg.a")
    if os.path.exists(archive):
        return out, archive
    say("building the library with AddressSanitizer")
    options = ["SHARED=off", "WANT_X11=off", "WANT_MODULES=off", "WANT_OSS=off", "WANT_ALSA=off",
               "WANT_JACK=off", "WANT_SGIAUDIO=off", "WANT_ALLEGROGL=off", "WANT_LOADPNG=off",
               "WANT_LOGG=off", "WANT_JPGALLEG=off", "WANT_EXAMPLES=off", "WANT_TOOLS=off",
               "WANT_TESTS=off", "WANT_DOCS=off"]
    # The library asks for CMake 2.6, which CMake 4 refuses unless told the oldest policies to
    # take; older ones warn of a variable they do not use, and build as before.
    run(["cmake", "-S", source, "-B", out, "-DCMAKE_C_COMPILER=clang", "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_C_FLAGS_RELEASE=-O1 -g {SANITIZE} -w", "-DCMAKE_POLICY_VERSION_MINIMUM=3.5",
         f"-DCMAKE_PROJECT_ALLEGRO_INCLUDE={os.path.join(HERE, 'library_without_addons.cmake')}",
         *[f"-D{o}" for o in options]],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out, "--target", "allegro", "-j", str(os.cpu_count() or 2)],
        stdout=subprocess.DEVNULL)
    return out, archive


def build_target(build, source, library, archive):
    target = os.path.join(build, "fuzz_picture")
    inputs = [os.path.join(HERE, "fuzz_picture.cpp")] + [
        os.path.join(ROOT, "src", "pictures", name) for name in (
            "load_picture.cpp", "bmp_check.cpp", "bmp_library_form.cpp", "refusal.cpp")]
    if os.path.exists(target) and all(os.path.getmtime(p) < os.path.getmtime(target) for p in inputs + [archive]):
        return target
    say("building the fuzz target")
    run(["clang++", "-std=c++17", "-O1", "-g", "-fsanitize=address,fuzzer", "-Wall", "-Wextra",
         "-I", os.path.join(ROOT, "src"), "-I", os.path.join(library, "include"),
         "-I", os.path.join(source, "include"), *inputs, archive, "-lm", "-lpthread", "-ldl", "-lrt",
         "-o", target])
    return target


def can_build_fuzzers(build):
    if not (shutil.which("clang") and shutil.which("clang++")):
        return False
    probe = os.path.join(build, "probe.cpp")
    with open(probe, "w") as f:
        f.write('extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n')
    return subprocess.run(["clang++", "-fsanitize=address,fuzzer", probe, "-o", probe + ".out"],
                          capture_output=True).returncode == 0


def write_seeds(folder, pictures):
    """The seeds; returns the size of the largest."""
    os.makedirs(folder, exist_ok=True)
    for kind, colours in bmp_files.KINDS.items():
        for name, w, h in (("furo.bmp", 13, 7), ("suni1.bmp", 37, 29)):
            with open(os.path.join(folder, f"{kind}-{w}x{h}.bmp"), "wb") as f:
                f.write(bmp_files.write(bmp_files.make_picture(name, w, h, colours), kind))
    # The forms today's tools write, which the player hands the library as Windows 3.x pictures.
    for i, (label, colours, form) in enumerate(bmp_files.NEWER):
        with open(os.path.join(folder, f"newer-{i:02}.bmp"), "wb") as f:
            f.write(bmp_files.write_newer(bmp_files.make_picture("suni1.bmp", 37, 29, colours), **form))
    for i, (label, content, _) in enumerate(bmp_files.HOSTILE):
        with open(os.path.join(folder, f"hostile-{i:02}.bmp"), "wb") as f:
            f.write(content)
    # Each limit of the check met and one past it: a mutation of these lands on either side.
    for i, (label, content, _) in enumerate(bmp_files.EDGES):
        with open(os.path.join(folder, f"limit-{i:02}.bmp"), "wb") as f:
            f.write(content)
    found = glob.glob(os.path.join(pictures, "*.bmp"))
    if not found:
        raise SystemExit(f"fuzz: no pictures in {pictures}: build first")
    for path in found:
        shutil.copy(path, os.path.join(folder, "project-" + os.path.basename(path)))
    return max(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("seconds", type=int)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "fuzz"))
    parser.add_argument("--pictures", default=os.path.join(ROOT, "build", "pictures"))
    parser.add_argument("--workers", type=int, default=1, help="fuzzing processes side by side")
    args = parser.parse_args()

    if emulated():
        # An arm64 fuzzer under qemu on amd64 grew to 22 GB within its short run before the
        # kernel killed it, as it could have killed any other process of the machine.
        print("SKIPPED: the fuzzer is not run under qemu's user emulation, where its memory grows "
              "until the system kills it; a real machine of this kind runs it")
        return 77
    build = os.path.abspath(args.build)
    os.makedirs(build, exist_ok=True)
    if not can_build_fuzzers(build):
        print("SKIPPED: the fuzz target needs clang with libFuzzer and AddressSanitizer "
              "(Debian packages clang and the libclang-rt-N-dev of its version); scripts/test installs them")
        return 77
    source = fetch_source(build)
    library, archive = build_library(build, source)
    target = build_target(build, source, library, archive)

    seeds, corpus, findings = (os.path.join(build, d) for d in ("seeds", "corpus", "findings"))
    largest = write_seeds(seeds, os.path.abspath(args.pictures))
    for d in (corpus, findings):
        os.makedirs(d, exist_ok=True)
    say(f"fuzzing for {args.seconds} s with {args.workers} worker(s); findings go to {findings}/")
    cmd = [target, corpus, seeds, f"-max_total_time={args.seconds}", "-timeout=10", "-rss_limit_mb=2048",
           f"-max_len={max(20000, largest)}", "-print_final_stats=1", f"-artifact_prefix={findings}/"]
    if args.workers > 1:
        cmd += [f"-fork={args.workers}", "-ignore_crashes=0"]
    return run_fuzzer(cmd, findings)


def run_fuzzer(cmd, findings):
    """Runs the fuzzer; returns 0 when it found nothing, 1 with a finding, 77 when it was
    killed from outside before it could tell.

    The fuzzer catches the signals of a fault itself and writes the input into findings/
    before it exits, so a fuzzer killed by a signal that left no file there was killed
    from outside: that says nothing of the code under test."""
    before = set(os.listdir(findings))
    status = subprocess.run(cmd).returncode
    found = sorted(set(os.listdir(findings)) - before)
    if status < 0 and not found:
        say(f"not run to its end: {killed_by(-status)}; no finding")
        return 77
    if status != 0 or found:
        say(f"FOUND: status {status}, files {found}")
        return 1
    say("nothing found")
    return 0


def killed_by(number):
    try:
        name = signal.Signals(number).name
    except ValueError:
        name = f"signal {number}"
    if number == signal.SIGKILL:
        # Unless a person sent it, the kernel's out-of-memory killer did, or a time limit.
        return f"killed by {name} from outside, likely the system running out of memory (or a time limit)"
    return f"killed by {name} from outside"


if __name__ == "__main__":
    sys.exit(main())
