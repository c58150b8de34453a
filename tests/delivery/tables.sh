#!/usr/bin/env bash
# The table readers, shell's and CMake's, fail in one line naming the table
# and its line, on a row with too few fields (the fixture) and on a column
# name the header lacks; both read the real tables alike.
#   tables.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"
source "$1/tools/debian-releases.sh"
fixture=$1/tests/fixtures/tables/short-row.txt

# CMake's reader, run as cmake -P, its words joined again where CMake wraps
# an error's message.
cmake_reads() {
    printf 'include("%s/cmake/table.cmake")\ngreet_table_column("%s" %s values)\nmessage("${values}")\n' \
        "$1" "$2" "$3" >"$dest/read.cmake"
    cmake -P "$dest/read.cmake" 2>&1 | tr -s ' \n' '  '
}

# Expects the reading to fail, saying exactly one line.
fails_saying() {
    local want=$1 status=0 said
    shift
    said=$("$@" 2>&1) || status=$?
    [ $status != 0 ] || fail "$* did not fail on what it reads: $said"
    [ "$said" = "$want" ] || fail "$* said \"$said\", not \"$want\""
}

short="$fixture:4: 2 fields, but the header names 3 columns"
fails_saying "$short" env debian_table="$fixture" bash -c 'source "$1" && debian_field 12 codename' - "$1/tools/debian-releases.sh"
fails_saying "$short" table_query "$fixture" debian
fails_saying "$arch_table:7: no column \"colour\" in the header" arch_field amd64 colour
fails_saying "$debian_table:3: no column \"colour\" in the header" debian_field 13 colour

cmake_said=$(cmake_reads "$1" "$fixture" DEBIAN) && fail "CMake's reader read $fixture: $cmake_said"
[[ $cmake_said == *" $short Call Stack "* ]] || fail "CMake's reader said: $cmake_said"
cmake_said=$(cmake_reads "$1" "$arch_table" COLOUR) && fail "CMake's reader read a column COLOUR: $cmake_said"
[[ $cmake_said == *" $arch_table: no column \"COLOUR\" in the header Call Stack "* ]] ||
    fail "CMake's reader said: $cmake_said"

# Both readers give the same rows of the real tables.
[ "$(cmake_reads "$1" "$arch_table" CROSS_PREFIX)" = "$(arch_names | while read -r a; do arch_field "$a" cross-prefix | sed 's/^$/-/'; done | paste -sd';') " ] ||
    fail "the readers differ on the architectures' cross prefixes"
[ "$(cmake_reads "$1" "$debian_table" DEBIAN)" = "$(debian_releases | paste -sd';') " ] ||
    fail "the readers differ on the Debian releases"
echo "both readers fail in one line on a short row and an unknown column"
