#!/usr/bin/env bash
# Checks on what greet is delivered as, rather than on what it does:
#   delivery.sh hardening EXECUTABLE
#   delivery.sh manpage PAGE VERSION
#   delivery.sh install BUILD_DIR
#   delivery.sh package BUILD_DIR
#   delivery.sh reproducible SOURCE_DIR BUILD_DIR
#   delivery.sh links SOURCE_DIR
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

dest=$(mktemp -d)  # scratch space for whichever check needs it
trap 'rm -rf "$dest"' EXIT

# The symbols of the function named by the pattern and of the pieces split off it.
function_pieces() {
    readelf --syms --wide "$1" | awk -v name="^$2(\\..*)?\$" '$4 == "FUNC" && $NF ~ name { print $NF }' | sort -u
}

disassemble() {
    local exe=$1 symbol
    shift
    for symbol in "$@"; do
        ${OBJDUMP:-objdump} --disassemble="$symbol" --no-show-raw-insn "$exe"
    done
}

hardening() {
    local exe=$1 header segments notes code machine
    header=$(readelf --file-header "$exe")
    segments=$(readelf --program-headers --wide "$exe")
    notes=$(readelf --notes "$exe")
    machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    ! grep -q INTERP <<<"$segments" || fail "has a program interpreter: it is not static"
    local relro="RELRO segment"
    if ! grep -q GNU_RELRO <<<"$segments"; then
        # MIPS's GOT stays writable, so the linker makes a RELRO segment only
        # for what else is read-only after relocation.
        [[ $machine == *MIPS* ]] || fail "no RELRO segment"
        ! readelf --section-headers --wide "$exe" |
            grep -Eq '\.(preinit_array|init_array|fini_array|data\.rel\.ro)' ||
            fail "no RELRO segment"
        relro="nothing for RELRO (MIPS's GOT stays writable)"
    fi
    grep -Eq 'GNU_STACK +(0x0+ +){5}RW ' <<<"$segments" || fail "stack is executable or unmarked"
    # The C library brings its own canary checks, so look at greet's own code:
    # the function that holds the report's buffer, which is report() where it
    # stands alone and main where it was inlined, with any piece the compiler
    # split off either (.cold, .part.N, .constprop.N).
    code=$(disassemble "$exe" main)
    local holder guarded
    holder=$(function_pieces "$exe" '_ZN12_GLOBAL__N_16reportE[^.]*')
    [ -n "$holder" ] || holder=$(function_pieces "$exe" main)
    guarded=$(disassemble "$exe" $holder)
    grep -Eq '(call|bl|bal|brasl)[[:space:]].*<__stack_chk_fail>' <<<"$guarded" ||
        fail "$holder has no stack protector"
    case $machine in
        *X86-64*)
            grep -q endbr64 <<<"$code" || fail "main has no branch-target marks (-fcf-protection)"
            marks="endbr64 branch targets"
            ! grep -q 'x86 feature' <<<"$notes" || marks="$marks, IBT/SHSTK property note" ;;
        *80386*)
            grep -q endbr32 <<<"$code" || fail "main has no branch-target marks (-fcf-protection)"
            grep -q '%gs:0x14' <<<"$code" || fail "main takes no canary from the thread's block"
            marks="endbr32 branch targets"
            ! grep -q 'x86 feature' <<<"$notes" || marks="$marks, IBT/SHSTK property note" ;;
        *AArch64*)
            grep -q paciasp <<<"$code" || fail "main signs no return address (-mbranch-protection)"
            grep -Eq 'autiasp|retaa' <<<"$code" || fail "main authenticates no return address"
            marks="pointer authentication, BTI landing pads"
            ! grep -q 'AArch64 feature' <<<"$notes" || marks="$marks, BTI/PAC property note" ;;
        *MIPS*)
            marks="no branch protection (MIPS has none)" ;;
        ARM)
            # GCC 12 has branch protection on 32-bit Arm for M-profile cores only.
            marks="no branch protection (none for A-profile 32-bit Arm)" ;;
        *PowerPC64*)
            # The canary sits where musl's thread block keeps it, below the thread pointer.
            grep -Eq 'ld +r[0-9]+,-28688\(r13\)' <<<"$guarded" || fail "$holder reads no canary off the thread pointer"
            marks="canary off the thread pointer, no branch protection (none before POWER10)" ;;
        *S/390*)
            grep -Eq 'ear[[:space:]]+%r[0-9]+,%a0' <<<"$guarded" &&
                grep -Eq 'clc[[:space:]]+[0-9]+\(8,%r15\),40\(%r[0-9]+\)' <<<"$guarded" ||
                fail "$holder checks no canary off the thread pointer"
            marks="canary off the thread pointer, no branch protection (the architecture has none)" ;;
        *) fail "no hardening checks for $machine" ;;
    esac
    local type
    type=$(sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p' <<<"$header")
    echo "static ($type), $relro, non-executable stack, stack protector, $marks"
    # What a static link drops: the property note needs every object, libc.a's too, to carry it.
    case $machine in *X86-64* | *AArch64*)
        grep -Eq 'x86 feature|AArch64 feature' <<<"$notes" ||
            echo "dropped by the static link: the CPU feature property note (the C library's objects lack it)" ;;
    esac
}

