# shellcheck shell=bash
# The Debian archive this machine's apt already uses, from its sources:
# sources.list and sources.list.d/*.list, a line each, and
# sources.list.d/*.sources, deb822 stanzas. Roots of other releases come from
# the same mirror. Source it after tools/debian-releases.sh.
#
#   apt_archive CODENAME     the archive's URI for CODENAME: the entry for that
#                            suite, else the one for this machine's own release,
#                            else any for a release the table knows; status 1
#                            and nothing when the sources name none
#   apt_security CODENAME    the same for its security archive, CODENAME-security
#   apt_mirror CODENAME      GREET_MIRROR when set, else apt_archive CODENAME;
#                            when neither, one line saying to set GREET_MIRROR
#
# The sources are read under $apt_etc, /etc/apt unless set.

apt_etc=${apt_etc:-/etc/apt}

# Each enabled "deb" entry as "URI SUITE", a line for each URI and suite.
apt_entries() {
    local list=() sources=() file
    for file in "$apt_etc/sources.list" "$apt_etc"/sources.list.d/*.list; do
        [ ! -f "$file" ] || list+=("$file")
    done
    for file in "$apt_etc"/sources.list.d/*.sources; do
        [ ! -f "$file" ] || sources+=("$file")
    done
    [ ${#list[@]} -eq 0 ] || awk '
        { sub(/#.*/, "") }
        $1 != "deb" { next }
        {
            i = 2
            # Options, "[arch=amd64 signed-by=...]", may span several words.
            if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
            if (i + 1 <= NF) print $i, $(i + 1)
        }' "${list[@]}"
    [ ${#sources[@]} -eq 0 ] || awk '
        function flush(   n, m, i, j, t, u, s, deb) {
            n = split(field["types"], t, " ")
            for (i = 1; i <= n; i++) if (t[i] == "deb") deb = 1
            if (deb && tolower(field["enabled"]) != "no") {
                n = split(field["uris"], u, " ")
                m = split(field["suites"], s, " ")
                for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j]
            }
            delete field
            key = ""
        }
        FNR == 1 && NR > 1 { flush() }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ { if (key != "") field[key] = field[key] " " $0; next }
        {
            key = tolower(substr($0, 1, index($0, ":") - 1))
            field[key] = substr($0, index($0, ":") + 1)
            sub(/^[ \t]+/, "", field[key])
            sub(/[ \t]+$/, "", field[key])
        }
        END { flush() }' "${sources[@]}"
}

# apt_uri_for SUFFIX CODENAME: the URI of the first entry whose suite is
# CODENAME, this machine's codename or a codename of the table, each with
# SUFFIX ("" or "-security"), in that order.
apt_uri_for() {
    local suffix=$1 entries host want uri
    entries=$(apt_entries)
    host=$(debian_field "$(debian_host_release)" codename 2>/dev/null || true)
    for want in "$2" $host $(table_query "$debian_table" codename); do
        uri=$(awk -v suite="$want$suffix" '$2 == suite { sub(/\/+$/, "", $1); print $1; exit }' <<<"$entries")
        [ -z "$uri" ] || { echo "$uri" && return; }
    done
    return 1
}
apt_archive() { apt_uri_for "" "$1"; }
apt_security() { apt_uri_for -security "$1"; }
apt_mirror() {
    [ -z "${GREET_MIRROR:-}" ] || { echo "$GREET_MIRROR" && return; }
    apt_archive "$1" && return
    echo "this machine's apt sources ($apt_etc) name no Debian archive for $1: set GREET_MIRROR to the URL of one" >&2
    return 1
}
