#!/bin/sh
# Builds the Windows programs with the mingw-w64 cross compilers, packs the
# release zip, and runs their tests under Wine on private Xvfb servers.
#
#   tests/windows/run.sh BUILD-DIR
#
# BUILD-DIR is a native build of the project: its pictures/ and icons/ are
# the ones the cross build takes (or the folder in ANIM_PICTURES).  The
# library for Windows is built once into BUILD-DIR/windows/allegro and kept
# there; the programs are built in BUILD-DIR/windows/build and the zip
# written into BUILD-DIR/windows/build/release.  The tests' Wine prefixes are
# made in BUILD-DIR/windows/prefixes.  Installs the Debian
# packages it needs when they are missing (with sudo when not root); when
# they cannot be had, or the library's source cannot be fetched, it fails:
# a Windows part that did not run has checked nothing.  Only where Wine
# cannot be had at all (an architecture whose Wine cannot run x86-64
# programs, a release that packages no Wine) it does not run, says so and
# why (tests/windows/wine_here.sh), and exits 0.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD-DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
pictures=${ANIM_PICTURES:-$build/pictures}
icons="$build/icons"
allegro="$build/windows/allegro"
cross="$build/windows/build"

# Wine's X11 driver loads the X extension libraries itself, so they are named.
packages="cmake make python3 gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64
          wine wine64 fonts-wine libxrandr2 libxrender1 libxi6 libxcursor1
          libxcomposite1 libxinerama1 libxxf86vm1 libxfixes3
          xvfb xdotool imagemagick openbox x11-utils patch"
not_run() {
    echo "windows: not run: $1"
    exit 0
}
reason=$("$root/tests/windows/wine_here.sh") || not_run "$reason"
if ! "$root/scripts/install-deps" $packages; then
    reason=$("$root/tests/windows/wine_here.sh" --packaged) || not_run "$reason"
    echo "windows: FAILED: the cross compilers, Wine or Xvfb could not be installed" >&2
    exit 1
fi

seconds() { date +%s; }

started=$(seconds)
status=0
"$root/tools/build_allegro_windows.sh" "$allegro" || status=$?
if [ "$status" -eq 3 ]; then
    echo "windows: FAILED: the library's source could not be fetched" >&2
    exit 1
elif [ "$status" -ne 0 ]; then
    exit "$status"
fi
echo "windows: library ready in $(($(seconds) - started)) s"

started=$(seconds)
cmake -S "$root" -B "$cross" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DALLEGRO_WIN_PREFIX="$allegro" \
    -DANIM_NATIVE_PICTURES_DIR="$pictures" \
    -DANIM_NATIVE_ICONS_DIR="$icons" >/dev/null
cmake --build "$cross" --parallel "$(nproc)" >/dev/null
rm -rf "$cross/release"
(cd "$cross" && cpack -G ZIP -B "$cross/release" >/dev/null)
zip=$(ls "$cross"/release/*.zip)
echo "windows: programs built and packed in $(($(seconds) - started)) s:" \
     "$(basename "$zip"), $(wc -c < "$zip") bytes, sha256 $(sha256sum < "$zip" | cut -d' ' -f1)"

started=$(seconds)
cd "$root/tests/windows"
rm -rf "$build/windows/prefixes"
mkdir -p "$build/windows/prefixes"
status=0
ANIM_WINE_PREFIXES="$build/windows/prefixes" ANIM_WIN_PROGRAMS="$cross" ANIM_PICTURES="$cross/pictures" \
ANIM_WIN_ZIP="$zip" ANIM_ICON="$icons/anim.ico" ANIM_WIN_ALLEGRO="$allegro" ANIM_NATIVE_PICTURES="$pictures" \
python3 - <<'EOF' || status=$?
import sys
import unittest

result = unittest.TextTestRunner(verbosity=2).run(
    unittest.defaultTestLoader.loadTestsFromNames(["test_programs", "test_ending", "test_release"]))
failed = len(result.failures) + len(result.errors)
passed = max(result.testsRun - failed - len(result.skipped), 0)
print(f"windows: {passed} passed, {failed} failed, {len(result.skipped)} skipped")
sys.exit(0 if result.wasSuccessful() else 1)
EOF
echo "windows: tests ran in $(($(seconds) - started)) s"
exit "$status"
