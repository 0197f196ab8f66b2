#!/bin/sh
# Builds Allegro 4.4 for 64-bit Windows from Debian's own source package and
# installs it into CACHE-DIR (headers, import library, alleg44.dll).
#
#   tools/build_allegro_windows.sh CACHE-DIR
#
# Needs apt-get, cmake, make and the mingw-w64 cross compilers.  The source
# comes through apt with a private list of deb-src sources made from the
# machine's own Debian sources, so the system's apt setup is never touched.
# Does nothing when CACHE-DIR already holds a finished build.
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
if [ -f "$stamp" ]; then
    exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/../cmake/mingw-w64-x86_64.cmake"
package=allegro4.4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

# deb-src twins of the machine's Debian sources for its own release.
. /etc/os-release
mkdir -p "$work/apt/sources" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    sort -u |
    awk -v release="$VERSION_CODENAME" '$2 == release {
        print "Types: deb-src\nURIs: " $1 "\nSuites: " $2 "\nComponents: " $3
        print "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n" }' \
    > "$work/apt/sources/src.sources"
if [ ! -s "$work/apt/sources/src.sources" ]; then
    echo "$0: no Debian source for release '$VERSION_CODENAME' among apt's sources" >&2
    exit 3
fi
apt_private() {
    apt-get -q \
        -o Dir::Etc::SourceList=/dev/null \
        -o Dir::Etc::SourceParts="$work/apt/sources" \
        -o Dir::State::Lists="$work/apt/lists" \
        -o Dir::Cache="$work/apt/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

echo "== fetching the $package source"
mkdir "$work/src"
# A plain 'apt-get source' also wants to apply Debian's patches, which this
# build does not need; download the description and the upstream tarball.
if ! (apt_private update >/dev/null &&
      cd "$work/src" &&
      apt_private source --download-only --dsc-only "$package" >/dev/null &&
      apt_private source --download-only --tar-only "$package" >/dev/null); then
    echo "$0: the $package source could not be fetched" >&2
    exit 3
fi

# apt has checked the .dsc against the signed index; check the tarball
# against the .dsc.
dsc=$(ls "$work"/src/*.dsc)
tarball=$(ls "$work"/src/*.orig.tar.*)
expected=$(awk -v name="$(basename "$tarball")" '
    /^Checksums-Sha256:/ { inside = 1; next }
    /^[^ ]/ { inside = 0 }
    inside && $3 == name { print $1 }' "$dsc")
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
    echo "$0: checksum of $(basename "$tarball") does not match $(basename "$dsc")" >&2
    exit 1
fi
echo "   $(basename "$tarball"): sha256 $actual matches"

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
basename "$dsc" > "$stamp"
echo "   installed into $cache"
