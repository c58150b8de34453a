#!/usr/bin/env bash
# Checks on what greet is delivered as, rather than on what it does:
#   delivery.sh hardening EXECUTABLE
#   delivery.sh manpage PAGE VERSION
#   delivery.sh install BUILD_DIR
#   delivery.sh package BUILD_DIR
#   delivery.sh reproducible SOURCE_DIR BUILD_DIR
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

dest=$(mktemp -d)  # scratch space for whichever check needs it
trap 'rm -rf "$dest"' EXIT

hardening() {
    local exe=$1 segments
    segments=$(readelf --program-headers --wide "$exe")
    ! grep -q INTERP <<<"$segments" || fail "has a program interpreter: it is not static"
    grep -q GNU_RELRO <<<"$segments" || fail "no RELRO segment"
    grep -Eq 'GNU_STACK +(0x0+ +){5}RW ' <<<"$segments" || fail "stack is executable or unmarked"
    # The C library brings its own canary checks, so look at greet's own code.
    local code
    code=$(objdump --disassemble=main --no-show-raw-insn "$exe")
    grep -q 'call.*<__stack_chk_fail>' <<<"$code" || fail "main has no stack protector"
    grep -q endbr64 <<<"$code" || fail "main has no branch-target marks (-fcf-protection)"
    echo "static, RELRO, non-executable stack, stack protector, branch-target marks"
}

manpage() {
    local page=$1 version=$2 warnings
    warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    grep -q "^\.TH GREET 1 .*\"greet $version\"" "$page" || fail "page does not name version $version"
    echo "renders cleanly, version $version"
}

install_tree() {
    local build=$1
    DESTDIR=$dest cmake --install "$build" --prefix /opt/greet >/dev/null
    local files
    files=$(cd "$dest" && find . -type f | sort)
    [ "$files" = "$(printf './opt/greet/bin/greet\n./opt/greet/share/man/man1/greet.1')" ] ||
        fail "installed files: $files"
    [ "$("$dest/opt/greet/bin/greet")" = "Hello world 123" ] || fail "installed greet does not greet"
    echo "DESTDIR and prefix respected"
}

package() {
    local build=$1 deb
    (cd "$build" && rm -f greet_*.deb greet-*.tar.gz && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null)
    deb=$(echo "$build"/greet_*_amd64.deb)
    [ -f "$deb" ] || fail "no greet_<version>_amd64.deb in $build"
    [ "$(dpkg-deb --field "$deb" Package)" = greet ] || fail "package is not named greet"
    [ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "package is not in section utils"
    [ -z "$(dpkg-deb --field "$deb" Depends)" ] || fail "a static executable needs no dependencies"
    dpkg-deb -x "$deb" "$dest"
    [ "$("$dest/usr/bin/greet")" = "Hello world 123" ] || fail "the packaged greet does not greet"
    [ -f "$dest/usr/share/man/man1/greet.1" ] || fail "the package lacks the manual page"
    tar -tzf "$build"/greet-*.tar.gz | grep -q '/bin/greet$' || fail "the tarball lacks bin/greet"
    echo "$(basename "$deb") and the tarball"
}

# Builds the committed tree again in a folder of its own: the executables must match.
reproducible() {
    local source=$1 build=$2
    git -C "$source" archive HEAD | tar -x -C "$dest"
    (cd "$dest" && cmake --preset release >/dev/null && cmake --build --preset release --target greet >/dev/null)
    cmp "$build/greet" "$dest/build/release/greet" || fail "two builds differ"
    echo "two builds in two folders are byte-identical"
}

case ${1:-} in
    hardening) hardening "$2" ;;
    manpage) manpage "$2" "$3" ;;
    install) install_tree "$2" ;;
    package) package "$2" ;;
    reproducible) reproducible "$2" "$3" ;;
    *) fail "usage: see the top of $0" ;;
esac
