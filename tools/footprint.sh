# shellcheck shell=bash
# What a run of the suite leaves behind, for CI, on this machine and in a
# root of another release. Source it.
#
#   footprint HOME TREE                       what is there now
#   left_nothing WHAT HOME TREE FOOTPRINT     fails, naming each path, where
#                                             anything changed since FOOTPRINT
#   leaves_nothing WHAT HOME TREE COMMAND...  runs COMMAND between the two,
#                                             failing where either fails
#
# Nothing may be changed, added or removed in HOME (but TREE, the tree the
# suite runs in, and greet's kept roots, ~/.cache/greet), /etc and /var/lib
# (but dpkg's and apt's own state, /var/lib/dpkg and /var/lib/apt, which
# installing packages changes, and what the machine's own timers write there
# on their own while a run lasts: systemd's timer stamps and clock, and
# logrotate's state), /var/lib/containers among it, and nothing may
# be new at the top of /tmp and /var/tmp, where others' temporary files may
# come and go. The top of /tmp is listed before sort runs: its temporary
# files, sortXXXXXX in /tmp, would be listed as new.
footprint() {
    local top
    top=$(find /tmp /var/tmp -mindepth 1 -maxdepth 1 -printf 'top - %p\n' 2>/dev/null)
    { find "$1" /etc /var/lib \( -path "$2" -o -path "$1/.cache/greet" -o -path /var/lib/dpkg -o -path /var/lib/apt \
        -o -path /var/lib/systemd/timers -o -path /var/lib/systemd/timesync -o -path /var/lib/logrotate \) \
        -prune -o -type d -printf 'd - %p\n' -o -printf '%y %T@ %p\n'
        echo "$top"; } 2>/dev/null | grep -vxF "d - $1/.cache" | LC_ALL=C sort
}
left_nothing() {
    local changed
    # Lines of the footprint before alone are what changed or went; those of
    # the one after, tab-led, what changed or came, at the top of /tmp too.
    changed=$(LC_ALL=C comm -3 <(echo "$4") <(footprint "$2" "$3") | { grep -v '^top ' || true; } | cut -d' ' -f3- |
        sort -u | tr '\n' ' ')
    [ -z "$changed" ] || { echo "FAIL: $1 changed $changed" >&2 && return 1; }
}
leaves_nothing() {
    local what=$1 home=$2 tree=$3 before status=0
    shift 3
    before=$(footprint "$home" "$tree")
    "$@" || status=$?
    left_nothing "$what" "$home" "$tree" "$before" || return 1
    return $status
}
