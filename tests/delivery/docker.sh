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
# listed by docker manifest inspect and each one taken by --platform, by the
# digest taken once, with the tag then moved to another image.
# Exit status 77: not root, or no docker.io, docker-registry or skopeo.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/registry.sh"
source "$(dirname "$0")/engines.sh"

need_engines jq docker dockerd containerd ctr runc docker-registry skopeo
image_arguments "$@"
start_dockerd
out=$(docker load --input "$archive" 2>&1) || fail "docker load: $out"
grep "^Loaded image: greet:$version\$" <<<"$out" >/dev/null || fail "docker load named no greet:$version: $out"

# The labels repeat the index's annotations, created included, but for the
# licences, which are the platform's own, as its manifest's annotations say
# (the index names every platform's).
index_annotations=$(index_of | jq -c .annotations)
count=0
while read -r digest platform; do
    arch=$(arch_find oci "${platform#linux/}")
    [ -n "$arch" ] || fail "the index's platform $platform is no architecture of the table"
    tag=greet:$version-$arch
    got=$(docker image inspect --format '{{.Os}}/{{.Architecture}}' "$tag") || fail "docker load gave no $tag"
    [ "$got" = "${platform%/v*}" ] || fail "$tag is $got, not $platform"
    licences=$(tar -xOf "$archive" "blobs/sha256/${digest#sha256:}" | jq -r '.annotations."org.opencontainers.image.licenses"')
    want_labels=$(jq -cS --arg l "$licences" '. + {"org.opencontainers.image.licenses": $l}' <<<"$index_annotations")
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

# From a registry, the README's lines as written: the digest taken once
# (its digest=$(skopeo inspect ...) line), then the tag moved to another
# image, each platform's configuration given a label. docker manifest inspect
# by the digest reads the index taken (attestations' unknown/unknown among
# its platforms), and --platform by the digest takes each platform's image of
# it, the archive's configuration: the machine's is run, the others' created.
start_registry_with_image
take=$(grep '^digest=\$(skopeo inspect ' "$source/README.md") || fail "the README gives no digest=\$(skopeo inspect ...) line"
list=$(grep '^docker manifest inspect REGISTRY/greet' "$source/README.md") || fail "the README gives no docker manifest inspect line"
run=$(grep '^docker run .*--platform linux/arm64 REGISTRY/greet' "$source/README.md") ||
    fail "the README gives no docker run --platform line for a registry"
# readme_line LINE: the line without its comment, the registry and version this check's.
readme_line() {
    local line=${1%%#*}
    line=${line%"${line##*[! ]}"}
    line=${line//REGISTRY\/greet/$registry/greet}
    printf '%s' "${line//1.0.0/$version}"
}
# skopeo inspect reads the configuration of the machine's platform: a cross
# build's image has another one alone. It takes the registry over plain HTTP.
options=--tls-verify=false
platforms_of | grep " linux/$(arch_field "$host" oci)\$" >/dev/null ||
    options+=" --override-arch $(platforms_of | head -n 1 | cut -d' ' -f2 | cut -d/ -f2)"
take=$(readme_line "$take")
checked=$(bash -euo pipefail -c "${take//skopeo inspect /skopeo inspect $options }"$'\n''echo "$digest"' 2>&1) ||
    fail "the README's line fails: $take: $checked"
[ "$checked" = "sha256:$(index_of | sha256sum | cut -d' ' -f1)" ] || fail "the README's digest line takes $checked, not the archive's index"
move_tag "$archive" "$registry/greet:$version"
list=$(readme_line "$list")
out=$(digest=$checked bash -euo pipefail -c "${list/docker manifest inspect /docker manifest inspect --insecure }" 2>&1) ||
    fail "the README's line fails: $list: $out"
[ "$(index_platforms <<<"$out")" = "$(index_of | index_platforms)" ] ||
    fail "$list lists $(index_platforms <<<"$out" | tr '\n' ' '), not the index's platforms"
[ "$(jq -c '[.manifests[].digest]' <<<"$out")" = "$(index_of | jq -c '[.manifests[].digest]')" ] || fail "$list, with the tag moved, reads another index than the one taken"
run=$(readme_line "$run")
while read -r digest platform; do
    arch=$(arch_find oci "${platform#linux/}")
    [ "$arch" != "$host" ] || continue
    create=${run//--platform linux\/arm64/--platform $platform}
    id=$(digest=$checked bash -euo pipefail -c "${create/docker run --rm /docker create }" 2>"$dest/err") ||
        fail "$create, as docker create: $(cat "$dest/err")"
    [ "$(docker container inspect --format '{{.Image}}' "$id")" = "$(tar -xOf "$archive" "blobs/sha256/${digest#sha256:}" | jq -r .config.digest)" ] ||
        fail "$create took another image than the $platform one of the index taken, $checked"
    docker rm "$id" >/dev/null
    # As the README says: Docker keeps one image by a digest.
    quiet docker rmi "$registry/greet@$checked"
done < <(platforms_of)
mine=$(platforms_of | grep " linux/$(arch_field "$host" oci)\$" || true)
if [ -n "$mine" ]; then
    # The pull's own lines aside (standard error), the run prints greet's alone.
    quiet docker pull --platform "${mine#* }" "$registry/greet@$checked"
    run=${run//--platform linux\/arm64/--platform ${mine#* }}
    digest=$checked greets bash -euo pipefail -c "$run"
    [ "$(docker image inspect --format '{{.Id}}' "$registry/greet@$checked")" = \
        "$(tar -xOf "$archive" "blobs/sha256/$(cut -d' ' -f1 <<<"${mine#sha256:}")" | jq -r .config.digest)" ] ||
        fail "$run ran another image than the ${mine#* } one of the index taken, $checked"
fi
echo "the README's registry lines, the digest taken once and the tag then moved: docker manifest inspect lists the" \
    "index taken, --platform takes each of its platforms"

stop_engines
same_network
echo "docker load takes the archive: $count platforms, each labelled with one history row; dockerd stopped, the interfaces as they were"
