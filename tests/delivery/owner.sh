#!/usr/bin/env bash
# As root in a checkout another user owns, which git refuses ("dubious
# ownership") unless told it is safe: the checks that ask git read it as they
# read root's own, and where git cannot be asked at all they say so and list
# the files without .git/. A clone of SOURCE_DIR's commit owned by user 12345,
# with neither the caller's nor the system's git settings, and SOURCE_DIR's
# uncommitted changes:
#   owner.sh SOURCE_DIR      (exit status 77: not root, or not a checkout)
source "$(dirname "$0")/common.sh"

[ "$(id -u)" -eq 0 ] || skip "a checkout another user owns takes root to make and to read as root"
command -v git >/dev/null || skip "the owner check needs git"
git -C "$1" rev-parse HEAD >/dev/null 2>&1 || skip "$1 is not a git checkout"
clone=$dest/clone
# With the checkout's uncommitted changes, whose checks these are.
git clone --quiet --no-hardlinks "$1" "$clone"
git -C "$1" diff --binary HEAD | git -C "$clone" apply --allow-empty
(cd "$1" && git ls-files -z --others --exclude-standard | xargs -0r cp --parents -t "$clone")
chown -R 12345:12345 "$clone"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
unset GIT_CONFIG_COUNT
! git -C "$clone" rev-parse HEAD >/dev/null 2>&1 || fail "git reads a checkout user 12345 owns: nothing to check"
head=$(git -c safe.directory="$clone" -C "$clone" rev-parse HEAD)

# The checks' git, which the image check and the CMake the checks run ask for
# the commit and its time.
[ "$(bash -c 'source "$1" && git -C "$2" rev-parse HEAD' bash "$clone/tests/delivery/common.sh" "$clone" 2>&1)" = "$head" ] ||
    fail "the checks' git does not read the clone's commit: $(bash -c 'source "$1" && git -C "$2" rev-parse HEAD' bash \
        "$clone/tests/delivery/common.sh" "$clone" 2>&1)"
# The layout check, by git's list; then with a git that refuses the
# checkout whatever it is told.
out=$("$clone/tests/delivery/layout.sh" "$clone" 2>&1) || fail "the layout check of the clone: $out"
! grep -q '\.git/\|git cannot' <<<"$out" || fail "the layout check of the clone did not ask git: $out"
mkdir "$dest/refusing"
printf '#!/bin/sh\necho "fatal: detected dubious ownership in repository" >&2\nexit 128\n' >"$dest/refusing/git"
chmod +x "$dest/refusing/git"
out=$(PATH=$dest/refusing:$PATH "$clone/tests/delivery/layout.sh" "$clone" 2>&1) ||
    fail "the layout check of the clone, git refusing it: $out"
grep -q "^git cannot list the checkout $clone, .*: fatal: detected dubious ownership" <<<"$out" &&
    ! grep -q '\.git/' <<<"$out" || fail "the layout check, git refusing the clone, does not say so in a line of its own: $out"
echo "a clone user 12345 owns: the checks' git reads its commit, the layout check lists it by git," \
    "and, with a git that refuses it, says so and leaves .git/ out"
