#!/usr/bin/env bash
# The release's roots (release/roots.sh) with a stand-in for mmdebstrap and
# tools/setup that takes a second: two releases at once on an empty roots
# folder make one root, the second waiting and saying so; on a kept root
# neither makes one; a root whose package list changed is made beside the old
# one, which stays while a release uses it and goes after; a release killed
# (SIGKILL) or interrupted (SIGINT) while making a root leaves nothing a later
# release trusts, and the next one succeeds; a full file system (a small
# tmpfs) stops it in one line, with no root left.
#
#   tests/release/roots.sh SOURCE_DIR
#
# Exit status 77 after every other case for a user who is not root where the
# system gives no user namespace, in which the tmpfs would be mounted.
set -euo pipefail
# What the check compares (a sorted listing, the one line of a failure) in a
# locale and time zone sure to be there, whatever the caller's.
export LC_ALL=C.UTF-8 TZ=UTC
unset LANGUAGE
source=$(cd "${1:?usage: roots.sh SOURCE_DIR}" && pwd)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# One release's part: acquires the Debian 13 root with the packages in
# $scratch/packages, holds it for HOLD seconds, prints the root it got.
if [ "${2:-}" = --release ]; then
    source "$source/tools/debian-releases.sh"
    source "$source/release/roots.sh"
    say() { echo "release: $*"; }
    stop() {
        echo "release stopped: $*" >&2
        exit 1
    }
    root_make() {
        echo "$BASHPID" >>"$GREET_ROOTS/../makes"
        mkdir "$1/etc"
        # A root of some size: on the small file system it does not fit.
        head -c "${FAKE_SIZE:-1024}" /dev/zero >"$1/etc/os-release" 2>/dev/null || {
            root_failure="mmdebstrap failed"
            return 1
        }
        sleep "${FAKE_MAKE:-1}"
    }
    root_packages() { cat "$GREET_ROOTS/../packages"; }
    trap root_abandon EXIT
    trap 'exit 130' INT
    root_acquire 13
    echo "root $root"
    sleep "${HOLD:-0}"
    exit 0
fi

# The scratch folder is the check's, not each release part's, whose exit trap
# is the roots' own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

release() {
    "$0" "$source" --release "$@"
}
# The roots folder holds the link, its lock and the root it names, with its
# lock and package list: nothing else.
only_one_root() {
    local listing
    listing=$(cd "$roots" && ls -A | sed 's/trixie\.[A-Za-z0-9]\{6\}/trixie.X/' | sort | tr '\n' ' ')
    [ "$listing" = "trixie trixie.X trixie.X.lock trixie.X.packages trixie.lock " ] ||
        fail "$1: the roots folder holds $listing"
    [ -f "$roots/trixie/etc/os-release" ] || fail "$1: the link names no root"
}
makes() { [ -f "$scratch/makes" ] && wc -l <"$scratch/makes" || echo 0; }

export GREET_ROOTS=$scratch/roots
roots=$GREET_ROOTS
echo a >"$scratch/packages"

# Two at once on an empty roots folder: one makes the root, the other waits,
# says so in one line, and takes that root.
release >"$scratch/1" 2>&1 &
one=$!
sleep 0.2
release >"$scratch/2" 2>&1 || fail "the second release: $(cat "$scratch/2")"
wait $one || fail "the first release: $(cat "$scratch/1")"
[ "$(makes)" = 1 ] || fail "two releases at once made $(makes) roots, not 1"
[ "$(grep -c '^release: waiting for another release, which is making or checking the Debian 13 root' "$scratch/2")" = 1 ] ||
    fail "the second release did not say, once, that it waited: $(cat "$scratch/2")"
[ "$(grep '^root ' "$scratch/1")" = "$(grep '^root ' "$scratch/2")" ] || fail "the two releases took different roots"
only_one_root "two releases at once"
echo "two releases on an empty roots folder: one root made, the second waited and said so"