manpage() {
    local page=$1 version=$2 warnings
    warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    grep -q "^\.TH GREET 1 .*\"greet $version\"" "$page" || fail "page does not name version $version"
    echo "renders cleanly, version $version"
}

# The installed executable: stripped of symbols and of the compilers' notes, and it greets.
check_installed_greet() {
    local exe=$1 sections
    sections=$(readelf --section-headers --wide "$exe")
    ! grep -Eq '\.(symtab|comment|debug_info) ' <<<"$sections" || fail "$exe is not stripped"
    [ "$(${RUN:-} "$exe")" = "Hello world 123" ] || fail "$exe does not greet"
}

install_tree() {
    local build=$1 files
    DESTDIR=$dest cmake --install "$build" --prefix /opt/greet >/dev/null
    files=$(cd "$dest" && find . -type f | sort)
    [ "$files" = "$(printf '%s\n' ./opt/greet/bin/greet ./opt/greet/share/doc/greet/changelog.gz \
        ./opt/greet/share/doc/greet/copyright ./opt/greet/share/lintian/overrides/greet \
        ./opt/greet/share/man/man1/greet.1.gz)" ] || fail "installed files: $files"
    check_installed_greet "$dest/opt/greet/bin/greet"
    zcat "$dest/opt/greet/share/man/man1/greet.1.gz" | cmp -s - "$build/greet.1" ||
        fail "the installed manual page is not the build's"
    echo "DESTDIR and prefix respected, executable stripped"
}

package() {
    local build=$1 deb tgz top
    (cd "$build" && rm -f greet_*.deb greet-*.tar.gz && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null)
    deb=$(echo "$build"/greet_*.deb)
    tgz=$(echo "$build"/greet-*.tar.gz)
    [ -f "$deb" ] && [ -f "$tgz" ] || fail "cpack made no .deb or no .tar.gz in $build"
    local arch
    arch=$(dpkg-deb --field "$deb" Architecture)
    case $(readelf --file-header "$build/greet" | sed -n 's/^ *Machine: *//p') in
        *X86-64*) [ "$arch" = amd64 ] || fail "an x86-64 greet in a package for $arch" ;;
        *80386*) [ "$arch" = i386 ] || fail "an i386 greet in a package for $arch" ;;
        *AArch64*) [ "$arch" = arm64 ] || fail "an arm64 greet in a package for $arch" ;;
        *MIPS*)
            local class
            class=$(readelf --file-header "$build/greet" | sed -n 's/^ *Class: *//p')
            [ "$arch" = "$([ "$class" = ELF64 ] && echo mips64el || echo mipsel)" ] ||
                fail "an $class MIPS greet in a package for $arch" ;;
        ARM)
            # One machine, two ABIs: armhf passes floating point in VFP registers, armel does not.
            local abi
            abi=$(readelf --file-header "$build/greet" | sed -n 's/^ *Flags:.*\(hard\|soft\)-float ABI.*/\1/p')
            case $abi in
                hard) [ "$arch" = armhf ] || fail "a hard-float Arm greet in a package for $arch" ;;
                soft)
                    [ "$arch" = armel ] || fail "a soft-float Arm greet in a package for $arch"
                    # Debian's armel runs on ARMv5TE processors.
                    readelf --arch-specific "$build/greet" | grep -Eq 'Tag_CPU_arch: v(4|5)' ||
                        fail "an armel greet built for a processor newer than ARMv5TE" ;;
                *) fail "an Arm greet of no known float ABI" ;;
            esac ;;
        *PowerPC64*) [ "$arch" = ppc64el ] || fail "a ppc64el greet in a package for $arch" ;;
        *S/390*) [ "$arch" = s390x ] || fail "an s390x greet in a package for $arch" ;;
    esac
    [ "$(basename "$deb")" = "greet_$(dpkg-deb --field "$deb" Version)_${arch}.deb" ] ||
        fail "package file name $(basename "$deb")"
    [ "$(dpkg-deb --field "$deb" Package)" = greet ] || fail "package is not named greet"
    [ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "package is not in section utils"
    [ -z "$(dpkg-deb --field "$deb" Depends)" ] || fail "a static executable needs no dependencies"
    [ "$(dpkg-deb --field "$deb" Built-Using)" = "$(cat "$build/built-using")" ] ||
        fail "Built-Using does not name the linked libraries"
    dpkg-deb --field "$deb" Description | grep -q '"Hello world 123"' ||
        fail "the description lost its quotes"
    ! dpkg-deb --field "$deb" Description | grep -q '.\{80\}' || fail "a description line is too long"
    local report
    report=$(lintian --pedantic -E "$deb" 2>&1 | grep -v 'running with root privileges' || true)
    [ -z "$report" ] || fail "lintian: $report"

    mkdir "$dest/deb" "$dest/tgz"
    dpkg-deb -x "$deb" "$dest/deb"
    check_installed_greet "$dest/deb/usr/bin/greet"
    tar -xzf "$tgz" -C "$dest/tgz"
    top=$(basename "$tgz" .tar.gz)
    [ "$(ls "$dest/tgz")" = "$top" ] || fail "the tarball has not one top folder $top"
    ! tar -tvzf "$tgz" | grep -v '^-rw-r--r-- \|^-rwxr-xr-x \|^drwxr-xr-x ' ||
        fail "the tarball has odd modes"
    ! dpkg-deb -c "$deb" | grep -v '^-rw-r--r-- \|^-rwxr-xr-x \|^drwxr-xr-x ' ||
        fail "the package has odd modes"
    [ -f "$dest/tgz/$top/LICENSE" ] && [ -f "$dest/tgz/$top/README.md" ] ||
        fail "the tarball lacks LICENSE or README.md"
    rm "$dest/tgz/$top/LICENSE" "$dest/tgz/$top/README.md"
    diff -r "$dest/deb" "$dest/tgz/$top" >/dev/null || fail "the tarball's tree is not the package's"
    echo "$(basename "$deb") (lintian clean) and $(basename "$tgz") hold the same tree"
}

