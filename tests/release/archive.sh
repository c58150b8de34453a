#!/usr/bin/env bash
# The archive the roots come from is the one this machine's apt sources name
# (tools/apt-sources.sh), in either style, for the release asked; GREET_MIRROR
# overrides it; sources that name no Debian archive give one line saying to
# set GREET_MIRROR. The fixtures are tests/fixtures/apt/*.
#
#   tests/release/archive.sh SOURCE_DIR
set -euo pipefail
source=$(cd "${1:?usage: archive.sh SOURCE_DIR}" && pwd)
source "$source/tests/delivery/common.sh"
source "$source/tools/debian-releases.sh"
source "$source/tools/apt-sources.sh"
fixtures=$source/tests/fixtures/apt
# Codenames by role, from the table: the fixtures' entries are for the oldest
# release, and the one-line sources also for the one after it; testing is the
# newest.
oldest=$(debian_field "$(debian_releases | head -n 1)" codename)
second=$(debian_field "$(debian_releases | sed -n 2p)" codename)
testing=$(debian_field "$(debian_releases | tail -n 1)" codename)
unset GREET_MIRROR
# The fixtures name those two bookworm and trixie: a copy with the table's,
# through marks, so that one name put in is not replaced again.
scratch=$dest
cp -r "$fixtures/." "$scratch"
find "$scratch" -type f -exec sed -i "s/bookworm/@oldest@/g; s/trixie/@second@/g; s/@oldest@/$oldest/g; s/@second@/$second/g" {} +

# style|function|codename|expected URI
while IFS='|' read -r style function codename expected; do
    got=$(apt_etc=$scratch/$style "$function" "$codename" 2>&1) ||
        fail "$function $codename from the $style sources: nothing (status $?): $got"
    [ "$got" = "$expected" ] || fail "$function $codename from the $style sources: $got, not $expected"
done <<EOF_CASES
lines|apt_archive|$oldest|http://mirror.example.org/debian
lines|apt_archive|$second|http://$second.example.org/debian
lines|apt_security|$second|http://security.example.org/debian-security
deb822|apt_archive|$oldest|http://mirror.example.org/debian
deb822|apt_archive|$second|http://mirror.example.org/debian
deb822|apt_archive|$testing|http://mirror.example.org/debian
deb822|apt_security|$testing|http://security.example.org/debian-security
EOF_CASES
echo "the archive and its security archive from one-line and deb822 sources, by suite; disabled, commented, source and vendors' entries passed over"

got=$(GREET_MIRROR=http://override.example.org/debian apt_etc=$scratch/deb822 apt_mirror "$testing")
[ "$got" = http://override.example.org/debian ] || fail "GREET_MIRROR did not override the sources: $got"
status=0
out=$(apt_etc=$scratch/none apt_mirror "$testing" 2>&1) || status=$?
[ $status -ne 0 ] && [ "$(wc -l <<<"$out")" = 1 ] && [[ $out == *"set GREET_MIRROR"* ]] ||
    fail "sources with no Debian archive: status $status, not one line saying to set GREET_MIRROR: $out"
echo "GREET_MIRROR overrides them; sources with none: $out"
