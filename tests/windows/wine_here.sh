#!/bin/sh
# Tells whether the Windows programs, built for x86-64, can be played under
# Wine on this machine.
#
#   tests/windows/wine_here.sh             # can this architecture run them?
#   tests/windows/wine_here.sh --packaged  # that, and does the release package Wine?
#
# Prints nothing and exits 0 when they can; otherwise prints the reason on one
# line and exits 1.  Only Debian's amd64 Wine runs x86-64 programs: i386's
# runs 32-bit ones alone, arm64's only programs built for arm64.  Whether
# Wine is packaged is apt's answer, so it is asked after apt's lists have been
# brought up to date (by an install that failed, say).
set -eu

arch=$(dpkg --print-architecture)
if [ "$arch" != amd64 ]; then
    echo "Wine cannot run x86-64 programs on $arch"
    exit 1
fi
[ "${1:-}" = --packaged ] || exit 0

candidate=$(apt-cache policy wine | sed -n 's/^ *Candidate: *//p')
if [ -z "$candidate" ] || [ "$candidate" = "(none)" ]; then
    release=$( (. /etc/os-release && echo "${PRETTY_NAME:-this release}") 2>/dev/null || echo "this release")
    echo "$release has no wine package"
    exit 1
fi
