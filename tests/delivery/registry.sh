# shellcheck shell=bash
# A registry of a check's own: Debian's docker-registry on 127.0.0.1, on a
# port nobody listens on (serve), its configuration, storage and log in the scratch
# folder; it deletes a manifest when asked (skopeo delete). Sourced after
# common.sh, whose exit trap stops it.
#
#   start_registry    starts it; sets port
#   stop_registry     stops it, if it runs

registry_pid=

stop_registry() {
    stop_daemon "$registry_pid"
    registry_pid=
}

start_registry() {
    mkdir -p "$dest/registry"
    cat >"$dest/registry/config.yml" <<CONFIG
version: 0.1
log:
  level: error
  accesslog:
    disabled: true
storage:
  filesystem:
    rootdirectory: $dest/registry/storage
  delete:
    enabled: true
CONFIG
    serve docker-registry "$dest/registry/log" env REGISTRY_HTTP_ADDR=127.0.0.1:@port@ \
        docker-registry serve "$dest/registry/config.yml"
    registry_pid=$daemon_pid
}

# put_blob BLOBS TEXT: writes TEXT as a blob of an OCI layout's BLOBS folder
# (LAYOUT/blobs/sha256); prints its digest, without "sha256:".
put_blob() {
    local digest
    digest=$(printf '%s' "$2" | sha256sum | cut -d' ' -f1)
    printf '%s' "$2" >"$1/$digest"
    echo "$digest"
}

# move_tag ARCHIVE NAME: pushes to NAME (REGISTRY/REPOSITORY:TAG) another
# image than the archive's: each platform's configuration is given a label,
# so that its image ID (the configuration's digest) is another.
move_tag() {
    local layout=$dest/moved blobs=$dest/moved/blobs/sha256 index digest manifest config moved
    rm -rf "$layout"
    mkdir "$layout"
    tar -xf "$1" -C "$layout"
    index=$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$layout/index.json")
    moved=$(cat "$blobs/$index")
    for digest in $(jq -r '.manifests[] | select(.platform.os != "unknown") | .digest | ltrimstr("sha256:")' "$blobs/$index"); do
        config=$(jq -r '.config.digest | ltrimstr("sha256:")' "$blobs/$digest")
        config=$(put_blob "$blobs" "$(jq -c '.config.Labels.moved = "yes"' "$blobs/$config")")
        manifest=$(put_blob "$blobs" "$(jq -c --arg d "sha256:$config" --argjson s "$(stat -c %s "$blobs/$config")" \
            '.config.digest = $d | .config.size = $s' "$blobs/$digest")")
        moved=$(jq -c --arg o "sha256:$digest" --arg d "sha256:$manifest" --argjson s "$(stat -c %s "$blobs/$manifest")" \
            '(.manifests[] | select(.digest == $o)) |= (.digest = $d | .size = $s)' <<<"$moved")
    done
    moved=$(put_blob "$blobs" "$moved")
    jq -c --arg d "sha256:$moved" --argjson s "$(stat -c %s "$blobs/$moved")" '.manifests[0].digest = $d | .manifests[0].size = $s' \
        "$layout/index.json" >"$layout/index.json.new"
    mv "$layout/index.json.new" "$layout/index.json"
    quiet skopeo copy --all --quiet --preserve-digests --dest-tls-verify=false \
        "oci:$layout:$(jq -r '.manifests[0].annotations."org.opencontainers.image.ref.name"' "$layout/index.json")" "docker://$2"
}
