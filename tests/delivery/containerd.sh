#!/usr/bin/env bash
# The image in containerd, against a containerd of the check's own
# (tests/delivery/engines.sh):
#   containerd.sh BUILD_DIR                      (the image of one build folder)
#   containerd.sh --archive ARCHIVE SOURCE_DIR   (a release's archive)
# ctr image import takes the OCI index and keeps the platforms this machine
# runs; with --all-platforms, every one; ctr run runs this machine's greet.
# Exit status 77: not root, or no containerd.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/engines.sh"

need_engines jq containerd ctr runc
image_arguments "$@"
start_containerd
# The namespace names the containers' control groups too, which stop_engines removes.
ctr=(ctr --namespace "$cgroup_parent")
# Every platform's manifest, with --all-platforms, as a registry mirror or a
# multi-platform export needs; without it only those this machine runs.
out=$("${ctr[@]}" image import --all-platforms --no-unpack "$archive" 2>&1) || fail "ctr image import --all-platforms: $out"
"${ctr[@]}" image ls --quiet | grep -x "greet:$version" >/dev/null || fail "ctr image import named no greet:$version: $out"
while read -r digest platform; do
    "${ctr[@]}" content get "$digest" >/dev/null 2>&1 || fail "ctr image import --all-platforms left out $platform ($digest)"
done < <(platforms_of)
"${ctr[@]}" image rm --sync "greet:$version" >/dev/null
# Without it, this machine's platform, unpacked and run. containerd 2's ctr
# imports through the transfer service, which unpacks only for the platforms
# its configuration names; --local imports as containerd 1.6's ctr does.
if platforms_of | grep " linux/$(arch_field "$host" oci)\$" >/dev/null; then
    local=() help=$("${ctr[@]}" image import --help 2>&1)
    ! grep -q -- '--local' <<<"$help" || local=(--local)
    out=$("${ctr[@]}" image import "${local[@]}" --snapshotter native "$archive" 2>&1) || fail "ctr image import: $out"
    greets "${ctr[@]}" run --rm --snapshotter native "greet:$version" "greet-$$"
    echo "$host: ctr image import and ctr run --rm greet:$version print the line"
fi
stop_engines
same_network
echo "ctr image import --all-platforms keeps all $(platforms_of | wc -l) platforms; containerd stopped, the interfaces as they were"
