#!/bin/sh
# Puts the project's one source of Allegro 4.4 into DEST-DIR, unpacked and
# with the patches named in tools/allegro-patches/series applied in order,
# ready to build.
#
#   tools/fetch_allegro_source.sh DEST-DIR
#   tools/fetch_allegro_source.sh --id
#
# The files to build from are named, with their SHA-256, in
# tools/allegro-source.sha256, and nothing else is used: each comes through
# apt from the release's source index where the index lists it, or else
# straight from the pool of the machine's own Debian mirror, and is checked
# against its recorded sum before use.  apt's own list of sources is never
# touched: a private one is made from it.  DEST-DIR must be empty or absent.
#
# --id prints a sum of the recorded files and the patches, which changes
# whenever the source built from would: builds keep it to know when to
# start again.
#
# Exit status: 0 when the source is there, 3 when it cannot be fetched, 1 on
# any other failure, 2 on wrong arguments.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
pin="$here/allegro-source.sha256"
patches="$here/allegro-patches"
package=allegro4.4

if [ $# -ne 1 ]; then
    echo "usage: $0 DEST-DIR | --id" >&2
    exit 2
fi
if [ "$1" = --id ]; then
    (cd "$patches" && cat "$pin" series $(cat series)) | sha256sum | cut -d' ' -f1
    exit 0
fi
mkdir -p "$1"
dest=$(cd "$1" && pwd)
if [ -n "$(ls -A "$dest")" ]; then
    echo "$0: $dest is not empty" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

# deb-src twins of the machine's Debian sources for its own release.
. /etc/os-release
mkdir -p "$work/sources" "$work/lists/partial" "$work/cache/archives/partial" "$work/files"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    sort -u |
    awk -v release="$VERSION_CODENAME" '$2 == release {
        print "Types: deb-src\nURIs: " $1 "\nSuites: " $2 "\nComponents: " $3
        print "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n" }' \
    > "$work/sources/src.sources"
mirrors=$(sed -n 's/^URIs: //p' "$work/sources/src.sources")
if [ -z "$mirrors" ]; then
    echo "$0: no Debian source for release '$VERSION_CODENAME' among apt's sources" >&2
    exit 3
fi
# apt-get or apt-cache with the private sources.
apt_private() {
    tool=$1
    shift
    "$tool" -q \
        -o Dir::Etc::SourceList=/dev/null \
        -o Dir::Etc::SourceParts="$work/sources" \
        -o Dir::State::Lists="$work/lists" \
        -o Dir::Cache="$work/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}
if ! apt_private apt-get update >/dev/null; then
    echo "$0: the lists of Debian sources could not be fetched" >&2
    exit 3
fi

# The version of the release's source package that lists NAME with SUM, if any.
indexed() {
    apt_private apt-cache showsrc "$package" 2>/dev/null | awk -v name="$1" -v sum="$2" '
        /^Version:/ { version = $2 }
        /^Checksums-Sha256:/ { inside = 1; next }
        /^[^ ]/ { inside = 0 }
        inside && $1 == sum && $3 == name { print version; exit }'
}

cd "$work/files"
while read -r sum name; do
    version=$(indexed "$name" "$sum")
    case $name in
        *.dsc) part=--dsc-only ;;
        *.orig.tar.*) part=--tar-only ;;
        *) part=--diff-only ;;
    esac
    if [ -n "$version" ] &&
       apt_private apt-get source --download-only "$part" "$package=$version" >/dev/null 2>&1; then
        echo "   $name: from the source index ($package $version)"
    else
        # Not in this release's index: the pool keeps every file of a
        # source package under one folder, whichever release it came with.
        for mirror in $mirrors; do
            uri="${mirror%/}/pool/main/$(echo "$package" | cut -c1)/$package/$name"
            if /usr/lib/apt/apt-helper -o APT::Sandbox::User=root \
                   download-file "$uri" "$work/files/$name" >/dev/null 2>&1; then
                echo "   $name: from the pool ($uri)"
                break
            fi
            rm -f "$name"
        done
    fi
    if [ ! -f "$name" ]; then
        echo "$0: $name is not served by the machine's Debian mirror" >&2
        exit 3
    fi
    if [ "$(sha256sum "$name" | cut -d' ' -f1)" != "$sum" ]; then
        echo "$0: $name is not the recorded file: its SHA-256 is not $sum" >&2
        exit 3
    fi
done <<EOF
$(grep -v '^#' "$pin")
EOF

tarball=$(ls "$work"/files/*.orig.tar.*)
tar -xf "$tarball" -C "$dest" --strip-components=1
for patch in $(cat "$patches/series"); do
    echo "   applying $patch"
    patch -d "$dest" -p1 --quiet --forward < "$patches/$patch" ||
        { echo "$0: $patch does not apply" >&2; exit 1; }
done
