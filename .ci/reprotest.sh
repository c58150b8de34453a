#!/usr/bin/env bash
# Debian's reprotest builds the committed tree twice, the second time with
# all it can vary here varied at once (the folder, the kernel version, ASLR,
# the processors, a clock months ahead, the order of directory entries, the
# host and domain names, HOME, the locale, PATH, the time zone, the umask, an
# extra variable), and greet, the tarball, the source archive, the source
# packages and this machine's architecture's .deb, dbgsym .ddeb and .rpm,
# built from those, must be the same to the byte:
#   .ci/reprotest.sh SOURCE_DIR
# reprotest copies the folder it is given, .git too (cpack dates the tarball
# by the commit, and the source archive is the commit's): a fresh clone, so
# that it holds the committed files and no build folder. Only what is
# compared is built, not the suite.
usage() { echo "usage: .ci/reprotest.sh SOURCE_DIR   (a clone: reprotest builds it twice, varied, and compares)"; }
case "$#:${1:-}" in
    1:--help | 1:-h) usage && exit 0 ;;
    1:-*) usage >&2 && exit 2 ;;
    1:*) ;;
    *) usage >&2 && exit 2 ;;
esac
source "$(dirname "$0")/../tests/delivery/common.sh"

# reprotest's variations need disorderfs (the order of files), faketime (the
# clock) and the et_EE.UTF-8 locale of locales-all, and it shows what differs
# with diffoscope; without them a variation would not run, or would run and
# change nothing.
for tool in reprotest disorderfs faketime diffoscope; do
    command -v "$tool" >/dev/null || skip "no $tool (tools/setup reprotest installs it)"
done
locale -a | grep -ix 'et_EE.utf-\?8' >/dev/null || skip "no et_EE.UTF-8 locale (tools/setup reprotest installs locales-all)"

# Every variation but these:
# - user_group: reprotest 0.7.23 gives each of its sudo calls -h localhost,
#   which Debian 12's sudo 1.9.13 refuses ("a remote host may only be
#   specified when listing privileges"), so no build runs as another user.
variations=+all,-user_group

git clone --quiet "$1" "$dest/greet"
version=$(sed -n '1s/^greet (\([^)]*\)).*/\1/p' "$dest/greet/changelog")
archive=dist/greet-$version.tar.gz
build="cmake --preset release && cmake --build --preset release --target greet greet_docs &&
    (cd build/release && cpack -G TGZ) && mkdir dist && git -c tar.umask=0022 -c tar.tar.gz.command='gzip -cn9' \
    archive --format=tar.gz --prefix=greet-$version/ --output=$archive HEAD &&
    cmake -DARCHIVE=$archive -DOUTPUT=dist -P release/source_packages.cmake &&
    cmake -DSOURCES=dist -DARCH=$(dpkg --print-architecture) -DOUTPUT=dist -P release/binary_packages.cmake"
made='build/release/greet build/release/greet-*.tar.gz dist/*'
(cd "$dest/greet" && quiet reprotest --variations="$variations" "$build" "$made")
echo "reprotest ($variations): greet, the tarball, the source archive, the source packages, the .deb," \
    "the dbgsym .ddeb and the .rpm are byte-identical"
