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
