#!/usr/bin/env bash
# The licences of what the link put into greet, as cmake/linked_libraries.cmake
# tells them from a linker's map and the libraries' Debian copyright files:
#   copyright.sh BUILD_DIR    (exit status 77: skipped)
# Where dpkg knows the C library, the build traced its own link (its
# Built-Using fields are written), whatever path the compiler gives the
# library by; the build's own map gives a copyright file that is
# packaging/debian/copyright less some paragraphs; maps that pull other
# members of musl's libc.a change the copyright file and the RPM's licence
# statement, or stop where no copyright file gives the member's licence.
source "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
command -v dpkg-query >/dev/null || skip "the libraries are traced to their packages by dpkg-query"
lib=$(cache_value "$build" GREET_MUSL_LIB_DIR)
if [ -n "$lib" ]; then
    libc=$lib/libc.a
else
    libc=$(realpath "$("$(cache_value "$build" CMAKE_CXX_COMPILER)" -print-file-name=libc.a)")
fi
dpkg-query --search "$libc" >/dev/null 2>&1 || skip "$libc is in no Debian package"
[ -f "$build/built-using" ] && [ -f "$build/static-built-using" ] ||
    fail "dpkg knows $libc, and the build did not trace its link to it: no built-using in $build"
script=$source_dir/cmake/linked_libraries.cmake
fixtures=$source_dir/tests/fixtures/copyright
real=$source_dir/packaging/debian/copyright

# licences SOURCE MAP [DOC]: the statement, or the error in one line; the
# copyright file is $dest/copyright.
licences() {
    local out status=0
    rm -f "$dest/copyright" "$dest/license"
    out=$(cmake -DSOURCE="$1" -DMAP="$2" ${3:+-DDOC="$3"} -DCOPYRIGHT="$dest/copyright" -DLICENSE="$dest/license" \
        -DBUILT_USING="$dest/built-using" -DSTATIC_BUILT_USING="$dest/static-built-using" -P "$script" 2>&1) || status=$?
    if [ $status -eq 0 ]; then
        cat "$dest/license"
    else
        tr -s ' \n' ' ' <<<"$out"
        echo
    fi
}

# A map that names these files, as GNU ld's names archive members.
map() {
    local file
    for file in "$@"; do
        printf ' .text          0x0000000000401000       0x10 %s\n' "$file"
    done >"$dest/map"
    echo "$dest/map"
}

# The build's own link: its copyright file is the reviewed one less some
# paragraphs, and its statement names greet's licence first.
statement=$(licences "$real" "$build/greet.map")
[[ $statement == MIT* ]] || fail "the build's own map: $statement"
cmake -DSOURCE="$real" -DSHIPPED="$dest/copyright" -P "$script" >/dev/null ||
    fail "the build's own copyright file is not packaging/debian/copyright less some paragraphs"
echo "$(cache_value "$build" GREET_ARCH)'s link: $statement ($(grep '^Files:' "$dest/copyright" | cut -c8- | paste -sd' '))"
[ -n "$lib" ] || { echo "the members' cases are musl's, and $build links glibc" && exit 0; }

# source | members | doc | the statement, or what the failure says | a line the copyright file holds
cases="$fixtures/copyright|libc.a(write.lo) rcrt1.o|-|MIT|Files: musl/crt/*
$fixtures/copyright|libc.a(write.lo) libc.a(regcomp.lo)|-|MIT AND BSD-2-Clause|Copyright: 2001-2008 Ville Laurikari <vl@iki.fi>
$real|libc.a(write.lo) libc.a(regcomp.lo)|-|has no Files paragraph \"musl/src/regex/reg*\": add one|-
$real|libc.a(write.lo)|$fixtures/doc|gives no licence for its source (src/*/write.c or another of its names)|-"
# The member of 32-bit Arm's link that Android's BSD licence covers, where
# armhf's musl is installed.
arm=/usr/lib/arm-linux-musleabihf
if [ -f $arm/libc.a ] && dpkg-query --search $arm/libc.a >/dev/null 2>&1; then
    cases+=$'\n'"$real|$arm/libc.a(memcpy.lo) $arm/libc.a(write.lo)|-|MIT AND BSD-2-Clause|Copyright: 2008 The Android Open Source Project"
else
    echo "no armhf musl here ($arm/libc.a): its memcpy's licence is not tried"
fi
while IFS='|' read -r source members doc expected line; do
    files=()
    for member in $members; do
        [[ $member == /* ]] || member=$lib/$member
        files+=("$member")
    done
    [ "$doc" != - ] || doc=
    got=$(licences "$source" "$(map "${files[@]}")" "$doc")
    [[ $got == *"$expected"* ]] || fail "$members (${source#"$source_dir/"}): \"$got\", not \"$expected\""
    if [ "$line" != - ]; then
        grep -qxF -- "$line" "$dest/copyright" || fail "$members: the copyright file has no line \"$line\""
        cmake -DSOURCE="$source" -DSHIPPED="$dest/copyright" -P "$script" >/dev/null ||
            fail "$members: the copyright file is not ${source#"$source_dir/"} less some paragraphs"
    fi
    echo "$members: $got"
done <<<"$cases"
