#!/usr/bin/env bash
# Every foreign platform of the image run through podman with --platform, as
# a user with qemu-user's binfmt handlers runs it, in a binfmt_misc instance
# private to a user namespace of the check's own (Linux 6.7 and later); the
# host's binfmt_misc is never mounted nor written:
#   binfmt.sh BUILD_DIR                      (the image of one build folder)
#   binfmt.sh --archive ARCHIVE SOURCE_DIR   (a release's archive, every platform)
# Exit status 77: no podman or qemu-user-static's handlers, not root (whose
# namespace maps the image's users without subordinate IDs), or a kernel
# that gives a user namespace no binfmt_misc of its own.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/engines.sh"

for tool in podman unshare jq; do
    command -v $tool >/dev/null || skip "the binfmt check needs $tool"
done
[ "$(id -u)" -eq 0 ] || skip "the binfmt check maps the image's users into its user namespace, which root alone may do"
# A chroot, or a kernel setting, refuses user namespaces.
unshare --user true 2>/dev/null || skip "this system gives no user namespace, in which the binfmt check registers its handlers"
image_arguments "$@"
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

# Inside the namespace: its own binfmt_misc, the handlers registered (their F
# flag opens the emulator now, so it runs in any container's root), then each
# platform pulled out of the archive by --platform and run. Root without
# CAP_SYS_RESOURCE cannot let runc raise limits: podman is given ones it may
# set. Its containers' control groups go under the check's own parent.
cat >"$dest/inside.sh" <<'EOF'
set -u
dest=$1 archive=$2 parent=$3
shift 3
read -r _ <"$dest/go"
mkdir "$dest/binfmt"
mount -t binfmt_misc binfmt_misc "$dest/binfmt" 2>"$dest/mount.err" || exit 3
for conf in $HANDLERS; do cat "$conf" >"$dest/binfmt/register" || exit 4; done
podman=(env PODMAN_IGNORE_CGROUPSV1_WARNING=1 podman --root "$dest/storage" --runroot "$dest/run" --storage-driver vfs --cgroup-manager cgroupfs)
for entry in "$@"; do
    arch=${entry%%:*} platform=${entry#*:}
    id=$("${podman[@]}" pull --quiet --platform "$platform" "oci-archive:$archive" 2>"$dest/err-$arch") || { echo 125 >"$dest/status-$arch"; continue; }
    status=0
    "${podman[@]}" run --rm --network none --platform "$platform" --cgroup-parent "$parent" \
        --ulimit nofile=1024:1024 --ulimit nproc=1024:1024 "$id" >"$dest/out-$arch" 2>"$dest/err-$arch" || status=$?
    echo $status >"$dest/status-$arch"
    "${podman[@]}" rmi --force "$id" >/dev/null 2>&1
done
EOF
mkfifo "$dest/go"
HANDLERS="${handlers[*]}" "${pdeathsig[@]}" unshare --user --mount --propagation private \
    bash "$dest/inside.sh" "$dest" "$archive" "$cgroup_parent" "${platforms[@]}" &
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
    *) fail "the user namespace's script ended with status $status" ;;
esac
for entry in "${platforms[@]}"; do
    arch=${entry%%:*} platform=${entry#*:}
    [ "$(cat "$dest/status-$arch")" = 0 ] ||
        fail "$arch: podman run --platform $platform ended with status $(cat "$dest/status-$arch"): $(cat "$dest/err-$arch")"
    printf 'Hello world 123\n' | cmp -s - "$dest/out-$arch" || fail "$arch: podman run --platform $platform wrote $(od -c "$dest/out-$arch")"
    [ ! -s "$dest/err-$arch" ] || fail "$arch: podman run --platform $platform wrote on standard error: $(cat "$dest/err-$arch")"
    echo "$arch: podman run --platform $platform prints the line, under qemu in the namespace's own binfmt_misc"
done
same_network
echo "${#platforms[@]} foreign platforms run through podman --platform; the host's binfmt_misc untouched"
