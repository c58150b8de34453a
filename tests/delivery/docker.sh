#!/usr/bin/env bash
# The image in Docker, as the README loads and runs it, against a dockerd of
# the check's own (tests/delivery/engines.sh):
#   docker.sh BUILD_DIR                      (the image of one build folder)
#   docker.sh --archive ARCHIVE SOURCE_DIR   (a release's archive, every platform)
# docker load takes the archive (manifest.json beside the OCI index), every
# platform under greet:VERSION-ARCH; this machine's runs with --network none
# and prints the line; docker history shows one row and docker image inspect
# the labels. Exit status 77: not root, or no docker.io.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/engines.sh"

need_engines jq docker dockerd containerd ctr runc
image_arguments "$@"
start_dockerd
out=$(docker load --input "$archive" 2>&1) || fail "docker load: $out"
grep "^Loaded image: greet:$version\$" <<<"$out" >/dev/null || fail "docker load named no greet:$version: $out"

# The labels repeat the index's annotations, created included.
want_labels=$(index_of | jq -cS .annotations)
count=0
while read -r digest platform; do
    arch=$(arch_find oci "${platform#linux/}")
    [ -n "$arch" ] || fail "the index's platform $platform is no architecture of the table"
    tag=greet:$version-$arch
    got=$(docker image inspect --format '{{.Os}}/{{.Architecture}}' "$tag") || fail "docker load gave no $tag"
    [ "$got" = "${platform%/v*}" ] || fail "$tag is $got, not $platform"
    labels=$(docker image inspect --format '{{json .Config.Labels}}' "$tag" | jq -cS .)
    [ "$labels" = "$want_labels" ] || fail "$tag: labels $labels, expected $want_labels"
    history=$(docker history --no-trunc --format '{{.CreatedBy}}' "$tag")
    [ "$(wc -l <<<"$history")" = 1 ] && [[ $history == *"greet $version, $arch"* ]] ||
        fail "$tag: docker history shows $history"
    if [ "$arch" = "$host" ]; then
        # The README's line, this machine's platform.
        greets docker run --rm --network none "$tag"
        echo "$arch: docker run --rm --network none $tag prints the line"
    fi
    count=$((count + 1))
done < <(platforms_of)
((count > 0)) || fail "the index names no platform"
# greet:VERSION, the README's name, is one of them: the first build's.
first=$(tar -xOf "$archive" manifest.json | jq -r '.[0].RepoTags | join(" ")')
[ "$first" = "greet:$version greet:$version-$(platforms_of | head -n 1 | { read -r _ p; arch_find oci "${p#linux/}"; })" ] ||
    fail "manifest.json's first image is tagged $first"
[ "$(docker image inspect --format '{{.Id}}' "greet:$version")" = "$(docker image inspect --format '{{.Id}}' "${first#* }")" ] ||
    fail "greet:$version is not ${first#* }"
if [ "${first##*-}" = "$host" ]; then
    greets docker run --rm --network none "greet:$version"
    echo "docker run --rm --network none greet:$version, as the README has it, prints the line"
fi
stop_engines
same_network
echo "docker load takes the archive: $count platforms, each labelled with one history row; dockerd stopped, the interfaces as they were"
