#!/usr/bin/env bash
# The container image:
#   image.sh BUILD_DIR                                (the image of one build folder)
#   image.sh --archive ARCHIVE SOURCE_DIR DEBIAN_ARCH...   (a release's archive)
# Exit status 77: skipped, no OCI tools, or runc cannot run.
source "$(dirname "$0")/common.sh"

# The image archive: an OCI layout, tarred with fixed times and in order,
# holding an index with one image per architecture named, each as the image
# is meant to be; the image of this machine's architecture runs in runc, each
# other one's greet under its qemu-user. Exit status 77 after every other
# check when runc cannot run here.
image_archive() {
    local archive=$1 source=$2 tool
    shift 2
    for tool in jq skopeo umoci podman; do
        command -v $tool >/dev/null || skip "the image check needs $tool"
    done
    local epoch revision version created
    revision=$(git -C "$source" rev-parse HEAD)
    epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}
    created=$(TZ=UTC date -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
    version=$(sed -n 's/^project(greet VERSION \([^ ]*\).*/\1/p' "$source/CMakeLists.txt")
    [ "$(basename "$archive")" = "greet-$version-oci.tar" ] || fail "archive name $(basename "$archive")"
    ! TZ=UTC tar -tvf "$archive" | grep -v "^[-d]rw[-x]r-[-x]r-[-x] 0/0 .* $(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M') " ||
        fail "the archive's entries are not root's, dated by the commit"
    local names
    names=$(tar -tf "$archive")
    [ "$names" = "$(LC_ALL=C sort <<<"$names")" ] || fail "the archive is not in order: $names"
    ! grep -v '^oci-layout$\|^index\.json$\|^blobs/$\|^blobs/sha256/\([0-9a-f]\{64\}\)\?$' <<<"$names" ||
        fail "the archive holds more than an OCI layout"
    local layout=$dest/layout blob
    mkdir "$layout"
    tar -xf "$archive" -C "$layout"
    for blob in "$layout"/blobs/sha256/*; do
        [ "$(sha256sum <"$blob" | cut -d' ' -f1)" = "$(basename "$blob")" ] || fail "blob $blob is not its digest"
    done
    jq -e '.imageLayoutVersion == "1.0.0"' "$layout/oci-layout" >/dev/null || fail "no OCI layout"
    jq -e --arg v "$version" '.manifests | length == 1 and .[0].mediaType == "application/vnd.oci.image.index.v1+json"
        and .[0].annotations."org.opencontainers.image.ref.name" == "greet:" + $v' "$layout/index.json" >/dev/null ||
        fail "index.json names no image index $version: $(cat "$layout/index.json")"
    local index
    index=$layout/blobs/sha256/$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$layout/index.json")
    local arch expected=() platforms
    for arch in "$@"; do expected+=("$(arch_field "$arch" oci)"); done
    platforms=$(jq -r '.manifests[].platform | "\(.os) \(.architecture)\(if .variant then "/" + .variant else "" end)"' "$index")
    [ "$(sort <<<"$platforms")" = "$(printf 'linux %s\n' "${expected[@]}" | sort)" ] ||
        fail "the index's platforms: $platforms; expected ${expected[*]}"

    local host platform manifest config layer limit size want
    host=$(arch_find processor "$(uname -m)")
    for arch in "$@"; do
        platform=$(arch_field "$arch" oci)
        manifest=$layout/blobs/sha256/$(jq -r --arg a "${platform%%/*}" --arg v "$([[ $platform == */* ]] && echo "${platform#*/}")" \
            '.manifests[] | select(.platform.architecture == $a and (.platform.variant // "") == $v) | .digest | ltrimstr("sha256:")' "$index")
        jq -e '.mediaType == "application/vnd.oci.image.manifest.v1+json" and (.layers | length) == 1' "$manifest" >/dev/null ||
            fail "$arch: not a manifest of one layer: $(cat "$manifest")"
        want=$(jq -cnS --arg d "$(sed -n 's/^project(greet VERSION [^ ]* DESCRIPTION "\([^"]*\)".*/\1/p' "$source/CMakeLists.txt")" \
            --arg v "$version" --arg r "$revision" '{"org.opencontainers.image.title": "greet",
            "org.opencontainers.image.description": $d, "org.opencontainers.image.version": $v,
            "org.opencontainers.image.licenses": "MIT", "org.opencontainers.image.revision": $r}')
        [ "$(jq -cS .annotations "$manifest")" = "$want" ] ||
            fail "$arch: annotations $(jq -cS .annotations "$manifest"), expected $want"
        config=$layout/blobs/sha256/$(jq -r '.config.digest | ltrimstr("sha256:")' "$manifest")
        layer=$layout/blobs/sha256/$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$manifest")
        want=$(jq -cnS --arg a "${platform%%/*}" --arg v "$([[ $platform == */* ]] && echo "${platform#*/}")" --arg c "$created" \
            '{architecture: $a, os: "linux", created: $c, config: {Entrypoint: ["/greet"], User: "65534:65534"}}
             + (if $v != "" then {variant: $v} else {} end)')
        [ "$(jq -cS 'del(.rootfs)' "$config")" = "$want" ] ||
            fail "$arch: configuration $(jq -cS 'del(.rootfs)' "$config"), expected $want"
        [ "$(jq -r '.rootfs.diff_ids | join(" ")' "$config")" = "sha256:$(gzip -dc <"$layer" | sha256sum | cut -d' ' -f1)" ] ||
            fail "$arch: the configuration does not name the layer's contents"
        # The layer is greet and its licences, nothing else.
        ! tar -tvzf "$layer" | awk '{ print $1, $2, $NF }' |
            grep -vx -e '-rwxr-xr-x 0/0 greet' -e '-rw-r--r-- 0/0 copyright' ||
            fail "$arch: the layer holds $(tar -tvzf "$layer")"
        [ "$(tar -tzf "$layer" | sort | tr '\n' ' ')" = "copyright greet " ] || fail "$arch: the layer holds $(tar -tzf "$layer")"
        size=$(stat -c %s "$layer")
        limit=12288
        [ "$arch" != amd64 ] || limit=8192
        # glibc's static start-up alone is larger; only musl's greet is released.
        [ "${libc:-musl}" != musl ] || [ "$size" -le $limit ] ||
            fail "$arch: the compressed layer is $size bytes, more than $limit"
        mkdir "$dest/$arch"
        tar -xzf "$layer" -C "$dest/$arch"
        grep -q '^Upstream-Name: greet$' "$dest/$arch/copyright" &&
            [ "$(grep -c '^Files: ' "$dest/$arch/copyright")" -ge 2 ] ||
            fail "$arch: the copyright file lacks greet's or its C library's paragraph"
        ! readelf --section-headers --wide "$dest/$arch/greet" | grep -E '\.(symtab|comment|debug_info) ' >/dev/null ||
            fail "$arch: greet is not stripped"
        if [ "$arch" != "$host" ]; then
            greets "qemu-$(arch_field "$arch" qemu-user)-static" "$dest/$arch/greet"
        fi
        echo "$arch ($platform): configuration and annotations, a layer of greet and copyright, $size bytes"
    done

    # What publishing and loading take: skopeo copies every platform, podman loads this machine's.
    mkdir "$dest/copy"
    skopeo copy --quiet --all "oci-archive:$archive" "oci:$dest/copy/all:$version" >/dev/null 2>&1 ||
        fail "skopeo copy --all does not take the archive: $(skopeo copy --all "oci-archive:$archive" "oci:$dest/copy/x" 2>&1)"
    if [[ " $* " == *" $host "* ]]; then
        local out
        out=$(podman --root "$dest/podman" --runroot "$dest/podman-run" --storage-driver vfs load --input "$archive" 2>&1) ||
            fail "podman load: $out"
        grep -q "^Loaded image: localhost/greet:$version\$" <<<"$out" || fail "podman load named no greet:$version: $out"
        # Without --all, skopeo takes this machine's platform out of the index.
        skopeo copy --quiet "oci-archive:$archive" "oci:$dest/copy/host:greet" >/dev/null 2>&1 ||
            fail "skopeo copy takes no image for $host out of the archive"
        image_in_runc "$dest/copy/host:greet" "$host"
    fi
}

# The image of this machine's architecture, unpacked into a runtime bundle
# and run by runc: the line, an empty standard error, status 0, as user
# 65534. Without root or runc the test cannot run, and says so.
image_in_runc() {
    local image=$1 arch=$2
    if ! command -v runc >/dev/null; then
        skip "no runc (Debian's runc package) to run the $arch image in"
    fi
    if [ "$(id -u)" -ne 0 ]; then
        skip "running the $arch image in runc needs root"
    fi
    local bundle=$dest/bundle
    # The layer has no entry for its root folder: the unpacker's umask gives
    # it its mode, and user 65534 must be able to reach /greet.
    (umask 022 && umoci unpack --image "$image" "$bundle" >/dev/null 2>&1) ||
        fail "umoci unpack: $(umoci unpack --image "$image" "$dest/b2" 2>&1)"
    jq -e '.process.user == {uid: 65534, gid: 65534} and .process.args == ["/greet"]
        and ([.process.capabilities[][]] | index("CAP_DAC_OVERRIDE") == null)' "$bundle/config.json" >/dev/null ||
        fail "the bundle does not run /greet as 65534:65534 without CAP_DAC_OVERRIDE: $(jq -c .process "$bundle/config.json")"
    # Output to pipes, not a terminal.
    jq '.process.terminal = false' "$bundle/config.json" >"$dest/config.json" && mv "$dest/config.json" "$bundle/config.json"
    greets runc --root "$dest/runc" run --bundle "$bundle" "greet-test-$$"
    # Only its owner may run greet, and no capability overrides that: it runs
    # when that owner is 65534, and not when it is root.
    chmod 0500 "$bundle/rootfs/greet"
    chown 65534:65534 "$bundle/rootfs/greet"
    greets runc --root "$dest/runc" run --bundle "$bundle" "greet-test-$$"
    chown 0:0 "$bundle/rootfs/greet"
    ! runc --root "$dest/runc" run --bundle "$bundle" "greet-test-$$" >/dev/null 2>&1 ||
        fail "greet ran in runc from a file only root may run: the container's user is not 65534"
    echo "the $arch image runs in runc: the line, nothing on standard error, status 0, as user 65534;" \
        "skopeo copies every platform, podman loads it"
}

# The image check for one build folder: an archive of its architecture's
# image alone, checked as the release's is.
image() {
    local build source arch tool
    build=$(cd "$1" && pwd)
    for tool in buildah jq skopeo umoci podman; do
        command -v $tool >/dev/null || skip "the image check needs $tool"
    done
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    git -C "$source" rev-parse HEAD >/dev/null 2>&1 ||
        skip "$source is no git checkout, and the image names the commit it is made of"
    arch=$(cache_value "$build" GREET_ARCH)
    local version archive libc
    libc=$(cache_value "$build" GREET_LIBC)
    version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
    archive=$dest/greet-$version-oci.tar
    quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -P "$source/cmake/oci_image.cmake"
    image_archive "$archive" "$source" "$arch"
}

if [ "${1:-}" = --archive ]; then
    image_archive "$2" "$3" "${@:4}"
else
    image "$1"
fi
