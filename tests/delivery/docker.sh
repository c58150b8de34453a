#!/usr/bin/env bash
# The image in Docker, as the README loads and runs it, against a dockerd of
# the check's own (tests/delivery/engines.sh):
#   docker.sh BUILD_DIR                      (the image of one build folder)
#   docker.sh --archive ARCHIVE SOURCE_DIR   (a release's archive, every platform)
# docker load takes the archive (manifest.json beside the OCI index), every
# platform under greet:VERSION-ARCH; this machine's runs with --network none
# and prints the line; docker history shows one row and docker image inspect
# the labels. Then the README's platform lines: the platforms listed with
# docker image inspect, each platform's tag taken with --platform (this
# machine's run, the others' containers created: running them needs
# binfmt_misc, binfmt.sh's), and from a registry on 127.0.0.1, the platforms
# listed by docker manifest inspect and each one taken by --platform.
# Exit status 77: not root, or no docker.io, docker-registry or skopeo.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/registry.sh"
source "$(dirname "$0")/engines.sh"

need_engines jq docker dockerd containerd ctr runc docker-registry skopeo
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

# The README's platform lines. The platforms loaded, each with its tags.
want=$(platforms_of | cut -d' ' -f2 | sort)
# shellcheck disable=SC2046 # the image IDs, the README's line
listed=$(docker image inspect --format '{{.RepoTags}} {{.Os}}/{{.Architecture}}{{with .Variant}}/{{.}}{{end}}' \
    $(docker image ls -q greet | sort -u)) || fail "docker image inspect of docker image ls -q greet: $listed"
[ "$(awk '{ print $NF }' <<<"$listed" | sort)" = "$want" ] ||
    fail "the README's docker image inspect line lists $listed, not the platforms $want"
# Each platform by its tag and --platform, from the machine's store: no
# registry is asked (greet:VERSION with another platform goes to Docker Hub).
# The container's image must be that tag's.
while read -r digest platform; do
    arch=$(arch_find oci "${platform#linux/}")
    if [ "$arch" = "$host" ]; then
        greets docker run --rm --network none --platform "$platform" "greet:$version-$arch"
        continue
    fi
    id=$(docker create --network none --platform "$platform" "greet:$version-$arch" 2>"$dest/err") ||
        fail "docker create --platform $platform greet:$version-$arch: $(cat "$dest/err")"
    [ "$(docker container inspect --format '{{.Image}}' "$id")" = "$(docker image inspect --format '{{.Id}}' "greet:$version-$arch")" ] ||
        fail "docker create --platform $platform greet:$version-$arch took another image"
    docker rm "$id" >/dev/null
done < <(platforms_of)
echo "the README's docker lines: docker image inspect lists $(wc -l <<<"$want") platforms; --platform takes each greet:$version-ARCH"

# From a registry: docker manifest inspect reads the OCI index (attestations'
# unknown/unknown among its platforms), --platform pulls each platform's image,
# and the machine's comes back by its own --platform.
start_registry_with_image
out=$(docker manifest inspect --insecure "$registry/greet:$version" 2>&1) || fail "docker manifest inspect: $out"
[ "$(index_platforms <<<"$out")" = "$(index_of | index_platforms)" ] ||
    fail "docker manifest inspect lists $(index_platforms <<<"$out" | tr '\n' ' '), not the index's platforms"
while read -r digest platform; do
    arch=$(arch_find oci "${platform#linux/}")
    [ "$arch" != "$host" ] || continue
    id=$(docker create --network none --platform "$platform" "$registry/greet:$version" 2>"$dest/err") ||
        fail "docker create --platform $platform $registry/greet:$version: $(cat "$dest/err")"
    [ "$(docker image inspect --format '{{.Os}}/{{.Architecture}}{{with .Variant}}/{{.}}{{end}}' \
        "$(docker container inspect --format '{{.Image}}' "$id")")" = "$platform" ] ||
        fail "docker create --platform $platform $registry/greet:$version took another platform"
    docker rm "$id" >/dev/null
done < <(platforms_of)
if platforms_of | grep " linux/$(arch_field "$host" oci)\$" >/dev/null; then
    # The pull's own lines aside (standard error), the run prints greet's alone.
    quiet docker pull --platform "linux/$(arch_field "$host" oci)" "$registry/greet:$version"
    greets docker run --rm --network none --platform "linux/$(arch_field "$host" oci)" "$registry/greet:$version"
fi
echo "the README's registry lines: docker manifest inspect lists the index's platforms; --platform takes each one"

stop_engines
same_network
echo "docker load takes the archive: $count platforms, each labelled with one history row; dockerd stopped, the interfaces as they were"
