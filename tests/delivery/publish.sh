#!/usr/bin/env bash
# Publishing the image to a registry, release/publish.cmake, against Debian's
# docker-registry on this machine (127.0.0.1 only, in the scratch folder):
#   publish.sh BUILD_DIR                      (the image of one build folder)
#   publish.sh --archive ARCHIVE SOURCE_DIR   (a release's archive, every platform)
# Exit status 77: skipped, no docker-registry or skopeo.
source "$(dirname "$0")/common.sh"

registry_pid=
# The registry goes with the scratch folder, however the check ends.
trap 'stop_registry; chmod -R u+w "$dest" 2>/dev/null; rm -rf "$dest"' EXIT

stop_registry() {
    [ -n "$registry_pid" ] || return 0
    kill "$registry_pid" 2>/dev/null || true
    wait "$registry_pid" 2>/dev/null || true
    registry_pid=
}

# A registry of its own on a port nobody listens on, its configuration and
# storage in the scratch folder; sets port. Another program may take the port
# between the look and the registry's start: then the next one.
start_registry() {
    local tries
    mkdir "$dest/registry"
    for tries in 1 2 3 4 5; do
        port=$((20000 + RANDOM % 40000))
        ! grep -qi "^ *[0-9]*: [0-9A-F:]*:$(printf %04X $port) " /proc/net/tcp /proc/net/tcp6 2>/dev/null || continue
        cat >"$dest/registry/config.yml" <<EOF
version: 0.1
log:
  level: error
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $dest/registry/storage
http:
  addr: 127.0.0.1:$port
EOF
        docker-registry serve "$dest/registry/config.yml" >"$dest/registry/log" 2>&1 &
        registry_pid=$!
        local wait
        for wait in $(seq 50); do
            kill -0 "$registry_pid" 2>/dev/null || break
            ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || return 0
            sleep 0.1
        done
        stop_registry
    done
    fail "docker-registry would not serve on 127.0.0.1: $(cat "$dest/registry/log")"
}

# Pushes the archive with the publish command, then takes every platform
# back by its digest: the index, each manifest and each blob are the
# archive's to the byte, and each platform's greet runs, the foreign ones
# under their qemu-user.
publish() {
    local archive=$1 source=$2
    mkdir "$dest/layout"
    tar -xf "$archive" -C "$dest/layout"
    local blobs=$dest/layout/blobs/sha256 index tag
    index=$(jq -r '.manifests[0].digest' "$dest/layout/index.json")
    tag=$(jq -r '.manifests[0].annotations."org.opencontainers.image.ref.name" | ltrimstr("greet:")' "$dest/layout/index.json")

    local port
    start_registry
    local repository=127.0.0.1:$port/greet
    quiet cmake -DREGISTRY="$repository" -DARCHIVE="$archive" -DTLS_VERIFY=OFF -P "$source/release/publish.cmake"
    skopeo inspect --raw --tls-verify=false "docker://$repository:$tag" >"$dest/index" ||
        fail "the registry has no greet:$tag"
    cmp -s "$dest/index" "$blobs/${index#sha256:}" || fail "the registry's greet:$tag is not the archive's index"
    skopeo inspect --raw --tls-verify=false "docker://$repository@$index" | cmp -s - "$dest/index" ||
        fail "the registry's $index is not the archive's index"

    local host digest platform arch pulled blob count=0
    host=$(arch_find processor "$(uname -m)")
    while read -r digest platform; do
        arch=$(arch_find oci "$platform")
        [ -n "$arch" ] || fail "the index's platform $platform is no architecture of the table"
        pulled=$dest/pulled/$arch
        mkdir -p "$pulled"
        skopeo copy --quiet --preserve-digests --src-tls-verify=false "docker://$repository@$digest" "dir:$pulled" ||
            fail "$arch: skopeo cannot take $repository@$digest back"
        cmp -s "$pulled/manifest.json" "$blobs/${digest#sha256:}" || fail "$arch: the manifest came back changed"
        for blob in $(jq -r '(.config, .layers[]).digest | ltrimstr("sha256:")' "$pulled/manifest.json"); do
            cmp -s "$pulled/$blob" "$blobs/$blob" || fail "$arch: blob $blob came back changed"
        done
        mkdir "$pulled/root"
        tar -xzf "$pulled/$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$pulled/manifest.json")" -C "$pulled/root"
        local run=()
        [ "$arch" = "$host" ] || run=("qemu-$(arch_field "$arch" qemu-user)-static")
        greets "${run[@]}" "$pulled/root/greet"
        echo "$arch ($platform): $repository@$digest came back byte for byte; its greet greets${run:+ under $run}"
        count=$((count + 1))
    done < <(jq -r '.manifests[] | "\(.digest) \(.platform.architecture)\(if .platform.variant then "/" + .platform.variant else "" end)"' "$dest/index")
    ((count > 0)) || fail "the index names no platform"
    stop_registry
    echo "published as $repository:$tag, $index: the index and every platform ($count); the registry stopped"
}

for tool in docker-registry skopeo jq; do
    command -v $tool >/dev/null || skip "the publish check needs $tool (Debian's $tool package)"
done
if [ "${1:-}" = --archive ]; then
    publish "$2" "$3"
else
    build=$(cd "$1" && pwd)
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    archive=$dest/greet-$(cache_value "$build" CMAKE_PROJECT_VERSION)-oci.tar
    quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -P "$source/release/image.cmake"
    publish "$archive" "$source"
fi
