#!/bin/sh
# Builds Allegro 4.4 for 64-bit Windows from Debian's own source package and
# installs it into CACHE-DIR (headers, import library, alleg44.dll).
#
#   tools/build_allegro_windows.sh CACHE-DIR
#
# Needs apt-get, cmake, make and the mingw-w64 cross compilers.  The source
# comes from tools/fetch_allegro_source.sh: the version of the installed
# liballegro4.4, so that both builds agree, or without it the newest of the
# machine's release.  Does nothing when CACHE-DIR already holds a finished
# build of that version (or, without the installed library, of any version).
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
version=$(dpkg-query -W -f='${db:Status-Status} ${source:Version}' liballegro4.4 2>/dev/null |
          sed -n 's/^installed //p')
if [ -f "$stamp" ] && { [ -z "$version" ] || [ "$(cat "$stamp")" = "$version" ]; }; then
    exit 0
fi
rm -f "$stamp"

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/../cmake/mingw-w64-x86_64.cmake"
package=allegro4.4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

mkdir "$work/src"
"$here/fetch_allegro_source.sh" "$work/src" ${version:+"$version"}
dsc=$(ls "$work"/src/*.dsc)
tarball=$(ls "$work"/src/*.orig.tar.*)

echo "== building $package for Windows"
tar -xf "$tarball" -C "$work/src"
srcdir=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d)
cmake -S "$srcdir" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$cache" \
    -DSHARED=ON \
    -DWANT_EXAMPLES=OFF -DWANT_TESTS=OFF -DWANT_TOOLS=OFF \
    -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -n 50 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >/dev/null
awk '/^Version:/ { print $2 }' "$dsc" > "$stamp"
echo "   installed into $cache"
