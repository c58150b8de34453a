#!/usr/bin/env bash
# The Debian package's autopkgtest (packaging/debian/tests/greet), which runs
# the greet on PATH:
#   autopkgtest.sh BUILD_DIR
# It passes on the build's greet, and fails on each greet of the table below,
# which gets one thing wrong.
source "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
test=$source_dir/packaging/debian/tests/greet
arch=$(cache_value "$build" GREET_ARCH)
[ "$arch" = "$(dpkg --print-architecture 2>/dev/null || true)" ] ||
    skip "the autopkgtest runs greet itself, and this build's is for $arch"

mkdir "$dest/bin"
ln -s "$build/greet" "$dest/bin/greet"
PATH=$dest/bin:$PATH AUTOPKGTEST_TMP=$dest "$test" >"$dest/out" 2>&1 ||
    fail "the autopkgtest fails on the build's greet: $(cat "$dest/out")"

# name | what the greet does instead
wrong="
other bytes | printf 'Hello world 124\n'
no line feed | printf 'Hello world 123'
a line too many | printf 'Hello world 123\n\n'
a status of 2 | printf 'Hello world 123\n'; exit 2
a word on standard error | printf 'Hello world 123\n'; echo note >&2
a failed write unreported | printf 'Hello world 123\n' 2>/dev/null; exit 0
two lines for a failed write | printf 'Hello world 123\n' 2>/dev/null || { printf 'a\nb\n' >&2; exit 1; }
a broken pipe reported, SIGPIPE left ignored | printf 'Hello world 123\n' 2>/dev/null || { echo 'greet: write failed' >&2; exit 1; }"
while IFS='|' read -r name body; do
    name=${name% }
    [ -n "$name" ] || continue
    rm -f "$dest/bin/greet" && mkdir -p "$dest/tmp"
    printf '#!/bin/sh\n%s\n' "${body# }" >"$dest/bin/greet"
    chmod +x "$dest/bin/greet"
    ! PATH=$dest/bin:$PATH AUTOPKGTEST_TMP=$dest/tmp "$test" >"$dest/out" 2>&1 ||
        fail "the autopkgtest passes a greet with $name"
    grep -q '^FAIL: ' "$dest/out" || fail "the autopkgtest fails a greet with $name without saying why: $(cat "$dest/out")"
    rm -rf "$dest/tmp"
done <<<"$wrong"
echo "the autopkgtest passes the build's greet and fails each of $(grep -c '|' <<<"$wrong") wrong ones"
