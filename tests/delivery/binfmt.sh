#!/usr/bin/env bash
# Every foreign platform of the image run through podman with --platform, as
# a user with qemu-user's binfmt handlers runs it, in a binfmt_misc instance
# private to a user namespace of the check's own (Linux 6.7 and later); the
# host's binfmt_misc is never mounted nor written:
#   binfmt.sh BUILD_DIR                      (the image of one build folder)
#   binfmt.sh --archive ARCHIVE SOURCE_DIR   (a release's archive, every platform)
# A platform must greet where the docs promise it: on a host release no older
# than its row's "qemu-user since" (cmake/architectures.txt); one that older
# qemu-user cannot run is run too, and said, not failed. From the registry,
# each platform is pulled and run by the index's digest, as the README's
# lines take it, with the tag moved to another image: the image pulled must
# be the archive's. A container that
# hangs (qemu-user as its PID 1, stopped in sigsuspend) is stopped after
# $hang seconds and fails as one that hung.
# Exit status 77: no podman or qemu-user-static's handlers, not root (whose
# namespace maps the image's users without subordinate IDs), or a kernel
# that gives a user namespace no binfmt_misc of its own.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/registry.sh"
source "$(dirname "$0")/engines.sh"
source "$(dirname "$0")/../../tools/debian-releases.sh"

for tool in podman skopeo docker-registry unshare jq; do
    command -v $tool >/dev/null || skip "the binfmt check needs $tool"
done
[ "$(id -u)" -eq 0 ] || skip "the binfmt check maps the image's users into its user namespace, which root alone may do"
# A chroot, or a kernel setting, refuses user namespaces.
unshare --user true 2>/dev/null || skip "this system gives no user namespace, in which the binfmt check registers its handlers"
image_arguments "$@"
host_release=$(debian_host_release)
# Not a time the test measures: how long a hung container is left before it is
# stopped, far beyond any emulated greet's start-up.
hang=120
host_binfmt=$(grep -c binfmt_misc /proc/self/mounts || true)
links_before=$(ip -o link 2>/dev/null | sed 's/^[0-9]*: //')

# The foreign platforms, and the handlers they need: the Debian file of the
# row's qemu-user, where the kernel does not run them itself.
platforms=() handlers=()
while read -r digest platform; do
    arch=$(arch_find oci "${platform#linux/}")
    [ -n "$arch" ] || fail "the index's platform $platform is no architecture of the table"
    [ "$arch" != "$host" ] || continue
    platforms+=("$arch:$platform")
    qemu=$(arch_field "$arch" qemu-user)
    conf=/usr/lib/binfmt.d/qemu-$qemu.conf
    if [ -f "$conf" ]; then
        [[ " ${handlers[*]} " == *" $conf "* ]] || handlers+=("$conf")
    elif [ -z "$(arch_field "$arch" qemu-user | tr -d -)" ] || ! command -v "$(arch_qemu_user "$arch")" >/dev/null; then
        skip "no qemu-user handler for $arch ($conf): tools/setup $arch installs it"
    fi
done < <(platforms_of)
[ ${#platforms[@]} -gt 0 ] || skip "the image has no platform but this machine's ($host): nothing to emulate"

# The namespace's own binfmt_misc, handlers and podman: binfmt-inner.sh.
export -f bind_containers_cache
# The registry takes plain HTTP on 127.0.0.1 by podman's registries.conf.
start_registry_with_image
# The tag moved to another image after the digest was taken: the README's
# lines run by the digest, the archive's image still.
move_tag "$archive" "$registry/greet:$version"
printf '[[registry]]\nlocation = "%s"\ninsecure = true\n' "$registry" >"$dest/registries.conf"
# readme_image WHAT: sets image, the one the README's podman WHAT line names
# from a registry (its last word), for this check's registry, the digest the
# README's lines take: the archive's index.
readme_image() {
    local line words
    line=$(grep "^podman $1 .*REGISTRY/greet" "$source/README.md") || fail "the README gives no podman $1 line for a registry"
    read -ra words <<<"${line%%#*}"
    image=${words[-1]/REGISTRY\/greet/$registry/greet}
    image=${image//1.0.0/$version}
    image=${image//\$digest/sha256:$(index_of | sha256sum | cut -d' ' -f1)}
}
readme_image 'manifest inspect'
listed=$image
readme_image 'run .*--platform linux/arm64'
mkfifo "$dest/go"
HANG=$hang HANDLERS="${handlers[*]}" CONTAINERS_REGISTRIES_CONF=$dest/registries.conf "${pdeathsig[@]}" \
    unshare --user --mount --propagation private \
    bash "$(dirname "$0")/binfmt-inner.sh" "$dest" "$archive" "$cgroup_parent" "$version" "$listed" "$image" \
    "${platforms[@]}" 2>"$dest/inside.err" &
inside=$!
# The map is the namespace's once unshare has made it.
for wait in $(seq 100); do
    [ "$(readlink "/proc/$inside/ns/user" 2>/dev/null)" = "$(readlink /proc/self/ns/user)" ] || break
    sleep 0.05
done
# The namespace maps IDs 0 to 65535 to themselves: the image's user 65534 and
# its files' owners are real to the kernel, and only root may write such a map.
echo "0 0 65536" >"/proc/$inside/uid_map" && echo "0 0 65536" >"/proc/$inside/gid_map" ||
    { kill "$inside"; fail "the user namespace's ID map could not be written"; }
echo go >"$dest/go"
status=0
wait "$inside" || status=$?
stop_engines
[ "$(grep -c binfmt_misc /proc/self/mounts || true)" = "$host_binfmt" ] || fail "the host's binfmt_misc was mounted"
case $status in
    0) ;;
    3) skip "this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 and later do): $(cat "$dest/mount.err")" ;;
    4) fail "a qemu-user handler could not be registered in the namespace's binfmt_misc: ${handlers[*]}" ;;
    *) fail "the user namespace's script ended with status $status: $(cat "$dest/inside.err")" ;;
