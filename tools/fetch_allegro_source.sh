#!/bin/sh
# Fetches Debian's source package of Allegro 4.4 into DEST-DIR: its .dsc,
# the upstream tarball (checked against the .dsc) and, where the mirror
# serves it, Debian's own changes.
#
#   tools/fetch_allegro_source.sh DEST-DIR [VERSION]
#
# Without VERSION, the newest of the machine's release. The source comes
# through apt with a private list of deb-src sources made from the machine's
# own Debian sources, so the system's apt setup is never touched.
#
# Exit status: 0 when the files are there, 3 when the source cannot be
# fetched, 1 on any other failure, 2 on wrong arguments.
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 DEST-DIR [VERSION]" >&2
    exit 2
fi
mkdir -p "$1"
dest=$(cd "$1" && pwd)
package=allegro4.4
wanted=$package${2:+=$2}

apt=$(mktemp -d)
trap 'rm -rf "$apt"' EXIT
trap 'exit 1' HUP INT TERM

# deb-src twins of the machine's Debian sources for its own release.
. /etc/os-release
mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    sort -u |
    awk -v release="$VERSION_CODENAME" '$2 == release {
        print "Types: deb-src\nURIs: " $1 "\nSuites: " $2 "\nComponents: " $3
        print "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n" }' \
    > "$apt/sources/src.sources"
if [ ! -s "$apt/sources/src.sources" ]; then
    echo "$0: no Debian source for release '$VERSION_CODENAME' among apt's sources" >&2
    exit 3
fi
apt_private() {
    apt-get -q \
        -o Dir::Etc::SourceList=/dev/null \
        -o Dir::Etc::SourceParts="$apt/sources" \
        -o Dir::State::Lists="$apt/lists" \
        -o Dir::Cache="$apt/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

echo "== fetching the $wanted source"
if ! apt_private update >/dev/null; then
    echo "$0: the lists of Debian sources could not be fetched" >&2
    exit 3
fi
cd "$dest"
# Some mirrors serve the upstream tarball but not Debian's changes, and then
# the whole download fails; the description and the tarball still serve.
if ! apt_private source --download-only "$wanted" >/dev/null 2>&1 &&
   ! (apt_private source --download-only --dsc-only "$wanted" >/dev/null &&
      apt_private source --download-only --tar-only "$wanted" >/dev/null); then
    echo "$0: the $wanted source could not be fetched" >&2
    exit 3
fi

# apt has checked the .dsc against the signed index; check the tarball
# against the .dsc.
dsc=$(ls "$dest"/*.dsc)
tarball=$(ls "$dest"/*.orig.tar.*)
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
