# shellcheck shell=bash
# The Debian releases table, cmake/debian-releases.txt, for shell scripts.
# Source it; a field "-" reads as empty.
#
#   debian_field RELEASE COLUMN    one field: debian_field 13 codename
#   debian_build_release RELEASE...  the release a row served by these is built
#                                  in: the newest stable one, else the newest

debian_table=${debian_table:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/debian-releases.txt}

debian_field() {
    local column
    case $2 in
        codename) column=2 ;;
        status) column=3 ;;
        apt-option) column=4 ;;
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
