#!/usr/bin/env bash
# The changelog's newest entry and the project are one version, and its dates
# are true ones: a copy of the source configured as BUILD_DIR was, with one
# fact changed, stops and says which; and packaging/debian/changelog's newest
# revision is the Debian packages':
#   changelog.sh BUILD_DIR    (exit status 77: skipped, no dpkg-source, rpmbuild or unshare)
source "$(dirname "$0")/common.sh"

changelog() {
    local build=$1 source settings=() name value
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    # The toolchain and compilers of the build folder, without its tests,
    # which have nothing to say about the configure.
    for name in CMAKE_TOOLCHAIN_FILE GREET_ARCH GREET_LIBC CMAKE_CXX_COMPILER CMAKE_ASM_COMPILER; do
        value=$(cache_value "$build" $name)
        [ -z "$value" ] || settings+=("-D$name=$value")
    done
    settings+=(-DBUILD_TESTING=OFF)
    mkdir "$dest/source"
    # Without any build folder in the tree (obj-ARCH-linux-gnu, this one's),
    # which the suite writes to while it runs.
    tar -C "$source" --exclude=./build --exclude=./dist --exclude=./.git --exclude-tag-all=CMakeCache.txt -c . |
        tar -x -C "$dest/source"
    cmake -S "$dest/source" -B "$dest/build" "${settings[@]}" >/dev/null 2>"$dest/err" ||
        fail "the copy does not configure as it is: $(cat "$dest/err")"

    local version signed other cases file from to expected status text
    version=$(sed -n '1s/^greet (\([^)]*\)).*/\1/p' "$source/changelog")
    signed=$(sed -n 's/^ -- .*>  //p' "$source/changelog" | head -n 1)
    other=Mon,
    [ "${signed%% *}" != Mon, ] || other=Tue,
    # file|text changed|into|what the configure must say
    cases="CMakeLists.txt|VERSION $version |VERSION 9.8.7 |Two versions: 9.8.7 in CMakeLists.txt's project(), $version in the changelog's newest entry
changelog|greet ($version)|greet (9.8.7)|Two versions: $version in CMakeLists.txt's project(), 9.8.7 in the changelog's newest entry
changelog|${signed%% *}|$other|greet $version is dated $other${signed#*,}, but
changelog|$(cut -d' ' -f3 <<<"$signed") |Dez |greet $version's month is no month
changelog|  $signed|  ${signed//:/.}|greet $version's date is not as Debian writes one"
    while IFS='|' read -r file from to expected; do
        text=$(<"$source/$file")
        [[ $text == *"$from"* ]] || fail "no \"$from\" in $file"
        printf '%s\n' "${text/"$from"/"$to"}" >"$dest/source/$file"
        status=0
        cmake "$dest/build" >/dev/null 2>"$dest/err" || status=$?
        [ $status -ne 0 ] || fail "$file with \"$to\" for \"$from\" configures"
        tr -s ' \n' ' ' <"$dest/err" | grep -F -- "$expected" >/dev/null ||
            fail "$file with \"$to\" for \"$from\" stops without saying \"$expected\": $(cat "$dest/err")"
        cp "$source/$file" "$dest/source/$file"
    done <<<"$cases"

    # An older entry below the newest, in another time zone, with what CMake
    # would take for a list: the manual page keeps the newest entry's date.
    cat >>"$dest/source/changelog" <<'ENTRY'

greet (0.9.0) unstable; urgency=low

  * A trial; 100% of its output was the line.
    A second line; its %{name} is no macro.

 -- A. Tester <tester@example.org>  Mon, 30 Nov 2026 23:30:00 -0500
ENTRY
    cmake "$dest/build" >/dev/null 2>"$dest/err" || fail "a second entry stops the configure: $(cat "$dest/err")"
    cmp -s "$dest/build/greet.1" "$build/greet.1" || fail "a second entry changes the manual page"
    local said="a version changed in CMakeLists.txt or the changelog alone, a false day of the week,"
    said+=" a month that is none and a date in another form each stop the configure, named;"
    said+=" an older entry leaves the manual page as it was"
    local tool
    for tool in rpmbuild unshare dpkg-source; do
        command -v $tool >/dev/null || { echo "$said" && skip "the source packages' version needs $tool"; }
    done
    # A second Debian revision of the same greet, packaging/debian/changelog's
    # newest entry: the source package is that version, and so what
    # dpkg-buildpackage builds of it.
    sed -i "1s/^greet ($version-[^)]*)/greet ($version-2)/" "$dest/source/packaging/debian/changelog"
    head -n 1 "$dest/source/packaging/debian/changelog" | grep -qF "greet ($version-2) " ||
        fail "packaging/debian/changelog's newest entry is not for greet $version"
    mkdir "$dest/sources"
    tar -C "$dest" --transform "s|^source|greet-$version|" -czf "$dest/greet-$version.tar.gz" source
    quiet cmake -DARCHIVE="$dest/greet-$version.tar.gz" -DOUTPUT="$dest/sources" -P "$source/release/source_packages.cmake"
    local dsc=$dest/sources/greet_$version-2.dsc
    [ -f "$dsc" ] && [ -f "$dest/sources/greet_$version-2.debian.tar.xz" ] ||
        fail "revision 2 of greet $version: the source packages are $(cd "$dest/sources" && echo greet*), not greet_$version-2.dsc"
    [ "$(sed -n 's/^Version: //p' "$dsc")" = "$version-2" ] ||
        fail "revision 2 of greet $version: the .dsc's Version is $(sed -n 's/^Version: //p' "$dsc")"
    echo "$said; a Debian revision 2 gives $(basename "$dsc"), version $version-2"
}

changelog "$1"
