# shellcheck shell=bash
# A registry of a check's own: Debian's docker-registry on 127.0.0.1, on a
# port nobody listens on (free_port), its configuration, storage and log in the scratch
# folder; it deletes a manifest when asked (skopeo delete). Sourced after
# common.sh; the check's exit trap calls stop_registry.
#
#   start_registry    starts it; sets port
#   stop_registry     stops it, if it runs

registry_pid=

stop_registry() {
    [ -n "$registry_pid" ] || return 0
    kill "$registry_pid" 2>/dev/null || true
    wait "$registry_pid" 2>/dev/null || true
    registry_pid=
}

start_registry() {
    local tries
    mkdir -p "$dest/registry"
    for tries in 1 2 3 4 5; do
        free_port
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
http:
  addr: 127.0.0.1:$port
CONFIG
        docker-registry serve "$dest/registry/config.yml" >"$dest/registry/log" 2>&1 &
        registry_pid=$!
        ! serving "$registry_pid" || return 0
        stop_registry
    done
    fail "docker-registry would not serve on 127.0.0.1: $(cat "$dest/registry/log")"
}
