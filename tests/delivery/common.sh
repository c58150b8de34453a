# What the delivery checks share; each check sources it first. A check exits
# 0 when it passes, 1 with a FAIL line when it does not, and 77 with a SKIP
# line when this machine cannot run it, unless CI is "true": where everything
# must run (CI, and the release command's checks, which set it), a check that
# would skip fails, naming what it lacked.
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
    [ "${CI:-}" != true ] || fail "$* (CI=true: a check that would skip fails)"
    echo "SKIP: $*"
    exit 77
}

# The architecture table, by column name.
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/architectures.sh"

# Scratch space for whichever check needs it, gone afterwards whoever made
# what is in it: rootless podman leaves folders without write permission.
dest=$(mktemp -d)
trap 'chmod -R u+w "$dest" 2>/dev/null; rm -rf "$dest"' EXIT
# The tools' own temporary files too (lintian leaves some behind).
export TMPDIR=$dest

# Runs a command, showing what it said only when it fails.
quiet() {
    local out
    out=$("$@" 2>&1) || fail "$* failed: $out"
}

# A value of a build folder's CMake cache: cache_value BUILD_DIR NAME.
cache_value() {
    sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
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

# A Debian package's Installed-Size by dpkg-gencontrol's rule: every file and
# symbolic link in KiB, rounded up, 1 for any other entry, the top folder and
# DEBIAN/ among them.
installed_size() {
    dpkg-deb --fsys-tarfile "$1" | tar -tv | awk '
        $1 ~ /^-/ { kib += int(($3 + 1023) / 1024); next }
        $1 ~ /^l/ { kib += int((length($NF) + 1023) / 1024); next }
        { kib += 1 }
        END { print kib + 1 }'
}