# Kept: both take it, neither makes one.
release >"$scratch/1" 2>&1 &
one=$!
release >"$scratch/2" 2>&1 || fail "a release on the kept root: $(cat "$scratch/2")"
wait $one || fail "a release on the kept root: $(cat "$scratch/1")"
[ "$(makes)" = 1 ] || fail "a kept root was made again"
grep -q 'is made, with the packages it needs' "$scratch/1" || fail "the kept root was not taken: $(cat "$scratch/1")"
only_one_root "two releases on a kept root"
echo "two releases on a kept root: neither made one"

# The package list changes while a release uses the root: the new root is
# made beside it, the old one stays until that release has ended, then goes.
HOLD=3 release >"$scratch/1" 2>&1 &
one=$!
sleep 0.5
old=$(sed -n 's/^root //p' "$scratch/1")
echo b >"$scratch/packages"
release >"$scratch/2" 2>&1 || fail "a release after the list changed: $(cat "$scratch/2")"
new=$(sed -n 's/^root //p' "$scratch/2")
[ "$new" != "$old" ] && [ "$(makes)" = 2 ] || fail "a changed package list made no new root"
[ -f "$old/etc/os-release" ] || fail "the root in use went while a release used it"
wait $one
release >/dev/null 2>&1
[ ! -e "$old" ] || fail "the replaced root stayed after the release that used it had ended"
only_one_root "a changed package list"
echo "a changed package list: a new root beside the one in use, which went once it was free"

# Stopped while making a root, by SIGKILL and by SIGINT, each sent to its
# process group as a terminal sends Ctrl-C: no link to a half-made root, and
# the next release makes a whole one. Job control gives the release a process
# group of its own, without the SIGINT a background job otherwise ignores.
for signal in KILL INT; do
    echo "$signal" >"$scratch/packages"
    before=$(makes)
    set -m
    FAKE_MAKE=30 "$0" "$source" --release >"$scratch/1" 2>&1 &
    one=$!
    set +m
    for _ in $(seq 50); do
        [ "$(makes)" = "$before" ] || break
        sleep 0.1
    done
    kill -"$signal" -- -"$one"
    ! { wait $one; } 2>/dev/null || fail "a release killed by SIG$signal went on"
    [ "$(readlink "$roots/trixie")" = "${new##*/}" ] || fail "SIG$signal while making: the link moved"
    release >"$scratch/2" 2>&1 || fail "the release after SIG$signal: $(cat "$scratch/2")"
    new=$(sed -n 's/^root //p' "$scratch/2")
    only_one_root "a release after SIG$signal"
    echo "SIG$signal while making a root: nothing trusted, the next release made it whole"
done

# A roots folder on a small tmpfs that the root does not fit: one line, and
# no root left. A user who is not root mounts it in a user namespace of its own.
ns=(unshare --mount)
if [ "$(id -u)" -ne 0 ]; then
    ns=(unshare --user --map-root-user --mount)
    if ! "${ns[@]}" true 2>/dev/null; then
        echo "a roots folder on a full file system needs a tmpfs, which a user who is not root mounts only in a" \
            "user namespace, and this system gives none: skipped" >&2
        exit 77
    fi
fi
out=$(FAKE_SIZE=2000000 "${ns[@]}" sh -c 'mount -t tmpfs -o size=1m greet-roots "$1" || exit 9
    "$2" "$3" --release
    status=$?
    ls -A "$1" >"$4"
    exit $status' sh "$roots" "$0" "$source" "$scratch/left" 2>&1) && fail "a root was made on a full file system: $out"
grep -qx 'release stopped: making the Debian 13 root: no space left in .* KiB free): mmdebstrap failed' <<<"$out" &&
    [ "$(wc -l <<<"$out")" = 1 ] || fail "a full file system did not give one line: $out"
[ "$(cat "$scratch/left")" = trixie.lock ] || fail "a full file system left $(cat "$scratch/left" | tr '\n' ' ')"
echo "a full file system: $out"
