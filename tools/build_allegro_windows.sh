#!/bin/sh
# Builds Allegro 4.4 for 64-bit Windows from the project's pinned source
# (tools/fetch_allegro_source.sh, with the project's patches) and installs it
# into CACHE-DIR (headers, import library, alleg44.dll).
#
#   tools/build_allegro_windows.sh CACHE-DIR
#
# Needs apt-get, cmake, make, patch and the mingw-w64 cross compilers.  Does
# nothing when CACHE-DIR already holds a finished build of that source with
# those patches.
#
# Exit status: 0 when the library is there, 3 when its source cannot be
# fetched, 1 on any other failure, 2 on wrong arguments.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 CACHE-DIR" >&2
    exit 2
fi
mkdir -p "$1"
cache=$(cd "$1" && pwd)
stamp="$cache/.built"
here=$(cd "$(dirname "$0")" && pwd)
# The stamp names the source and patches by their sums, so that a library
# built before either changed is built again.
source="source $("$here/fetch_allegro_source.sh" --id)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$source" ]; then
    exit 0
fi
rm -f "$stamp"

toolchain="$here/../cmake/mingw-w64-x86_64.cmake"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

echo "== fetching the source of allegro4.4"
srcdir="$work/src"
"$here/fetch_allegro_source.sh" "$srcdir"

echo "== building allegro4.4 for Windows"
# No link time in the DLL, so that two builds of one source are the same bytes.
# The library asks for CMake 2.6, which CMake 4 refuses unless told the oldest
# policies to take; older ones warn of a variable they do not use.
cmake -S "$srcdir" -B "$work/build" \
    -DCMAKE_POLICY_VERSION_MINIMUM=3.5 \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$cache" \
    -DSHARED=ON \
    -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DWANT_EXAMPLES=OFF -DWANT_TESTS=OFF -DWANT_TOOLS=OFF \
    -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -n 50 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >/dev/null
echo "$source" > "$stamp"
echo "   installed into $cache"
