#!/usr/bin/env bash
# The README's subordinate range for rootless podman, its lines run as
# written:
#   subids.sh BUILD_DIR
# On /etc/subuid and /etc/subgid fixtures, the range it gives overlaps none
# that either file holds, whatever their order. Then, as root, in the kept
# root of kept-root.sh (never this machine's own users): a user without a
# range cannot run the image with the README's podman line; after root gives
# one as the README says, still not; after podman system migrate, it greets.
# Exit status 77: skipped, the rootless part, without root or mmdebstrap, or
# the tools that make the image.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/kept-root.sh"
at_exit '! declare -F root_abandon >/dev/null || root_abandon'

# The README's lines: the range's start, the usermod that adds it, the podman
# line that loads and runs the image.
readme_lines() {
    local readme=$1/README.md
    start_line=$(grep '^start=\$(awk ' "$readme") || fail "the README gives no start=\$(awk ...) line"
    usermod_line=$(grep '^usermod --add-subuids ' "$readme") || fail "the README gives no usermod --add-subuids line"
    podman_line=$(grep '^podman load ' "$readme") || fail "the README gives no podman load line"
    podman_line=${podman_line%%#*}
}

fixtures() {
    # Each case: the name, then subuid's lines and subgid's, split by "|", lines by ",".
    local cases=(
        "none||"
        "useradd's first user|alice:100000:65536|alice:100000:65536"
        "the highest not last|bob:165536:65536,alice:100000:65536|alice:100000:65536"
        "subgid's higher|alice:100000:65536|alice:100000:65536,svc:300000:1000"
        "below the usual start|low:1000:500|"
    )
    local case name uids gids step start range first last
    for case in "${cases[@]}"; do
        IFS='|' read -r name uids gids <<<"$case"
        tr , '\n' <<<"$uids" | grep . >"$dest/subuid" || true
        tr , '\n' <<<"$gids" | grep . >"$dest/subgid" || true
        step=${start_line//\/etc\/subuid/$dest/subuid}
        step=${step//\/etc\/subgid/$dest/subgid}
        start=$(bash -euo pipefail -c "$step && echo \$start") || fail "$name: the README's line fails: $step"
        [[ $start =~ ^[0-9]+$ ]] || fail "$name: the README's line gives no number: $start"
        # The usermod line's range, as it would add it.
        range=$(start=$start bash -c "set -- ${usermod_line#usermod --add-subuids }; echo \$1")
        first=${range%-*} last=${range#*-}
        ((last - first + 1 >= 65536)) || fail "$name: $range holds fewer than 65536 ids, which podman maps"
        awk -F: -v first="$first" -v last="$last" '$2 <= last && $2 + $3 - 1 >= first { bad = bad " " $0 }
            END { if (bad != "") { print bad; exit 1 } }' "$dest/subuid" "$dest/subgid" >"$dest/out" ||
            fail "$name: $range overlaps$(cat "$dest/out")"
        echo "$name: $range overlaps none"
    done
}

# In the kept root: a user of its own, whose podman keeps its state in its
# home, runs the README's podman line before and after the range.
rootless() {
    local archive=$1 version=$2 user=greet-subids out
    home=
    useradd --create-home -K SUB_UID_COUNT=0 -K SUB_GID_COUNT=0 "$user"
    home=$(getent passwd "$user" | cut -d: -f6)
    mkdir -p "$home/.config/containers" "$home/run" "$home/tmp"
    # crun refuses a host whose cgroups are hybrid, which runc takes.
    printf '[engine]\nruntime = "runc"\n' >"$home/.config/containers/containers.conf"
    printf '[storage]\ndriver = "vfs"\n' >"$home/.config/containers/storage.conf"
    cp "$archive" "$home/greet-$version-oci.tar"
    chown -R "$user:" "$home"
    chmod 0700 "$home/run"
    # Its podman's pause process holds the user namespace: it goes with the check.
    at_exit 'kill "$(cat "$home/run/libpod/tmp/pause.pid" 2>/dev/null)" 2>/dev/null'
    as_user() {
        (cd "$home" && runuser -u "$user" -- env HOME="$home" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" \
            PODMAN_IGNORE_CGROUPSV1_WARNING=1 bash -euo pipefail -c "$1") >"$dest/out" 2>&1
    }
    local run=${podman_line//1.0.0/$version}
    ! as_user "$run" || fail "the README's podman line runs greet for a user with no subordinate range"
    grep 'unable to setup user' "$dest/out" >/dev/null || fail "with no range, podman fails otherwise than the README says: $(cat "$dest/out")"
    local add=${usermod_line//USER/$user}
    bash -euo pipefail -c "$start_line; $add" >"$dest/root.out" 2>&1 || fail "the README's range lines fail: $(cat "$dest/root.out")"
    ! as_user "$run" || fail "podman took the new range without podman system migrate, which the README asks for"
    grep 'unable to setup user' "$dest/out" >/dev/null || fail "before the migration, podman fails otherwise than the README says: $(cat "$dest/out")"
    as_user "podman system migrate" || fail "podman system migrate: $(cat "$dest/out")"
    as_user "$run" || fail "the README's podman line fails after the range and podman system migrate: $(cat "$dest/out")"
    tail -n 1 "$dest/out" | grep -x 'Hello world 123' >/dev/null || fail "the README's podman line printed: $(cat "$dest/out")"
    echo "as a user in the root: podman fails without a range and after one is given, until podman system migrate; then it greets"
}

if [ "${1:-}" = --rootless ]; then
    readme_lines "$3"
    rootless "$2" "$4"
    exit
fi
build=$(cd "$1" && pwd)
kept_roots=$build/roots
source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
readme_lines "$source"
fixtures
why="a user of the check's own and rootless podman are made in a root, not on this machine"
kept_root_usable "$why; the fixtures passed"
for tool in skopeo umoci jq; do
    command -v $tool >/dev/null || skip "the image is made with $tool (Debian's $tool package); the fixtures passed"
done
quiet cmake -DBUILDS="$build" -DARCHIVE="$dest/image.tar" -P "$source/release/image.cmake"
in_kept_root "$source" "$why" bash "$source/tests/delivery/subids.sh" --rootless "$dest/image.tar" "$source" "$version"
