# The architecture table, cmake/architectures.txt, for shell scripts, read by
# the names its header gives the columns ("qemu user" and "qemu-user" alike).
# Source it; a field "-" reads as empty, as cmake/architecture.cmake has it.
#
#   arch_field DEBIAN COLUMN    one field of a row: arch_field arm64 rpm
#   arch_names                  every row's Debian name, in the table's order
#   arch_find COLUMN VALUE      the Debian name of the row whose COLUMN is VALUE

arch_table=${arch_table:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/architectures.txt}

# Prints the rows as "debian|field|...", the requested column's field last,
# for rows that pass the filter: awk does both in one reading.
_arch_query() {
    awk -v want="$1" -v key="${2:-}" -v value="${3:-}" '
        function norm(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); gsub(/[ _-]+/, " ", s); return tolower(s) }
        function strip(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
        /^# *debian *\|/ {
            sub(/^# */, "")
            n = split($0, names, "|")
            for (i = 1; i <= n; i++) column[norm(names[i])] = i
            next
        }
        /^[ \t]*(#|$)/ { next }
        {
            if (!(norm(want) in column)) { print "no column \"" want "\" in " FILENAME > "/dev/stderr"; exit 2 }
            if (key != "" && !(norm(key) in column)) { print "no column \"" key "\" in " FILENAME > "/dev/stderr"; exit 2 }
            split($0, fields, "|")
            if (key != "" && strip(fields[column[norm(key)]]) != value) next
            field = strip(fields[column[norm(want)]])
            print (field == "-" ? "" : field)
        }' "$arch_table"
}

arch_field() {
    local field
    field=$(_arch_query "$2" debian "$1") || return
    [ -n "$field" ] || grep -qE "^$1[[:space:]]*\|" "$arch_table" || {
        echo "no architecture $1 in $arch_table" >&2
        return 1
    }
    printf '%s\n' "$field"
}
arch_names() { _arch_query debian; }
arch_find() { _arch_query debian "$1" "$2" | head -n 1; }
