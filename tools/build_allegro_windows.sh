#!/bin/sh
# Builds Allegro 4.4 for 64-bit Windows from Debian's own source package and
# installs it into CACHE-DIR (headers, import library, alleg44.dll).
#
#   tools/build_allegro_windows.sh CACHE-DIR
#
# Needs apt-get, cmake, make and the mingw-w64 cross compilers.  The source
# comes from tools/fetch_allegro_source.sh: the version of the installed
# liballegro4.4, so that both builds agree, or without it the newest of the
# machine's release.  The patches named in tools/allegro-patches/series are
# applied to it in order, as Debian applies its own.  Does nothing when
# CACHE-DIR already holds a finished build of that version with those
# patches (or, without the installed library, of any version with them).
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
patches="$here/allegro-patches"
version=$(dpkg-query -W -f='${db:Status-Status} ${source:Version}' liballegro4.4 2>/dev/null |
          sed -n 's/^installed //p')
# The stamp's second line names the patches by their contents, so that a
# library built before a patch changed is built again.
patched=$(cd "$patches" && cat series $(cat series) | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(sed -n 2p "$stamp")" = "patches $patched" ] &&
   { [ -z "$version" ] || [ "$(sed -n 1p "$stamp")" = "$version" ]; }; then
    exit 0
fi
rm -f "$stamp"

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
for patch in $(cat "$patches/series"); do
    echo "   applying $patch"
    patch -d "$srcdir" -p1 --quiet --forward < "$patches/$patch" ||
        { echo "$0: $patch does not apply" >&2; exit 1; }
done
# No link time in the DLL, so that two builds of one source are the same bytes.
cmake -S "$srcdir" -B "$work/build" \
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
{ awk '/^Version:/ { print $2 }' "$dsc"; echo "patches $patched"; } > "$stamp"
echo "   installed into $cache"