esac
# The README's lists: every platform of the index.
for list in archive registry; do
    got=$(index_platforms <"$dest/list-$list" 2>/dev/null | grep -v '^unknown/') ||
        fail "podman manifest inspect of the $list: $(cat "$dest/list-$list")"
    [ "$got" = "$(index_of | index_platforms | grep -v '^unknown/')" ] ||
        fail "podman manifest inspect of the $list lists $(tr '\n' ' ' <<<"$got"), not the index's platforms"
done
[ "$(jq -c '[.manifests[].digest]' "$dest/list-registry")" = "$(index_of | jq -c '[.manifests[].digest]')" ] ||
    fail "podman manifest inspect $listed, with the tag moved, lists another index than the one taken"
echo "podman manifest inspect lists the index's platforms, of the archive (podman manifest add --all) and of the registry"

# Why a platform's run (ARCH-archive, ARCH-registry) is not greet's line, or nothing.
why_not() {
    local key=$1 status
    status=$(cat "$dest/status-$key")
    case $status in
        0) ;;
        skipped) return ;;
        124 | 137) echo "it hung, stopped after $hang s" && return ;;
        *) echo "status $status: $(cat "$dest/err-$key")" && return ;;
    esac
    printf 'Hello world 123\n' | cmp -s - "$dest/out-$key" || { echo "it wrote $(od -c "$dest/out-$key")" && return; }
    [ ! -s "$dest/err-$key" ] || echo "it wrote on standard error: $(cat "$dest/err-$key")"
}
unpromised=0
for entry in "${platforms[@]}"; do
    arch=${entry%%:*} platform=${entry#*:}
    since=$(arch_field "$arch" qemu-user-since)
    why=$(why_not "$arch-archive")
    registry_why=$(why_not "$arch-registry")
    want=$(platforms_of | awk -v p="$platform" '$2 == p { print $1 }')
    want=$(tar -xOf "$archive" "blobs/sha256/${want#sha256:}" | jq -r '.config.digest | ltrimstr("sha256:")')
    [ "$(cat "$dest/status-$arch-registry")" != 0 ] || [ "$(cat "$dest/id-$arch")" = "$want" ] ||
        registry_why="${registry_why:+$registry_why; }it ran $(cat "$dest/id-$arch"), not the image $want of the index taken"
    [ -z "$registry_why" ] || why="${why:+$why; }from the registry, $registry_why"
    if [ -n "$host_release" ] && [ -n "$since" ] && [ "$host_release" -lt "$since" ]; then
        unpromised=$((unpromised + 1))
        [ -n "$why" ] && why=": $why" || why=" prints the line all the same"
        echo "$arch: not promised on Debian $host_release, whose qemu-user is older than Debian $since's:" \
            "podman run --platform $platform$why"
        continue
    fi
    [ -z "$why" ] || fail "$arch: podman run --platform $platform: $why"
    echo "$arch: podman run --platform $platform prints the line, localhost/greet:$version-$arch (skopeo copy" \
        "--override-arch from the archive) and $image alike, under qemu in the namespace's own binfmt_misc"
done
same_network
echo "${#platforms[@]} foreign platforms run through podman --platform ($unpromised not promised on Debian ${host_release:-?});" \
    "the host's binfmt_misc untouched"