# Builds and packages the committed tree again, in a clone of its own and
# under another umask: the executable and both packages must match the
# build folder's to the byte.
reproducible() {
    local source=$1 build=$2 other=$dest/clone/build/release
    (cd "$build" && rm -f greet_*.deb greet-*.tar.gz && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null)
    git clone --quiet "$source" "$dest/clone"
    (umask 077 && cd "$dest/clone" && cmake --preset release >/dev/null &&
        cmake --build --preset release --target greet greet_docs >/dev/null &&
        cd "$other" && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null)
    cmp "$build/greet" "$other/greet" || fail "two builds of greet differ"
    for made in "$build"/greet_*.deb "$build"/greet-*.tar.gz; do
        cmp "$made" "$other/$(basename "$made")" || fail "two builds of $(basename "$made") differ"
    done
    echo "greet, the .deb and the tarball of two clones are byte-identical"
}

# The text of a Markdown file without its code: fenced blocks and inline
# spans, where a "](" or a "#" is no link and no heading.
prose() {
    awk '/^[[:space:]]*```/ { fenced = !fenced; next } !fenced' "$1" | sed 's/`[^`]*`//g'
}

# A heading's anchor as the Markdown renderers make it: lower case, spaces to
# hyphens, other punctuation dropped.
anchors() {
    prose "$1" | sed -n 's/^#\{1,6\}[[:space:]]\{1,\}//p' | tr '[:upper:]' '[:lower:]' |
        sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

# Every relative link of the documentation names a file that exists, and
# every anchor a heading of the file it points into.
links() {
    local source=$1 doc link path anchor target broken=0 count=0
    for doc in "$source"/README.md "$source"/docs/*.md; do
        while read -r link; do
            case $link in *://* | mailto:*) continue ;; esac
            count=$((count + 1))
            path=${link%%#*}
            anchor=
            [ "$path" = "$link" ] || anchor=${link#*#}
            if [ -z "$path" ]; then target=$doc; else target=$(dirname "$doc")/$path; fi
            if [ ! -e "$target" ]; then
                echo "${doc#"$source"/}: $link: no such file" >&2
                broken=1
            elif [ -n "$anchor" ] && ! anchors "$target" | grep -qxF -- "$anchor"; then
                echo "${doc#"$source"/}: $link: no such heading" >&2
                broken=1
            fi
        done < <(prose "$doc" | grep -o '\](\([^)]*\))' | sed 's/^](//; s/)$//; s/[[:space:]].*//')
    done
    ((!broken)) || fail "broken links in the documentation"
    ((count > 0)) || fail "no links found in the documentation"
    echo "$count relative links and anchors, all found"
}

case ${1:-} in
    hardening) hardening "$2" ;;
    manpage) manpage "$2" "$3" ;;
    install) install_tree "$2" ;;
    package) package "$2" ;;
    reproducible) reproducible "$2" "$3" ;;
    links) links "$2" ;;
    *) fail "usage: see the top of $0" ;;
esac
