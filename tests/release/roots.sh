#!/usr/bin/env bash
# The release's roots (release/roots.sh) with a stand-in for mmdebstrap and
# tools/setup that takes a second: two releases at once on an empty roots
# folder make one root, the second waiting and saying so; on a kept root
# neither makes one; a root whose package list changed is made beside the old
# one, which stays while a release uses it and goes after; a release killed
# (SIGKILL) or interrupted (SIGINT) while making a root leaves nothing a later
# release trusts, and the next one succeeds; a root equipped from a tree
# under /tmp is left as it was; a full file system (a small tmpfs) stops it
# in one line, with no root left.
#
#   tests/release/roots.sh SOURCE_DIR
#
# The roots are of the newest stable release in cmake/debian-releases.txt.
# Exit status 77 after every other case where the tmpfs cannot be mounted: a
# plain chroot, a container without CAP_SYS_ADMIN, or a user who is not root
# where the system gives no user namespace; under GREET_STRICT=1 that fails.
set -euo pipefail
source=$(cd "${1:?usage: roots.sh SOURCE_DIR}" && pwd)
source "$source/tools/debian-releases.sh"
number=$(table_query "$debian_table" debian status stable | tail -n 1)
codename=$(debian_field "$number" codename)

# One release's part, started by the check, in its locale and scratch
# folder: acquires the root with the packages in $scratch/packages, holds it
# for HOLD seconds, prints the root it got.
if [ "${2:-}" = --release ]; then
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
    root_acquire "$number"
    echo "root $root"
    sleep "${HOLD:-0}"
    exit 0
fi

# The scratch folder is the check's, not each release part's, whose exit trap
# is the roots' own.
source "$source/tests/delivery/common.sh"
scratch=$dest

release() {
    "$0" "$source" --release "$@"
}
# The roots folder holds the link, its lock and the root it names, with its
# lock and package list: nothing else.
only_one_root() {
    local listing
    listing=$(cd "$roots" && ls -A | sed "s/^$codename\.[A-Za-z0-9]\{6\}/$codename.X/" | sort | tr '\n' ' ')
    [ "$listing" = "$codename $codename.X $codename.X.lock $codename.X.packages $codename.lock " ] ||
        fail "$1: the roots folder holds $listing"
    [ -f "$roots/$codename/etc/os-release" ] || fail "$1: the link names no root"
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
[ "$(grep -c "^release: waiting for another release, which is making or checking the Debian $number root" "$scratch/2")" = 1 ] ||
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
    [ "$(readlink "$roots/$codename")" = "${new##*/}" ] || fail "SIG$signal while making: the link moved"
    release >"$scratch/2" 2>&1 || fail "the release after SIG$signal: $(cat "$scratch/2")"
    new=$(sed -n 's/^root //p' "$scratch/2")
    only_one_root "a release after SIG$signal"
    echo "SIG$signal while making a root: nothing trusted, the next release made it whole"
done

# Equipping a new root from a tree under /tmp, with a space in its path, as
# release/release does: tools/enter-root shows the tree at its own path, its
# mount point made in the folder bound over the root's /tmp, and root_equip
# leaves the root as it was. The stand-in root borrows this machine's /usr.
skipped=()
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    source "$source/release/roots.sh"
    standin=$scratch/standin
    mkdir -p "$standin"/{etc,proc,dev,sys,tmp,mnt} "$scratch/roottmp"
    borrowed=()
    for dir in /usr /bin /sbin /lib /lib32 /lib64; do
        [ ! -e "$dir" ] || { mkdir -p "$standin$dir" && borrowed+=(--bind "$dir"); }
    done
    before=$(cd "$standin" && find . | sort)
    under_tmp=$(mktemp -d /tmp/greet-roots-tree.XXXXXX)
    at_exit "rm -rf $(printf %q "$under_tmp")"
    mkdir "$under_tmp/a tree"
    echo here >"$under_tmp/a tree/marker"
    trees=("$under_tmp/a tree")
    out=$(root_equip "$standin" "$source/tools/enter-root" --tmp "$scratch/roottmp" "${borrowed[@]}" \
        --bind "${trees[0]}" "$standin" /bin/sh -c 'cat "$1/marker"' sh "${trees[0]}" 2>&1) ||
        fail "equipping a root from a tree under /tmp: $out"
    [ "$out" = here ] || fail "the root did not see the tree under /tmp at its own path: $out"
    [ "$(cd "$standin" && find . | sort)" = "$before" ] ||
        fail "equipping from a tree under /tmp changed the root: $(cd "$standin" && find . | sort | comm -13 <(echo "$before") -)"
    echo "a root equipped from a tree under /tmp, with a space in its path: the tree seen, the root left as it was"
    # A worktree's checkout and its repository's git folder under one folder
    # the root lacks: their mount points, made as tools/enter-root makes them,
    # go again, that folder once.
    trees=("/greet-roots-$$/worktree" "/greet-roots-$$/repository/.git")
    out=$(root_equip "$standin" /bin/sh -c 'mkdir -p "$1$2" "$1$3"' sh "$standin" "${trees[@]}" 2>&1) ||
        fail "equipping a root from two trees under one new folder: $out"
    [ "$(cd "$standin" && find . | sort)" = "$before" ] ||
        fail "equipping from two trees under one new folder changed the root: $(cd "$standin" && find . | sort | comm -13 <(echo "$before") -)"
    echo "a root equipped from two trees under one new folder: their mount points gone, the root left as it was"
else
    skipped+=("equipping a root needs root and a mount namespace of its own (a plain chroot or no CAP_SYS_ADMIN gives none)")
fi

# A roots folder on a small tmpfs that the root does not fit: one line, and
# no root left. It is mounted in a mount namespace of the check's own, which
# root makes where it may (not in a plain chroot, whose root is no mount
# point, nor without CAP_SYS_ADMIN), else in a user namespace of its own.
ns=()
for try in "unshare --mount" "unshare --user --map-root-user --mount"; do
    read -ra try <<<"$try"
    [ "$(id -u)" -eq 0 ] || [ "${try[1]}" = --user ] || continue
    if "${try[@]}" sh -c 'mount -t tmpfs -o size=1m greet-roots "$1"' sh "$roots" 2>/dev/null; then
        ns=("${try[@]}")
        break
    fi
done
skip_rest() {
    local why
    why=$(printf '%s; ' "${skipped[@]}")
    skip "${why%; }"
}
if [ ${#ns[@]} -eq 0 ]; then
    skipped+=("a roots folder on a full file system needs a tmpfs mounted in a namespace of the check's own, and this system gives none (a chroot, no CAP_SYS_ADMIN, no user namespaces)")
    skip_rest
fi
out=$(FAKE_SIZE=2000000 "${ns[@]}" sh -c 'mount -t tmpfs -o size=1m greet-roots "$1" || exit 9
    "$2" "$3" --release
    status=$?
    ls -A "$1" >"$4"
    exit $status' sh "$roots" "$0" "$source" "$scratch/left" 2>&1) && fail "a root was made on a full file system: $out"
grep -qx "release stopped: making the Debian $number root: no space left in .* KiB free): mmdebstrap failed" <<<"$out" &&
    [ "$(wc -l <<<"$out")" = 1 ] || fail "a full file system did not give one line: $out"
[ "$(cat "$scratch/left")" = "$codename.lock" ] || fail "a full file system left $(cat "$scratch/left" | tr '\n' ' ')"
echo "a full file system: $out"
[ ${#skipped[@]} -eq 0 ] || skip_rest
