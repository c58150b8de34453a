# shellcheck shell=bash
# The Debian releases table, cmake/debian-releases.txt, for shell scripts,
# read by column name through tools/table.sh. Source it.
#
#   debian_field RELEASE COLUMN    one field: debian_field 13 codename
#   debian_releases                every release's number, oldest first
#   debian_build_release RELEASE...  the release a row served by these is built
#                                  in: the newest stable one, else the newest
#   debian_host_release            this system's release, by number; nothing when
#                                  the table does not know it

debian_table=${debian_table:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/debian-releases.txt}
source "$(dirname "${BASH_SOURCE[0]}")/table.sh"

debian_field() { table_field "$debian_table" "$1" "$2" "Debian $1"; }
debian_releases() { table_query "$debian_table" debian; }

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
    if [ -n "$id" ]; then
        table_query "$debian_table" debian debian "$id"
    elif [ -n "$codename" ]; then
        table_query "$debian_table" debian codename "$codename"
    fi | head -n 1
}
