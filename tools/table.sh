# shellcheck shell=bash
# The tables of cmake/ for shell scripts, read by the names their header line
# gives the columns, "# debian | title | ...": a name reads alike with blanks,
# hyphens or underscores ("qemu user", "qemu-user"). A field "-" reads as
# empty. tools/architectures.sh and tools/debian-releases.sh source it.
#
#   table_query TABLE COLUMN [KEY VALUE]   COLUMN's field of every row, or of
#                                          the rows whose KEY column is VALUE
#   table_field TABLE NAME COLUMN WHAT     COLUMN's field of the row whose first
#                                          column, debian, is NAME; "no WHAT" when none is
#
# Every reading checks the whole table, failing in one line, status 2, on a
# column name the header lacks and on a row whose fields are not as many as
# the header's names; no row matching KEY and VALUE is status 1, silent.
table_query() {
    awk -v want="$2" -v key="${3:-}" -v value="${4:-}" '
        function norm(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); gsub(/[ _-]+/, " ", s); return tolower(s) }
        function strip(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
        function stop(why) { print FILENAME ":" FNR ": " why > "/dev/stderr"; status = 2; exit 2 }
        !count && /^# *debian *\|/ {
            sub(/^# */, "")
            count = split($0, names, "|")
            for (i = 1; i <= count; i++) column[norm(names[i])] = i
            if (!(norm(want) in column)) stop("no column \"" want "\" in the header")
            if (key != "" && !(norm(key) in column)) stop("no column \"" key "\" in the header")
            next
        }
        /^[ \t]*(#|$)/ { next }
        {
            if (!count) stop("a row before the header that names the columns")
            n = split($0, fields, "|")
            if (n != count) stop(n " fields, but the header names " count " columns")
            if (key != "" && strip(fields[column[norm(key)]]) != value) next
            field = strip(fields[column[norm(want)]])
            rows[++found] = (field == "-" ? "" : field)
        }
        END {
            if (status) exit status
            if (!count) { print FILENAME ": no header line names the columns" > "/dev/stderr"; exit 2 }
            for (i = 1; i <= found; i++) print rows[i]
            exit (key != "" && !found)
        }' "$1"
}

table_field() {
    local status=0
    table_query "$1" "$3" debian "$2" || status=$?
    [ $status != 1 ] || echo "no $4 in $1" >&2
    return $status
}
