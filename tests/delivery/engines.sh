# The container engines the image checks run, each started for the one check
# that sources this file and gone when it ends, however it ends: containerd
# and dockerd, as root only, with every folder, socket and pid file in the
# scratch folder, no network of their own and no firewall rule. Sourced after
# common.sh.

containerd_pid= dockerd_pid= cgroup_parent=greet-check-$$ links_before=

# Stops what was started, in the reverse order, and removes the control groups
# the containers had; the host's interfaces must be as they were.
stop_engines() {
    stop_daemon "$dockerd_pid"
    stop_daemon "$containerd_pid"
    dockerd_pid= containerd_pid=
    # The registry too, where the check has one (registry.sh).
    ! declare -F stop_registry >/dev/null || stop_registry
    # A container's monitor may still be leaving its group: a few tries.
    local group tries left
    for tries in $(seq 30); do
        left=
        for group in /sys/fs/cgroup/*/"$cgroup_parent" /sys/fs/cgroup/"$cgroup_parent"; do
            [ -d "$group" ] || continue
            find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || left=1
        done
        [ -n "$left" ] || break
        sleep 0.1
    done
}
at_exit stop_engines
# A signal ends the check through its exit trap.
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

# Skips unless the engines can run here: root, and the named programs.
need_engines() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "no $tool (tools/setup daemons installs Debian's docker.io and containerd, tools/setup test runc)"
    done
    [ "$(id -u)" -eq 0 ] || skip "containerd and dockerd run as root only; everything else passed"
    need_mount_namespace "containerd and dockerd"
    links_before=$(ip -o link 2>/dev/null | sed 's/^[0-9]*: //')
}

# The host's interfaces, after the engines have stopped, are those from before.
same_network() {
    local after
    after=$(ip -o link 2>/dev/null | sed 's/^[0-9]*: //')
    [ "$after" = "$links_before" ] || fail "the network interfaces changed: $(diff <(echo "$links_before") <(echo "$after"))"
}

# containerd with its own root, state, plugin folder and socket, and no CRI
# (which would look for networks); sets CONTAINERD_ADDRESS, which ctr reads.
start_containerd() {
    local dir=$dest/containerd
    mkdir -p "$dir"
    cat >"$dir/config.toml" <<EOF
version = 2
root = "$dir/root"
state = "$dir/state"
disabled_plugins = ["io.containerd.grpc.v1.cri"]
[grpc]
  address = "$dir/sock"
[ttrpc]
  address = "$dir/sock.ttrpc"
[plugins."io.containerd.internal.v1.opt"]
  path = "$dir/opt"
EOF
    export CONTAINERD_ADDRESS=$dir/sock
    start_daemon "$dest/containerd.log" 'ctr version' containerd --config "$dir/config.toml" ||
        fail "containerd ended at start or did not answer in 10 s: $(tail -n 5 "$dest/containerd.log")"
    containerd_pid=$daemon_pid
}

# dockerd on that containerd, with no bridge, no firewall rule, no forwarding,
# the vfs storage driver, and its data, run folder, pid file, socket and
# configuration in the scratch folder; sets DOCKER_HOST. Docker 20.10 writes
# a key into /etc/docker whatever it is told: there it sees a folder of the
# scratch folder, in a mount namespace of its own.
start_dockerd() {
    [ -n "$containerd_pid" ] || start_containerd
    local dir=$dest/docker
    mkdir -p "$dir/etc"
    echo '{}' >"$dir/daemon.json"
    local etc=
    [ ! -d /etc/docker ] || etc="mount --bind $dir/etc /etc/docker &&"
    export DOCKER_HOST=unix://$dir/sock
    start_daemon "$dest/dockerd.log" 'docker version' unshare --mount --propagation private sh -c "$etc exec \"\$@\"" \
        sh dockerd --config-file "$dir/daemon.json" --containerd "$CONTAINERD_ADDRESS" \
        --data-root "$dir/data" --exec-root "$dir/run" --pidfile "$dir/pid" --host "unix://$dir/sock" \
        --iptables=false --ip6tables=false --bridge=none --ip-forward=false --ip-masq=false \
        --storage-driver=vfs --cgroup-parent "$cgroup_parent" ||
        fail "dockerd ended at start or did not answer in 10 s: $(tail -n 5 "$dest/dockerd.log")"
    dockerd_pid=$daemon_pid
}

# A registry of the check's own (registry.sh) with the archive pushed to it
# whole by skopeo as greet:VERSION; sets registry, its address.
start_registry_with_image() {
    local out
    start_registry
    registry=127.0.0.1:$port
    out=$(skopeo copy --all --quiet --dest-tls-verify=false "oci-archive:$archive" "docker://$registry/greet:$version" 2>&1) ||
        fail "skopeo copy --all to the registry: $out"
}

# The platforms of an index as "OS/ARCH[/VARIANT]" lines, sorted, from the
# JSON of an index on standard input.
index_platforms() {
    jq -r '.manifests[].platform | "\(.os)/\(.architecture)\(if .variant then "/" + .variant else "" end)"' | sort
}

# The arguments every engine check takes: BUILD_DIR (that build's image,
# made here) or --archive ARCHIVE SOURCE_DIR (a release's); sets archive,
# source, version and host, this machine's architecture.
image_arguments() {
    if [ "${1:-}" = --archive ]; then
        archive=$2 source=$3
    else
        local build
        build=$(cd "$1" && pwd)
        source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
        archive=$dest/greet-$(cache_value "$build" CMAKE_PROJECT_VERSION)-oci.tar
        quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -P "$source/release/image.cmake"
    fi
    version=$(tar -xOf "$archive" index.json | jq -r '.manifests[0].annotations."org.opencontainers.image.ref.name" | ltrimstr("greet:")')
    host=$(arch_find processor "$(uname -m)")
}

# The index of the archive, and its platforms as "DIGEST OS/ARCH[/VARIANT]"
# lines, attestations left out.
index_of() {
    local digest
    digest=$(tar -xOf "$archive" index.json | jq -r '.manifests[0].digest | ltrimstr("sha256:")')
    tar -xOf "$archive" "blobs/sha256/$digest"
}
platforms_of() {
    index_of | jq -r '.manifests[] | select(.platform.os != "unknown") |
        "\(.digest) \(.platform.os)/\(.platform.architecture)\(if .platform.variant then "/" + .platform.variant else "" end)"'
}
