# shellcheck shell=bash
# What binfmt.sh runs inside its user namespace, once the ID map is written:
#   bash binfmt-inner.sh DEST ARCHIVE CGROUP_PARENT VERSION LISTED RUN ARCH:PLATFORM...
# Its own binfmt_misc, the handlers registered (their F flag opens the
# emulator now, so it runs in any container's root), then each platform
# pulled out of the archive, and from the registry as the README's lines name
# it (LISTED, the image its manifest inspect line lists; RUN, the one its
# run line runs), by --platform and run. Root without
# CAP_SYS_RESOURCE cannot let runc raise limits: podman is given ones it may
# set. Its containers' control groups go under the check's own parent.
# binfmt.sh gives HANG, HANDLERS and common.sh's bind_containers_cache in the
# environment and reads what each run wrote into DEST; status 3, 4 or 5
# names the step of the set-up that failed.
set -u
dest=$1 archive=$2 parent=$3 version=$4 listed=$5 image=$6
shift 6
read -r _ <"$dest/go"
mkdir "$dest/binfmt"
mount -t binfmt_misc binfmt_misc "$dest/binfmt" 2>"$dest/mount.err" || exit 3
for conf in $HANDLERS; do cat "$conf" >"$dest/binfmt/register" || exit 4; done
bind_containers_cache "$dest/var-lib-containers" || exit 5
podman=(env PODMAN_IGNORE_CGROUPSV1_WARNING=1 podman --root "$dest/storage" --runroot "$dest/run" --storage-driver vfs --cgroup-manager cgroupfs
    --network-config-dir "$dest/networks")
limits=(--cgroup-parent "$parent" --ulimit nofile=1024:1024 --ulimit nproc=1024:1024)
# run KEY PLATFORM IMAGE [OPTION...]: the README's podman run --platform, stopped if it hangs.
run() {
    local status=0
    timeout --kill-after=10 "$HANG" "${podman[@]}" run --rm --network none --platform "$2" "${limits[@]}" "${@:4}" "$3" \
        >"$dest/out-$1" 2>"$dest/err-$1" || status=$?
    echo $status >"$dest/status-$1"
    # A container that timeout stopped podman for is still there: gone too.
    "${podman[@]}" rm --force --all --time 0 >/dev/null 2>&1
}
# The README's lines: the archive's platforms in a manifest list of podman's
# own, and the registry's.
"${podman[@]}" manifest create localhost/greet-platforms >/dev/null &&
    "${podman[@]}" manifest add --all localhost/greet-platforms "oci-archive:$archive" >/dev/null &&
    "${podman[@]}" manifest inspect localhost/greet-platforms >"$dest/list-archive" 2>&1
"${podman[@]}" manifest inspect "$listed" >"$dest/list-registry" 2>&1
for entry in "$@"; do
    arch=${entry%%:*} platform=${entry#*:}
    # From the archive: skopeo names the platform's image itself, which
    # podman pull --platform would give localhost/greet:VERSION's name.
    os_arch=${platform#*/} variant=()
    [ "${os_arch#*/}" = "$os_arch" ] || variant=(--override-variant "${os_arch#*/}")
    # podman 4 (Debian 12's 4.3) reads no variant from an image it holds,
    # which it takes for arm/v7 then: arm/v5's is run as linux/arm there, as
    # the README says, and, from a registry whose index has arm/v7's too,
    # with --pull never, or podman would pull arm/v7's for linux/arm.
    local_platform=$platform
    [ "$platform" != linux/arm/v5 ] || [[ $("${podman[@]}" --version) != *" 4."* ]] || local_platform=linux/arm
    if skopeo copy --quiet --override-os linux --override-arch "${os_arch%%/*}" "${variant[@]}" "oci-archive:$archive" \
        "containers-storage:[vfs@$dest/storage+$dest/run]localhost/greet:$version-$arch" >/dev/null 2>"$dest/err-$arch-archive"; then
        run "$arch-archive" "$local_platform" "localhost/greet:$version-$arch"
    else
        echo 125 >"$dest/status-$arch-archive"
    fi
    # From the registry, pulled first so that the run's output is greet's
    # alone, and run as pulled (--pull never); not tried where the archive's
    # run failed, which says it all.
    [ "$(cat "$dest/status-$arch-archive")" = 0 ] || { echo skipped >"$dest/status-$arch-registry"; continue; }
    # The ID pull prints, its configuration's digest, binfmt.sh compares with the archive's.
    if "${podman[@]}" pull --quiet --platform "$platform" "$image" >"$dest/id-$arch" 2>"$dest/err-$arch-registry"; then
        run "$arch-registry" "$local_platform" "$image" --pull never
    else
        echo 125 >"$dest/status-$arch-registry"
    fi
done
