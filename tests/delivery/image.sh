#!/usr/bin/env bash
# The container image:
#   image.sh BUILD_DIR                                (the image of one build folder)
#   image.sh --archive ARCHIVE SOURCE_DIR DEBIAN_ARCH...   (a release's archive)
# Exit status 77: skipped, no OCI tools, or runc cannot run (no runc, or not root).
source "$(dirname "$0")/common.sh"

# What the image must say of its source: revision, the commit, only when the
# source folder is the top of its own git checkout (an exported tree inside
# another checkout is not that checkout's commit); epoch, SOURCE_DATE_EPOCH
# when set, else that commit's time, else the changelog's last date.
source_stamp() {
    local source=$1 top
    revision= epoch=
    if top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) &&
        [ "$(realpath "$top")" = "$(realpath "$source")" ]; then
        revision=$(git -C "$source" rev-parse HEAD)
        epoch=$(git -C "$source" log -1 --format=%ct)
    fi
    epoch=${SOURCE_DATE_EPOCH:-$epoch}
    [ -n "$epoch" ] || epoch=$(date -d "$(sed -n 's/^ -- .*>  //p' "$source/changelog" | head -n 1)" +%s)
}

# The annotations every manifest carries, for greet under licence LICENCE:
# what it is, and its publisher's (packaging/publisher) name, address and home
# page. The index's are those and its creation time.
annotations() {
    local publisher
    publisher=$(cmake -P "$source/cmake/publisher.cmake")
    jq -cnS --arg d "$(sed -n 's/^project(greet VERSION [^ ]* DESCRIPTION "\([^"]*\)".*/\1/p' "$source/CMakeLists.txt")" \
        --arg v "$version" --arg r "$revision" --arg l "$1" --arg n "$(sed -n 's/^name=//p' <<<"$publisher")" \
        --arg a "$(sed -n 's/^contact=//p' <<<"$publisher")" --arg h "$(sed -n 's/^home_page=//p' <<<"$publisher")" \
        '{"org.opencontainers.image.title": "greet", "org.opencontainers.image.description": $d,
        "org.opencontainers.image.version": $v, "org.opencontainers.image.licenses": $l,
        "org.opencontainers.image.vendor": $n, "org.opencontainers.image.authors": $a}
        + (if $r != "" then {"org.opencontainers.image.revision": $r} else {} end)
        + (if $h != "" then {"org.opencontainers.image.url": $h} else {} end)'
}

# What the link put into ARCH's greet, the licences its image must state: its
# build's license file, or, in a release's archive, what the SBOM attached to
# its image says of greet.
licence_of() {
    local arch=$1 manifest=$2
    if [ -n "${build:-}" ]; then
        head -n 1 "$build/license"
        return
    fi
    local digest attestation sbom
    digest=$(basename "$manifest")
    attestation=$(jq -r --arg d "sha256:$digest" '.manifests[] | select(.annotations."vnd.docker.reference.digest" == $d)
        | .digest | ltrimstr("sha256:")' "$index")
    [ -n "$attestation" ] || fail "$arch: the index attaches no SBOM to its image"
    sbom=$layout/blobs/sha256/$(jq -r '.layers[] | select(.annotations."in-toto.io/predicate-type" == "https://spdx.dev/Document")
        | .digest | ltrimstr("sha256:")' "$layout/blobs/sha256/$attestation")
    jq -r '.predicate.packages[] | select(.SPDXID == "SPDXRef-Package-greet") | .licenseDeclared' "$sbom"
}

# The image archive: an OCI layout, tarred with fixed times and in order,
# holding an annotated index with one image per architecture named, each as
# the image is meant to be; the image of this machine's architecture runs in
# podman and in runc, each other one's greet under its qemu-user. Exit status
# 77 after every other check when runc cannot run here.
image_archive() {
    local archive=$1 source=$2 tool
    shift 2
    for tool in jq skopeo umoci podman; do
        command -v $tool >/dev/null || skip "the image check needs $tool"
    done
    local epoch revision version created
    source_stamp "$source"
    created=$(TZ=UTC date -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
    version=$(sed -n 's/^project(greet VERSION \([^ ]*\).*/\1/p' "$source/CMakeLists.txt")
    [ "$(basename "$archive")" = "greet-$version-oci.tar" ] || fail "archive name $(basename "$archive")"
    ! TZ=UTC tar -tvf "$archive" | grep -v "^[-d]rw[-x]r-[-x]r-[-x] 0/0 .* $(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M') " ||
        fail "the archive's entries are not root's, dated $(TZ=UTC date -d "@$epoch")"
    local names
    names=$(tar -tf "$archive")
    [ "$names" = "$(LC_ALL=C sort <<<"$names")" ] || fail "the archive is not in order: $names"
    ! grep -v '^oci-layout$\|^index\.json$\|^manifest\.json$\|^blobs/$\|^blobs/sha256/\([0-9a-f]\{64\}\)\?$' <<<"$names" ||
        fail "the archive holds more than an OCI layout and Docker's manifest.json"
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
    local index annotated
    index=$layout/blobs/sha256/$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$layout/index.json")
    local arch expected=() platforms
    for arch in "$@"; do expected+=("$(arch_field "$arch" oci)"); done
    platforms=$(jq -r '.manifests[].platform | select(.os != "unknown") | "\(.os) \(.architecture)\(if .variant then "/" + .variant else "" end)"' "$index")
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
        annotated=$(annotations "$(licence_of "$arch" "$manifest")")
        [ "$(jq -cS .annotations "$manifest")" = "$annotated" ] ||
            fail "$arch: annotations $(jq -cS .annotations "$manifest"), expected $annotated"
        config=$layout/blobs/sha256/$(jq -r '.config.digest | ltrimstr("sha256:")' "$manifest")
        layer=$layout/blobs/sha256/$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$manifest")
        # What a user of the image needs of its configuration: its platform,
        # the release's date, greet run as the unprivileged user, and labels
        # that say what it is (the manifest's annotations, every one).
        jq -e --arg a "${platform%%/*}" --arg v "$([[ $platform == */* ]] && echo "${platform#*/}")" --arg c "$created" \
            --argjson l "$annotated" '.os == "linux" and .architecture == $a and (.variant // "") == $v and .created == $c
            and .config.Entrypoint == ["/greet"] and (.config.Cmd // []) == [] and .config.User == "65534:65534"
            and (.config.Labels // {} | with_entries(select(.key as $k | $l | has($k)))) == $l' "$config" >/dev/null ||
            fail "$arch: the configuration does not run /greet as 65534:65534 on $platform, labelled $annotated: $(jq -c . "$config")"
        [ "$(jq -r '.rootfs.diff_ids | join(" ")' "$config")" = "sha256:$(gzip -dc <"$layer" | sha256sum | cut -d' ' -f1)" ] ||
            fail "$arch: the configuration does not name the layer's contents"
        # The layer is its root folder, greet and its licences, nothing else:
        # the root first, so that no unpacker's umask decides who reaches /greet.
        [ "$(tar -tvzf "$layer" | awk '{ print $1, $2, $NF }' | tr '\n' ' ')" = \
            "drwxr-xr-x 0/0 ./ -rw-r--r-- 0/0 ./copyright -rwxr-xr-x 0/0 ./greet " ] ||
            fail "$arch: the layer holds $(tar -tvzf "$layer")"
        size=$(stat -c %s "$layer")
        limit=$(arch_field "$arch" layer-bytes)
        # glibc's static start-up alone is larger; only musl's greet is
        # released, its link traced by dpkg (built-using), its copyright file
        # only what the link took.
        local released=1
        [ "${libc:-musl}" = musl ] || released=
        [ -z "${build:-}" ] || [ -f "$build/built-using" ] || released=
        [ -z "$released" ] || [ "$size" -le $limit ] ||
            fail "$arch: the compressed layer is $size bytes, more than $limit"
        mkdir "$dest/$arch"
        tar -xzf "$layer" -C "$dest/$arch"
        grep -q '^Upstream-Name: greet$' "$dest/$arch/copyright" &&
            grep -Eq '^ (musl|glibc): ' "$dest/$arch/copyright" ||
            fail "$arch: the copyright file lacks greet's or its C library's paragraph"
        ! readelf --section-headers --wide "$dest/$arch/greet" | grep -E '\.(symtab|comment|debug_info) ' >/dev/null ||
            fail "$arch: greet is not stripped"
        # The bytes the packages install, where the build folder is known.
        [ -z "${installed:-}" ] || cmp -s "$installed" "$dest/$arch/greet" ||
            fail "$arch: the image's greet is not the one the install rules put in the packages"
        if [ "$arch" != "$host" ]; then
            greets "$(arch_qemu_user "$arch")" "$dest/$arch/greet"
        fi
        # Docker's loader reads manifest.json: this platform's configuration
        # and layer, tagged greet:VERSION-ARCH, the first greet:VERSION too.
        local tags
        tags=$(jq -c --arg c "blobs/sha256/$(basename "$config")" --arg l "blobs/sha256/$(basename "$layer")" \
            '[.[] | select(.Config == $c and .Layers == [$l]) | .RepoTags] | .[0]' "$layout/manifest.json")
        [ "$tags" = "$(jq -cn --arg t "greet:$version-$arch" --arg v "greet:$version" --argjson first "$([ "$arch" = "$1" ] && echo true || echo false)" \
            'if $first then [$v, $t] else [$t] end')" ] ||
            fail "$arch: manifest.json tags its image $tags"
        echo "$arch ($platform): configuration, labels and annotations, a layer of its root, greet and copyright, $size bytes"
    done
    [ "$(jq length "$layout/manifest.json")" = $# ] || fail "manifest.json lists $(jq length "$layout/manifest.json") images, not $#"
    # Registries show the index's annotations for a multi-platform image:
    # its licences are every image's, each named once, in the index's order.
    local licences
    licences=$(for manifest in $(jq -r '.manifests[] | select(.platform.os != "unknown") | .digest | ltrimstr("sha256:")' "$index"); do
        jq -r '.annotations."org.opencontainers.image.licenses"' "$layout/blobs/sha256/$manifest"
    done | sed 's/ AND /\n/g' | awk '!seen[$0]++' | paste -sd '\t' | sed 's/\t/ AND /g')
    annotated=$(annotations "$licences" | jq -cS --arg c "$created" '. + {"org.opencontainers.image.created": $c}')
    [ "$(jq -cS .annotations "$index")" = "$annotated" ] ||
        fail "the index's annotations: $(jq -cS .annotations "$index"); expected $annotated"

    # What publishing and loading take: skopeo copies every platform, podman loads this machine's.
    mkdir "$dest/copy"
    skopeo copy --quiet --all "oci-archive:$archive" "oci:$dest/copy/all:$version" >/dev/null 2>&1 ||
        fail "skopeo copy --all does not take the archive: $(skopeo copy --all "oci-archive:$archive" "oci:$dest/copy/x" 2>&1)"
    if [[ " $* " == *" $host "* ]]; then
        image_in_podman "$archive" "$host"
        # Without --all, skopeo takes this machine's platform out of the index.
        skopeo copy --quiet "oci-archive:$archive" "oci:$dest/copy/host:greet" >/dev/null 2>&1 ||
            fail "skopeo copy takes no image for $host out of the archive"
        image_in_runc "$dest/copy/host:greet" "$host"
    fi
}

# The image loaded and run as the README says, the 16 bytes on standard
# output and nothing else. Root without CAP_SYS_RESOURCE (a container host's
# container) cannot let podman set the runtime's usual limits, and podman
# says "error setting rlimit": there it runs with limits it may set. A user
# who is not root runs podman rootless, its state kept in the scratch folder,
# its user namespace's pause process ended afterwards.
image_in_podman() {
    local archive=$1 arch=$2 out status=0 limits=
    # podman 5 (Debian 13) warns on every command on a host of cgroups v1;
    # podman 4 (Debian 12) takes no notice of the variable.
    local podman=(env PODMAN_IGNORE_CGROUPSV1_WARNING=1
        podman --root "$dest/podman" --runroot "$dest/podman-run" --storage-driver vfs
        --network-config-dir "$dest/podman-networks")
    if [ "$(id -u)" -ne 0 ]; then
        # Rootless podman lives in a user namespace, which a system may refuse
        # (a kernel setting; always inside a chroot): then only root can run it.
        unshare --user --map-root-user true 2>/dev/null ||
            skip "podman run as a user who is not root needs a user namespace, which this system refuses;" \
                "running the $arch image needs root here; everything else passed"
        # The image's user 65534 is mapped from the user's subordinate IDs:
        # without a range podman says "unable to setup user: invalid argument".
        local user
        user=$(id -un)
        grep -E "^($user|$(id -u)):" /etc/subuid >/dev/null 2>&1 && grep -E "^($user|$(id -u)):" /etc/subgid >/dev/null 2>&1 ||
            skip "$user has no subordinate ID range in /etc/subuid and /etc/subgid, which rootless podman maps the image's" \
                "user 65534 from (usermod --add-subuids 100000-165535 --add-subgids 100000-165535 $user gives one);" \
                "running the $arch image needs it; everything else passed"
        mkdir -m 0700 "$dest/xdg" "$dest/xdg/run" "$dest/xdg/config" "$dest/xdg/data"
        podman=(env XDG_RUNTIME_DIR="$dest/xdg/run" XDG_CONFIG_HOME="$dest/xdg/config"
            XDG_DATA_HOME="$dest/xdg/data" "${podman[@]:1}")
        at_exit end_pause_process
    fi
    if [ "$(id -u)" -eq 0 ]; then
        need_mount_namespace "podman, loading and running the $arch image,"
        podman=(own_containers "${podman[@]}")
    fi
    out=$("${podman[@]}" load --input "$archive" 2>&1) || fail "podman load: $out"
    grep -q "^Loaded image: localhost/greet:$version\$" <<<"$out" || fail "podman load named no greet:$version: $out"
    local run=("${podman[@]}" run --rm --network none "localhost/greet:$version")
    "${run[@]}" >"$dest/out" 2>"$dest/err" || status=$?
    if [ $status -ne 0 ] && grep -q 'error setting rlimit' "$dest/err"; then
        limits=" with --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 (without: $(grep -o 'error setting rlimit type [0-9]*' "$dest/err" | head -n 1))"
        run=("${run[@]:0:${#run[@]}-1}" --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 "localhost/greet:$version")
    fi
    greets "${run[@]}"
    echo "podman loads the $arch image as localhost/greet:$version and runs it$limits"
}

# Rootless podman keeps a process holding its user namespace; this one's is
# named in the scratch folder, and no other podman uses that folder.
end_pause_process() {
    local pid
    pid=$(cat "$dest/xdg/run/libpod/tmp/pause.pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null || true
}

# The image of this machine's architecture, unpacked into a runtime bundle
# under umask 077 and run by runc: the line, an empty standard error, status
# 0, as user 65534. Without root or runc the test cannot run, and says so,
# before anything in the scratch folder is root's.
image_in_runc() {
    local image=$1 arch=$2
    if ! command -v runc >/dev/null; then
        skip "no runc (Debian's runc package) to run the $arch image in"
    fi
    if [ "$(id -u)" -ne 0 ]; then
        skip "running the $arch image in runc needs root; everything else passed"
    fi
    need_mount_namespace "runc, running the $arch image,"
    local bundle=$dest/bundle
    # The layer's own root folder decides its mode, not the umask.
    (umask 077 && umoci unpack --image "$image" "$bundle" >/dev/null 2>&1) ||
        fail "umoci unpack: $(umoci unpack --image "$image" "$dest/b2" 2>&1)"
    [ "$(stat -c %a "$bundle/rootfs")" = 755 ] ||
        fail "the bundle's root is $(stat -c %a "$bundle/rootfs") under umask 077, not the layer's 755"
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
    echo "the $arch image runs in runc, unpacked under umask 077: the line, nothing on standard error," \
        "status 0, as user 65534; skopeo copies every platform"
}

# The image check for one build folder: an archive of its architecture's
# image alone, checked as the release's is. In a git checkout, the same tree
# exported into another project's checkout first: its image names no commit
# and is dated by the changelog.
image() {
    local build source arch tool
    build=$(cd "$1" && pwd)
    for tool in jq skopeo umoci podman; do
        command -v $tool >/dev/null || skip "the image check needs $tool"
    done
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    arch=$(cache_value "$build" GREET_ARCH)
    local version archive libc
    libc=$(cache_value "$build" GREET_LIBC)
    version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
    if git -C "$source" rev-parse HEAD >/dev/null 2>&1; then
        local outer=$dest/outer
        git init --quiet "$outer"
        git -C "$outer" -c user.name=other -c user.email=other@example.org \
            commit --quiet --allow-empty --message "another project"
        mkdir "$outer/greet"
        git -C "$source" archive HEAD | tar -x -C "$outer/greet"
        archive=$dest/exported.tar
        (unset SOURCE_DATE_EPOCH && quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" \
            -P "$outer/greet/release/image.cmake")
        local signed index annotated
        signed=$(sed -n 's/^ -- .*>  //p' "$source/changelog" | head -n 1)
        index=$(tar -xOf "$archive" "blobs/sha256/$(tar -xOf "$archive" index.json |
            jq -r '.manifests[0].digest | ltrimstr("sha256:")')" | jq -cS .annotations)
        annotated=$(revision= annotations "$(head -n 1 "$build/license")" | jq -cS --arg c "$(TZ=UTC date -d "$signed" +%Y-%m-%dT%H:%M:%SZ)" \
            '. + {"org.opencontainers.image.created": $c}')
        [ "$index" = "$annotated" ] ||
            fail "an exported tree inside another checkout: the index's annotations $index; expected $annotated"
        rm -rf "$outer" "$archive"
        echo "an exported tree inside another checkout: its image names no commit, dated by its changelog"
    fi
    archive=$dest/greet-$version-oci.tar
    quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -P "$source/release/image.cmake"
    DESTDIR=$dest/installed quiet cmake --install "$build" --prefix /usr --strip
    local installed=$dest/installed/usr/bin/greet
    image_archive "$archive" "$source" "$arch"
}

if [ "${1:-}" = --archive ]; then
    image_archive "$2" "$3" "${@:4}"
else
    image "$1"
fi
