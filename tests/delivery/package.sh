#!/usr/bin/env bash
# The Debian packages, as the release builds them from the source package
# (common.sh's packages), and the tarball:
#   package.sh BUILD_DIR    (exit status 77: skipped, no dpkg, lintian or gdb,
#                            or what builds the packages)
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../../tools/debian-releases.sh"

# Where greet-dbgsym puts the symbols of an executable: under its build ID.
debug_file() {
    local id
    id=$(readelf --notes "$1" | sed -n 's/^ *Build ID: *//p')
    [ -n "$id" ] || fail "$1 has no build ID"
    echo "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
}

package() {
    local build=$1 deb ddeb tgz top tool
    # Making the Debian packages asks dpkg which packages the linked libraries
    # come from; a system without dpkg still builds, tests and installs greet.
    for tool in dpkg-deb dpkg-query lintian gdb; do
        command -v $tool >/dev/null || skip "the package check needs $tool"
    done
    packages "$build"
    tarball "$build"
    deb=$(echo "$packages"/greet_*.deb)
    ddeb=$(echo "$packages"/greet-dbgsym_*.ddeb)
    tgz=$tarball
    [ -f "$deb" ] && [ -f "$ddeb" ] || fail "no .deb or dbgsym .ddeb in $packages"
    # Every file is dated by packaging/debian/changelog's newest entry,
    # whoever builds it and whenever.
    local made listing dated source
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    dated=$(TZ=UTC date -d "$(sed -n 's/^ -- .*>  //p' "$source/packaging/debian/changelog" | head -n 1)" '+%Y-%m-%d %H:%M')
    for made in "$deb" "$ddeb"; do
        listing=$(TZ=UTC dpkg-deb -c "$made" 2>&1) && [ -n "$listing" ] ||
            fail "dpkg-deb -c $(basename "$made"): ${listing:-no entries}"
        ! grep -v " $dated " <<<"$listing" || fail "$(basename "$made") is not dated by its changelog ($dated)"
    done
    local arch version
    arch=$(dpkg-deb --field "$deb" Architecture)
    version=$(dpkg-deb --field "$deb" Version)
    # packaging/debian/changelog's newest revision of greet's version, as the source package's.
    local debian_version
    debian_version=$(cache_value "$build" CMAKE_PROJECT_VERSION)-$(cache_value "$build" GREET_DEBIAN_REVISION)
    [ "$version" = "$debian_version" ] || fail "greet's package is version $version, not $debian_version"
    # The row whose ELF machine, class and flags (armhf's and armel's float
    # ABI, riscv64's lp64d) the executable has names the package's architecture.
    local built
    mkdir "$dest/deb" "$dest/dbgsym" "$dest/tgz"
    dpkg-deb -x "$deb" "$dest/deb"
    dpkg-deb -x "$ddeb" "$dest/dbgsym"
    built=$(arch_of_elf "$dest/deb/usr/bin/greet" 2>&1) || fail "$built"
    [ "$arch" = "$built" ] || fail "a $built greet in a package for $arch"
    case $arch in armel)
        # Debian's armel runs on ARMv5TE processors.
        readelf --arch-specific "$dest/deb/usr/bin/greet" | grep -E 'Tag_CPU_arch: v(4|5)' >/dev/null ||
            fail "an armel greet built for a processor newer than ARMv5TE" ;;
    esac
    [ "$(basename "$deb")" = "greet_${version}_${arch}.deb" ] || fail "package file name $(basename "$deb")"
    [ "$(dpkg-deb --field "$deb" Package)" = greet ] || fail "package is not named greet"
    [ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "package is not in section utils"
    [ -z "$(dpkg-deb --field "$deb" Depends)" ] || fail "a static executable needs no dependencies"
    # The package is built as the release's build is, with musl, GCC and no
    # flags of the caller's: where this build is too, and dpkg traced its
    # link, the two name the same libraries.
    local libc=musl same=
    [ "$(cache_value "$build" GREET_LIBC)" != musl ] || [[ $(cache_value "$build" CMAKE_CXX_COMPILER) == *clang* ]] ||
        [ -n "$(cache_value "$build" CMAKE_CXX_FLAGS)$(cache_value "$build" CMAKE_EXE_LINKER_FLAGS)" ] || same=1
    if [ -n "$same" ] && [ -f "$build/built-using" ]; then
        [ "$(dpkg-deb --field "$deb" Built-Using)" = "$(cat "$build/built-using")" ] &&
            [ "$(dpkg-deb --field "$deb" Static-Built-Using)" = "$(cat "$build/static-built-using")" ] ||
            fail "Built-Using or Static-Built-Using does not name the linked libraries"
    fi
    # One of them names the C library, whose code greet holds.
    [[ "$(dpkg-deb --field "$deb" Built-Using Static-Built-Using)" == *"$libc (= "* ]] ||
        fail "neither Built-Using nor Static-Built-Using names $libc"
    # The copyright file is packaging/debian/copyright, reviewed, with only the
    # paragraphs of what the link took no code from left out, and names the C
    # library.
    local copyright report
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/greet/copyright)
    printf '%s\n' "$copyright" >"$dest/copyright"
    report=$(cmake -DSOURCE="$source/packaging/debian/copyright" \
        -DSHIPPED="$dest/copyright" -P "$(dirname "$0")/../../cmake/linked_libraries.cmake" 2>&1) ||
        fail "the copyright file is not packaging/debian/copyright less some paragraphs: $report"
    grep -q "^Files: $libc/" <<<"$copyright" || fail "the copyright file has no paragraph for $libc"
    # Read whole first: dpkg-deb writes line by line, and a grep -q that stops at
    # the first match would kill it by SIGPIPE, failing the pipeline now and then.
    local description
    description=$(dpkg-deb --field "$deb" Description)
    grep -q '"Hello world 123"' <<<"$description" || fail "the description lost its quotes"
    ! grep -q '.\{80\}' <<<"$description" || fail "a description line is too long"
    [ "$(basename "$ddeb")" = "greet-dbgsym_${version}_${arch}.ddeb" ] &&
        [ "$(dpkg-deb --field "$ddeb" Package)" = greet-dbgsym ] &&
        [ "$(dpkg-deb --field "$ddeb" Depends)" = "greet (= $version)" ] &&
        [ "$(dpkg-deb --field "$ddeb" Source)" = greet ] ||
        fail "$(basename "$ddeb") is not greet-dbgsym for greet $version"
    # Its status too: lintian that cannot read a package may say little.
    local report status=0
    report=$(lintian --pedantic -E "$deb" "$ddeb" 2>&1) || status=$?
    report=$(grep -v 'running with root privileges' <<<"$report" || true)
    [ $status -eq 0 ] && [ -z "$report" ] || fail "lintian (status $status): $report"

    check_installed_greet "$dest/deb/usr/bin/greet"
    # The debugger finds greet's symbols and lines for the installed
    # executable through greet-dbgsym, by build ID alone.
    local exe=$dest/deb/usr/bin/greet debug found
    debug=$(debug_file "$exe")
    [ -f "$dest/dbgsym/$debug" ] || fail "greet-dbgsym has no $debug: $(dpkg-deb -c "$ddeb")"
    found=$(gdb -batch -nx -iex "set debug-file-directory $dest/dbgsym/usr/lib/debug" \
        -ex 'info address main' -ex 'info line main' "$exe" 2>&1)
    grep -q '^Symbol "main()" is a function at address ' <<<"$found" &&
        grep -q '^Line [0-9]* of "\(\./\)\?main\.cpp" ' <<<"$found" ||
        fail "gdb finds no symbols for greet through greet-dbgsym, or no main.cpp relative to the source: $found"

    tar -xzf "$tgz" -C "$dest/tgz"
    top=$(basename "$tgz" .tar.gz)
    [ "$(ls "$dest/tgz")" = "$top" ] || fail "the tarball has not one top folder $top"
    # greet's modes, whatever the checkout's and the umask were.
    local odd
    odd=$(tar -tvzf "$tgz" | awk '{ print $1, $NF }' | odd_modes)
    [ -z "$odd" ] || fail "the tarball has odd modes: $odd"
    # Root's, whoever made it: root unpacking it keeps the owners.
    [ "$(tar -tvzf "$tgz" --numeric-owner | awk '{ print $2 }' | sort -u)" = 0/0 ] ||
        fail "the tarball has entries not owned by 0/0: $(tar -tvzf "$tgz" --numeric-owner | head -n 3)"
    for made in "$deb" "$ddeb"; do
        listing=$(dpkg-deb -c "$made" 2>&1) || fail "dpkg-deb -c $(basename "$made"): $listing"
        odd=$(awk '{ print $1, $NF }' <<<"$listing" | odd_modes)
        [ -z "$odd" ] || fail "$(basename "$made") has odd modes: $odd"
    done
    [ -f "$dest/tgz/$top/LICENSE" ] && [ -f "$dest/tgz/$top/README.md" ] ||
        fail "the tarball lacks LICENSE or README.md"
    # The same tree but for what is the Debian package's alone, the lintian
    # override and the Debian changelog, where this build is as the release's; greet is
    # stripped by different tools for each (dh_strip also links it to its
    # symbols), so its loaded image must match. The release builds each
    # architecture on a stable release: testing's compilers and binutils move
    # ahead of it, and may build greet otherwise than the suite's build
    # there, which is said, not failed.
    [ -f "$dest/deb/usr/share/lintian/overrides/greet" ] || fail "the package has no lintian override"
    rm -r "$dest/tgz/$top/LICENSE" "$dest/tgz/$top/README.md" "$dest/deb/usr/share/lintian" \
        "$dest/deb/usr/share/doc/greet/changelog.Debian.gz"
    for exe in "$dest/deb/usr/bin/greet" "$dest/tgz/$top/usr/bin/greet"; do
        ${OBJCOPY:-objcopy} --output-target=binary "$exe" "$exe.image" && rm "$exe"
    done
    local held="hold the same tree"
    [ -n "$same" ] || held="each checked on its own: this build's compiler, C library or flags are not the packages'"
    if [ -n "$same" ] && ! diff -r "$dest/deb" "$dest/tgz/$top" >&2; then
        [ "$(debian_field "$(debian_host_release)" status 2>/dev/null)" = testing ] ||
            fail "the tarball's tree is not the package's"
        held="hold other trees on Debian $(debian_host_release), testing (above)"
    fi
    echo "$(basename "$deb") and $(basename "$ddeb") (lintian clean, gdb finds the symbols)" \
        "and $(basename "$tgz") $held"
}

package "$1"
