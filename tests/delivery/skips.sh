#!/usr/bin/env bash
# A check that cannot run here skips, saying why, also under the CI=true that
# CI systems set, and under GREET_STRICT=1 fails instead, naming what it lacked: the signature check with gpg hidden, the
# changelog check of BUILD_DIR with rpmbuild hidden, and the test machine of ARCH with its emulator hidden:
#   skips.sh SOURCE_DIR ARCH BUILD_DIR
source "$(dirname "$0")/common.sh"

# Runs "$@" with every command of PATH but HIDE, once as a packager would and
# once under GREET_STRICT=1: it must skip with a line naming HIDE (CI=true set,
# as a distribution's CI sets it), then fail with one.
# The skip is exit status 77 and a SKIP line, or, from a cmake -P script, which
# cannot choose its status, the SKIP line alone.
hidden() {
    local hide=$1 statuses=$2 i status
    shift 2
    rm -rf "$dest/path"
    mkdir "$dest/path"
    # The last folder of PATH first, so that an earlier one's command wins.
    IFS=: read -ra dirs <<<"$PATH"
    for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
        [ ! -d "${dirs[i]}" ] || find "${dirs[i]}" -mindepth 1 -maxdepth 1 -exec ln -sf -t "$dest/path" {} +
    done
    rm -f "$dest/path/$hide"
    status=0
    env -u GREET_STRICT CI=true PATH="$dest/path" "$@" >"$dest/out" 2>&1 || status=$?
    [[ " $statuses " == *" $status "* ]] && grep "^SKIP: .*$hide" "$dest/out" >/dev/null ||
        fail "$* without $hide: status $status, not a skip naming it: $(cat "$dest/out")"
    status=0
    env GREET_STRICT=1 PATH="$dest/path" "$@" >"$dest/out" 2>&1 || status=$?
    [ $status -ne 0 ] && [ $status -ne 77 ] && tr -s ' \n' ' ' <"$dest/out" | grep "$hide.*GREET_STRICT=1" >/dev/null &&
        ! grep "^SKIP: " "$dest/out" >/dev/null ||
        fail "$* without $hide under GREET_STRICT=1: status $status, not a failure naming it: $(cat "$dest/out")"
}

skips() {
    local source=$1 arch=$2 build=$3 qemu
    hidden gpg 77 "$source/tests/delivery/sign.sh" "$source"
    hidden rpmbuild 77 "$source/tests/delivery/changelog.sh" "$build"
    qemu=$(arch_field "$arch" qemu-system)
    if [ -n "$qemu" ]; then
        hidden "$qemu" 0 cmake -DARCH="$arch" -DINIT="$dest/none" -DFILES="$dest/none" -DWORK="$dest/vm" \
            -P "$source/tests/vm/run_in_vm.cmake"
    fi
    echo "without gpg the signature check skips, without rpmbuild the changelog's source package part${qemu:+, without $qemu the $arch test machine}," \
        "each saying so, CI=true or not; under GREET_STRICT=1 each fails, naming it"
}

skips "$1" "$2" "$3"
