# shellcheck shell=bash
# The Debian releases table, cmake/debian-releases.txt, for shell scripts.
# Source it; a field "-" reads as empty.
#
#   debian_field RELEASE COLUMN    one field: debian_field 13 codename
#   debian_build_release RELEASE...  the release a row served by these is built
#                                  in: the newest stable one, else the newest
#   debian_host_release            this system's release, by number; nothing when
#                                  the table does not know it

debian_table=${debian_table:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/debian-releases.txt}

debian_field() {
    local column
    case $2 in
        codename) column=2 ;;
        status) column=3 ;;
        apt-option) column=4 ;;
        qemu-user) column=5 ;;
        spdx-validator) column=6 ;;
        *) echo "no column \"$2\" in $debian_table" >&2 && return 2 ;;
    esac
    awk -F'|' -v release="$1" -v column=$column '
        function strip(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
        /^[ \t]*(#|$)/ { next }
        strip($1) == release { field = strip($column); print (field == "-" ? "" : field); found = 1; exit }
        END { if (!found) { print "no Debian " release " in " FILENAME > "/dev/stderr"; exit 1 } }' "$debian_table"
}

debian_build_release() {
    local release newest= stable=
    for release in "$@"; do
        debian_field "$release" status >/dev/null || return
        [ -n "$newest" ] && [ "$release" -le "$newest" ] || newest=$release
        if [ "$(debian_field "$release" status)" = stable ] && { [ -z "$stable" ] || [ "$release" -gt "$stable" ]; }; then
            stable=$release
        fi
    done
    echo "${stable:-$newest}"
}

# A stable release names its number in VERSION_ID; testing has none and names
# only its codename, in VERSION_CODENAME and as "forky/sid" in /etc/debian_version.
debian_host_release() {
    local id codename
    id=$(. /etc/os-release 2>/dev/null && echo "${VERSION_ID:-}")
    codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || codename=$(sed -n 's,^\([a-z]*\)/.*,\1,p' /etc/debian_version 2>/dev/null)
    [ -n "$id" ] || id=$(sed -n 's/^\([0-9]*\)[.].*/\1/p' /etc/debian_version 2>/dev/null)
    awk -F'|' -v id="$id" -v codename="$codename" '
        function strip(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
        /^[ \t]*(#|$)/ { next }
        (id != "" && strip($1) == id) || (id == "" && codename != "" && strip($2) == codename) { print strip($1); exit }' "$debian_table"
}
