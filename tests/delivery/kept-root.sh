# shellcheck shell=bash
# A bare root of the newest stable Debian release, for the checks whose
# tools this machine's release lacks (Debian 12's skopeo 1.9 signs with no
# sigstore key; it has no cosign). It is made once by mmdebstrap and kept as
# the release keeps its roots (release/roots.sh: locked, marked whole): a
# check of a build folder keeps it in that folder (kept_roots, which the
# check sets), so that the suite leaves nothing outside it; GREET_ROOTS, as
# CI sets it to share one root between its build folders, and the release
# (beside its own roots) put it in GREET_ROOTS/checks instead. Each run
# enters it through an overlay in its scratch folder and leaves it as it is. One package list serves every
# check that uses it, so that they share one root. Sourced after common.sh.
#
#   in_kept_root SOURCE_DIR WHY COMMAND...   COMMAND in the root, which sees
#                                            SOURCE_DIR and the scratch folder
#                                            at their own paths; skips, saying
#                                            WHY it is needed, without root or
#                                            mmdebstrap
#   kept_root_usable WHY                     only the skip, asked first

kept_root_packages=docker-registry,skopeo,cosign,podman,jq,gpg,gpg-agent,cmake,uidmap,runc,docker.io,containerd

# The packages of a root of RELEASE: the list, and the release's docker
# command where docker.io lacks it (cmake/debian-releases.txt).
kept_root_packages_of() {
    local client
    client=$(debian_field "$1" docker-client)
    echo "$kept_root_packages${client:+,${client// /,}}"
}

in_kept_root() {
    local source=$1 why=$2 release started=$SECONDS
    shift 2
    kept_root_usable "$why"
    source "$source/tools/debian-releases.sh"
    # shellcheck disable=SC2046 # the table's numbers
    release=$(debian_build_release $(debian_releases))
    GREET_ROOTS=${GREET_ROOTS:-${kept_roots:-${XDG_CACHE_HOME:-$caller_home/.cache}/greet/roots}}/checks
    source "$source/release/roots.sh"
    root_acquire "$release"
    echo "the Debian $release root ($root), in $((SECONDS - started)) s"
    local status=0
    "$source/tools/enter-root" --bind "$source" --bind "$dest" --overlay "$dest/overlay" "$root" CI="${CI:-}" \
        GREET_STRICT="${GREET_STRICT:-}" "$@" || status=$?
    root_abandon
    return $status
}

# Skips, saying WHY the root is needed, where it cannot be made or entered:
# a check asks before it prepares what it would run there.
kept_root_usable() {
    [ "$(id -u)" -eq 0 ] || skip "$1; the root of a release that has what it needs is made and entered by root only"
    command -v mmdebstrap >/dev/null && command -v flock >/dev/null ||
        skip "$1, and there is no mmdebstrap (or flock) to make a root of a release that has what it needs"
}

# release/roots.sh's hooks.
say() { echo "$*"; }
stop() { fail "$*"; }
root_packages() { kept_root_packages_of "$2"; }
root_make() {
    local dir=$1 release=$2 option
    option=$(debian_field "$release" apt-option)
    mmdebstrap --quiet --variant=minbase --include="$(kept_root_packages_of "$release")" ${option:+"--aptopt=$option"} \
        "$(debian_field "$release" codename)" "$dir" >"$dest/mmdebstrap.log" 2>&1 || {
        root_failure="mmdebstrap failed: $(tail -n 5 "$dest/mmdebstrap.log")"
        return 1
    }
}
