# What the delivery checks share; each check sources it first. A check exits
# 0 when it passes, 1 with a FAIL line when it does not, and 77 with a SKIP
# line when this machine cannot run it, unless GREET_STRICT is 1: where
# everything must run (greet's CI and its release command set it), a check
# that would skip fails, naming what it lacked. CI=true, which CI systems set
# in every job, changes nothing.
set -euo pipefail
# Under pipefail a pipe into grep -q fails at random: grep stops at the first
# match, and the writer may then die of SIGPIPE. Pipes end in a grep that reads
# everything, its output thrown away, instead.

# The checks read what tools print: in the C locale and UTC whatever the
# caller's, so that no language, collation (Turkish has no I in [A-Z]), date
# format or time zone changes a result. C.UTF-8 is in every Debian system.
export LC_ALL=C.UTF-8 TZ=UTC
unset LANGUAGE

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
    [ "${GREET_STRICT:-}" != 1 ] || fail "$* (GREET_STRICT=1: a check that would skip fails)"
    echo "SKIP: $*"
    exit 77
}

# The architecture table, by column name.
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/architectures.sh"

# Scratch space for whichever check needs it, gone afterwards whoever made
# what is in it: rootless podman leaves folders without write permission.
# Before it, however the check ends, each shell command given to at_exit
# COMMAND runs, the last given first (a daemon's stop among them), then the
# gpg agent of a GNUPGHOME in the folder stops. A check that names another
# folder dest keeps this one's removal.
dest=$(mktemp -d)
exit_commands=()
at_exit() { exit_commands=("$1" "${exit_commands[@]}"); }
leave() {
    local command
    for command in "${exit_commands[@]}"; do eval "$command" || true; done
    case ${GNUPGHOME:-} in "$1"/*) gpgconf --kill gpg-agent 2>/dev/null || true ;; esac
    # Root removes what it cannot write to, and changes nothing through a
    # mount a killed tool (mmdebstrap) may have left in the folder.
    [ "$(id -u)" -eq 0 ] || chmod -R u+w "$1" 2>/dev/null || true
    rm -rf --one-file-system "$1"
}
# shellcheck disable=SC2064 # this folder's name, whatever dest names later
trap "leave $(printf %q "$dest")" EXIT
# The tools' own temporary files too (lintian leaves some behind).
export TMPDIR=$dest

# git refuses a checkout another user owns ("dubious ownership"), as root's
# in a user's clone: every git the checks start trusts this checkout by a
# safe.directory of the command's scope, given in the environment, which
# leaves the caller's and the system's settings as they are.
export GIT_CONFIG_COUNT=$((${GIT_CONFIG_COUNT:-0} + 1))
export "GIT_CONFIG_KEY_$((GIT_CONFIG_COUNT - 1))=safe.directory"
export "GIT_CONFIG_VALUE_$((GIT_CONFIG_COUNT - 1))=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)"

# The files that are the project's: git's list in a checkout, tracked or
# about to be (not ignored), else every file but .git and the folders
# .gitignore keeps out at the top (build/, dist/), as in the unpacked source
# archive; in either, none of a build folder's: project_files SOURCE_DIR. A
# checkout git cannot read is listed so too, saying why on standard error;
# a tree with no .gitignore (a fixture) has nothing ignored.
project_files() {
    local source=$1 builds
    builds=$(cd "$source" && find . -mindepth 2 -name CMakeCache.txt -printf '%h/\n' | sed 's|^\./||')
    {
        if command -v git >/dev/null &&
            [ "$(git -C "$source" rev-parse --show-toplevel 2>"$dest/git.err")" = "$(cd "$source" && pwd -P)" ]; then
            git -C "$source" ls-files --cached --others --exclude-standard | sort -u |
                while read -r path; do [ ! -e "$source/$path" ] || echo "$path"; done
        else
            [ ! -e "$source/.git" ] || echo "git cannot list the checkout $source, whose files are found without it," \
                "but for .git: $(head -n 1 "$dest/git.err" 2>/dev/null || echo "no git command")" >&2
            local prune=(-path ./.git -prune -o) dir
            for dir in $(sed -n 's|^/\([^/*]*\)/$|\1|p' "$source/.gitignore" 2>/dev/null); do
                prune+=(-path "./$dir" -prune -o)
            done
            (cd "$source" && find . "${prune[@]}" -type f -print | sed 's|^\./||' | sort)
        fi
    } | awk -v builds="$builds" 'BEGIN { n = split(builds, b, "\n") }
        { for (i = 1; i <= n; i++) if (b[i] != "" && index($0, b[i]) == 1) next; print }'
}

# What tools keep in HOME goes to the scratch folder too: lintian's spelling
# dictionaries (~/.config/enchant), whatever writes ~/.local or ~/.docker.
# git keeps the caller's settings (a safe.directory among them); a cache a
# check keeps on purpose is under caller_home.
caller_home=${HOME:-/nonexistent}
[ -n "${GIT_CONFIG_GLOBAL:-}" ] || [ ! -f "$caller_home/.gitconfig" ] || export GIT_CONFIG_GLOBAL=$caller_home/.gitconfig
export HOME=$dest/tools-home
mkdir "$HOME"
# rpm opens its database for any command, rpm -qp too, rpmbuild and rpmlint
# as well: Debian's rpm 4.18 keeps it in ~/.rpmdb, rpm 4.20 and later in
# /var/lib/rpm. Both read HOME's ~/.rpmmacros, which puts it here.
printf '%%_dbpath %s/tools-rpmdb\n' "$dest" >"$HOME/.rpmmacros"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME

# skopeo, as root, keeps its blob cache in /var/lib/containers/cache; as any
# other user, in HOME, which is the scratch folder's. containers/image takes
# the user from _CONTAINERS_ROOTLESS_UID when it is set (a check that runs
# the release's skopeo exports it); nothing else may see it, podman least.
skopeo() {
    if [ "$(id -u)" -eq 0 ]; then
        _CONTAINERS_ROOTLESS_UID=65534 command skopeo "$@"
    else
        command skopeo "$@"
    fi
}

# podman and skopeo as root keep their blob cache in /var/lib/containers/cache,
# whatever their storage settings say. In a mount namespace of its own,
# bind_containers_cache FOLDER binds FOLDER over /var/lib/containers, or over
# /var/lib where that is missing, so that no folder is made on the machine
# (nothing the checks run there reads the rest of /var/lib).
bind_containers_cache() {
    local over=/var/lib/containers
    [ -d "$over" ] || over=/var/lib
    mkdir -p "$1" && mount --bind "$1" "$over"
}
# As root, own_containers COMMAND runs COMMAND so (need_mount_namespace
# first); as anyone else, as it is.
own_containers() {
    if [ "$(id -u)" -eq 0 ]; then
        unshare --mount --propagation private bash -c "$(declare -f bind_containers_cache)
            bind_containers_cache \"\$1\" && shift && exec \"\$@\"" bash "$dest/var-lib-containers" "$@"
    else
        "$@"
    fi
}

# A daemon of a check's own listens on 127.0.0.1 or on a socket in the
# scratch folder, and stops when the check ends, by SIGKILL too, which runs
# no trap. start_daemon LOG PROBE COMMAND... starts COMMAND, its output in
# LOG, sets daemon_pid and waits up to 10 s for the shell command PROBE to
# succeed; where COMMAND ends first or does not answer, it is stopped and
# start_daemon returns 1. stop_daemon PID stops one before.
daemons=() pdeathsig=()
! setpriv --help 2>/dev/null | grep -- --pdeathsig >/dev/null || pdeathsig=(setpriv --pdeathsig KILL)
start_daemon() {
    local log=$1 probe=$2 wait
    shift 2
    "${pdeathsig[@]}" "$@" >"$log" 2>&1 &
    daemon_pid=$!
    daemons[daemon_pid]=1
    at_exit "stop_daemon $daemon_pid"
    for wait in $(seq 100); do
        kill -0 "$daemon_pid" 2>/dev/null || break
        ! eval "$probe" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    stop_daemon "$daemon_pid"
    return 1
}
stop_daemon() {
    # One stopped before is not killed again: its number may be another's.
    [ -n "${daemons[${1:-0}]:-}" ] || return 0
    unset "daemons[$1]"
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
# serve NAME LOG COMMAND... starts the daemon COMMAND on 127.0.0.1, on a
# port nobody listens on, which it names where a word of COMMAND has @port@;
# sets port and daemon_pid. Another program may take the port between the
# look and the start: then the next one is tried, five in all.
serve() {
    local name=$1 log=$2 tries
    shift 2
    for tries in 1 2 3 4 5; do
        free_port
        ! start_daemon "$log" '(exec 3<>"/dev/tcp/127.0.0.1/$port")' "${@//@port@/$port}" || return 0
    done
    fail "$name would not serve on 127.0.0.1: $(cat "$log")"
}
free_port() {
    while :; do
        port=$((20000 + RANDOM % 40000))
        grep -qi "^ *[0-9]*: [0-9A-F:]*:$(printf %04X $port) " /proc/net/tcp /proc/net/tcp6 2>/dev/null || return 0
    done
}

# Runs a command, showing what it said only when it fails.
quiet() {
    local out
    out=$("$@" 2>&1) || fail "$* failed: $out"
}

# A throwaway gpg key for USER ID, without a passphrase, in GNUPGHOME: new_key
# UID prints its fingerprint.
new_key() {
    quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-generate-key "$1" ed25519 sign never
    gpg --list-keys --with-colons "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

# A container engine mounts each container's root in a mount namespace of its
# own, which a plain chroot (its / no mount point) and a container without
# CAP_SYS_ADMIN refuse root: then WHAT skips, saying so.
need_mount_namespace() {
    unshare --mount --propagation private true 2>/dev/null ||
        skip "$* cannot run: this system refuses root a mount namespace of its own" \
            "(a plain chroot, whose / is no mount point, or no CAP_SYS_ADMIN)"
}

# A value of a build folder's CMake cache: cache_value BUILD_DIR NAME.
cache_value() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# A build folder's binary packages, as the release makes them: the source
# archive of the checkout's tracked files as they are (a commit of them that
# git stash create makes, or HEAD), its source packages
# (release/source_packages.cmake) and the build's architecture's packages
# built from those (release/binary_packages.cmake). They are made once for
# each state of the files and Debian release, under a lock, so that the
# checks that read them share them: packages BUILD_DIR sets packages to the
# folder. They owe nothing to the build folder but its architecture: the
# build folders of the checkout's build/ (the presets') share
# build/packages-ARCH, where they may write; any other keeps
# BUILD_DIR/packages. Without git, dpkg-buildpackage, rpmbuild, or a mount
# namespace for rpmbuild -bs, the check skips.
packages() {
    local build=$1 source tool commit tree namespace=(--mount) lock parent arch
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    arch=$(cache_value "$build" GREET_ARCH)
    packages=$build/packages
    parent=$(cd "$build/.." && pwd -P)
    [ "$parent" != "$(cd "$source" && pwd -P)/build" ] || [ ! -w "$parent" ] || packages=$parent/packages-$arch
    for tool in git dpkg-buildpackage dh rpmbuild find-debuginfo; do
        command -v $tool >/dev/null || skip "the packages are built with $tool, which is not installed"
    done
    [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ] ||
        skip "the packages are built from a commit's source archive: $source is no git checkout"
    [ "$(id -u)" -eq 0 ] || namespace=(--map-root-user --mount)
    unshare "${namespace[@]}" true 2>/dev/null ||
        skip "the source RPM is made in a mount namespace of its own, which unshare ${namespace[*]} cannot make here"
    exec {lock}>"$packages.lock"
    flock "$lock"
    commit=HEAD
    if ! git -C "$source" diff --quiet HEAD --; then
        commit=$(git -C "$source" stash create) && [ -n "$commit" ] ||
            fail "git stash create could not take the checkout's changes for the packages: commit them, or run again"
    fi
    # The files' state and the system that builds them: a root of another
    # Debian release (release/release's) sees the same build folders.
    tree="$(git -C "$source" rev-parse "$commit^{tree}") $(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null)"
    if [ "$(cat "$packages/tree" 2>/dev/null)" != "$tree" ]; then
        local version archive
        version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
        rm -rf "$packages"
        mkdir -p "$packages/sources"
        archive=$packages/sources/greet-$version.tar.gz
        git -C "$source" -c tar.umask=0022 -c tar.tar.gz.command="gzip -cn9" archive --format=tar.gz \
            --prefix="greet-$version/" --output="$archive" "$commit"
        quiet cmake -DARCHIVE="$archive" -DOUTPUT="$packages/sources" -P "$source/release/source_packages.cmake"
        quiet cmake -DSOURCES="$packages/sources" -DARCH="$arch" -DOUTPUT="$packages" \
            -P "$source/release/binary_packages.cmake"
        echo "$tree" >"$packages/tree"
    fi
    exec {lock}>&-
}

# A build folder's tarball, made by CPack as the release makes it, into a
# folder of this check's own: checks that run at once would otherwise share
# CPack's staging folder in the build folder. tarball BUILD_DIR sets tarball.
tarball() {
    quiet cpack -G TGZ --config "$1/CPackConfig.cmake" -B "$dest/tarball"
    tarball=$(echo "$dest"/tarball/greet-*.tar.gz)
    [ -f "$tarball" ] || fail "cpack made no tarball of $1"
}

# The installed executable: stripped of symbols and of the compilers' notes, and it greets.
check_installed_greet() {
    local exe=$1 sections
    sections=$(readelf --section-headers --wide "$exe")
    ! grep -Eq '\.(symtab|comment|debug_info) ' <<<"$sections" || fail "$exe is not stripped"
    [ "$(${RUN:-} "$exe")" = "Hello world 123" ] || fail "$exe does not greet"
}

# Runs greet as a command line, checking the exact line, an empty standard
# error and status 0.
greets() {
    local status=0
    "$@" >"$dest/out" 2>"$dest/err" || status=$?
    [ $status -eq 0 ] || fail "$* ended with status $status: $(cat "$dest/err")"
    printf 'Hello world 123\n' | cmp -s - "$dest/out" || fail "$* wrote $(od -c "$dest/out")"
    [ ! -s "$dest/err" ] || fail "$* wrote on standard error: $(cat "$dest/err")"
}

# Of "MODE PATH" lines, those whose mode is not greet's: drwxr-xr-x for a
# folder, -rwxr-xr-x for the executable (a path ending in bin/greet),
# -rw-r--r-- for any other file (a symbolic link has no mode of its own).
odd_modes() {
    awk '{ type = substr($1, 1, 1); want = "no other type" }
        type == "l" { want = "lrwxrwxrwx" }
        type == "d" { want = "drwxr-xr-x" }
        type == "-" { want = $2 ~ /bin\/greet$/ ? "-rwxr-xr-x" : "-rw-r--r--" }
        $1 != want' || true
}

# rpmlint's verdict on RPM files: clean but for what packaging/rpmlintrc
# filters, read by the summary's counts: "0 errors, 0 warnings, 0 badness;"
# (2.4), "0 errors, 0 warnings, 3 filtered, 0 badness;" (2.7).
# rpmlint_clean SOURCE_DIR FILE... rpmlint 2.4 says the page it finds is
# missing (no-manual-page-for-binary, which packaging/rpmlintrc filters); 2.7
# does not, and then calls that filter unused, an error of its own. Other
# versions are taken as 2.7. A source RPM alone leaves the filters of the
# RPM's tags unused. The no-url-tag filter is for a recipe with no URL,
# packaging/publisher naming no home page: packages that all have a URL are
# checked without it (rpmlint_filters names the filters given).
rpmlint_clean() {
    local source=$1 report lint=() counts file
    shift
    [[ $(rpmlint --version) == 2.4.* ]] || lint=(--ignore-unused-rpmlintrc)
    for file in "$@"; do [[ $file == *.src.rpm ]] || break; done
    [[ $file != *.src.rpm ]] || lint=(--ignore-unused-rpmlintrc)
    rpmlint_filters=$source/packaging/rpmlintrc
    if ! rpm -qp --qf '%{URL}\n' "$@" 2>/dev/null | grep -x '(none)' >/dev/null; then
        rpmlint_filters=$dest/rpmlintrc.url
        grep -v 'no-url-tag' "$source/packaging/rpmlintrc" >"$rpmlint_filters"
    fi
    report=$(rpmlint "${lint[@]}" -c "$source/packaging/rpmlint.toml" -r "$rpmlint_filters" "$@" 2>&1) ||
        fail "rpmlint: $report"
    counts=$(grep -oE '[0-9]+ (errors|warnings|badness)[,;]' <<<"$report" | tr -d ',;' | tr '\n' ' ')
    [ "$counts" = "0 errors 0 warnings 0 badness " ] || fail "rpmlint: $report"
}
