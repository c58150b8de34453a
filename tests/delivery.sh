#!/usr/bin/env bash
# Checks on what greet is delivered as, rather than on what it does:
#   delivery.sh hardening EXECUTABLE
#   delivery.sh manpage PAGE VERSION
#   delivery.sh install BUILD_DIR
#   delivery.sh package BUILD_DIR        (exit status 77: skipped, no dpkg, lintian or gdb)
#   delivery.sh rpm BUILD_DIR            (exit status 77: skipped, no rpmbuild or rpmlint, or not root)
#   delivery.sh image BUILD_DIR          (exit status 77: skipped, no OCI tools, or runc cannot run)
#   delivery.sh image-archive ARCHIVE SOURCE_DIR DEBIAN_ARCH...
#   delivery.sh reproducible SOURCE_DIR BUILD_DIR
#   delivery.sh links SOURCE_DIR
set -euo pipefail
# Under pipefail a pipe into grep -q fails at random: grep stops at the first
# match, and the writer may then die of SIGPIPE. Pipes end in a grep that reads
# everything, its output thrown away, instead.

fail() { echo "FAIL: $*" >&2; exit 1; }

dest=$(mktemp -d)  # scratch space for whichever check needs it
trap 'rm -rf "$dest"' EXIT

# Runs a command, showing what it said only when it fails.
quiet() {
    local out
    out=$("$@" 2>&1) || fail "$* failed: $out"
}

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

# The tree `cmake --install` makes is the program and its documentation; what
# only the Debian package wants (the lintian override) is not in it.
install_tree() {
    local build=$1 files libc copyright
    DESTDIR=$dest cmake --install "$build" --prefix /opt/greet --strip >/dev/null
    files=$(cd "$dest" && find . -type f | sort)
    [ "$files" = "$(printf '%s\n' ./opt/greet/bin/greet ./opt/greet/share/doc/greet/changelog.gz \
        ./opt/greet/share/doc/greet/copyright ./opt/greet/share/man/man1/greet.1.gz)" ] ||
        fail "installed files: $files"
    check_installed_greet "$dest/opt/greet/bin/greet"
    zcat "$dest/opt/greet/share/man/man1/greet.1.gz" | cmp -s - "$build/greet.1" ||
        fail "the installed manual page is not the build's"
    # The licences travel with the executable: greet's, and its C library's.
    libc=$(sed -n 's/^GREET_LIBC:[A-Z]*=//p' "$build/CMakeCache.txt")
    copyright=$dest/opt/greet/share/doc/greet/copyright
    grep -q '^Upstream-Name: greet$' "$copyright" && grep -q "^Files: $libc/\*\$" "$copyright" ||
        fail "the copyright file lacks greet's or $libc's paragraph"
    echo "DESTDIR and prefix respected, executable stripped, greet's and $libc's licences"
}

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
        command -v $tool >/dev/null || { echo "SKIP: the package check needs $tool"; exit 77; }
    done
    # SOURCE_DATE_EPOCH given by the caller dates every file.
    (cd "$build" && rm -f greet_*.deb greet-*.ddeb && SOURCE_DATE_EPOCH=1000000000 cpack -G DEB >/dev/null)
    for made in "$build"/greet_*.deb "$build"/greet-dbgsym_*.ddeb; do
        ! TZ=UTC dpkg-deb -c "$made" | grep -v ' 2001-09-09 01:46 ' ||
            fail "$(basename "$made") is not dated by SOURCE_DATE_EPOCH"
    done
    (cd "$build" && rm -f greet_*.deb greet-*.ddeb greet-*.tar.gz && cpack -G DEB >/dev/null &&
        cpack -G TGZ >/dev/null)
    deb=$(echo "$build"/greet_*.deb)
    ddeb=$(echo "$build"/greet-dbgsym_*.ddeb)
    tgz=$(echo "$build"/greet-*.tar.gz)
    [ -f "$deb" ] && [ -f "$ddeb" ] && [ -f "$tgz" ] ||
        fail "cpack made no .deb, no dbgsym .ddeb or no .tar.gz in $build"
    local arch version
    arch=$(dpkg-deb --field "$deb" Architecture)
    version=$(dpkg-deb --field "$deb" Version)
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
                    readelf --arch-specific "$build/greet" | grep -E 'Tag_CPU_arch: v(4|5)' >/dev/null ||
                        fail "an armel greet built for a processor newer than ARMv5TE" ;;
                *) fail "an Arm greet of no known float ABI" ;;
            esac ;;
        *PowerPC64*) [ "$arch" = ppc64el ] || fail "a ppc64el greet in a package for $arch" ;;
        *S/390*) [ "$arch" = s390x ] || fail "an s390x greet in a package for $arch" ;;
    esac
    [ "$(basename "$deb")" = "greet_${version}_${arch}.deb" ] || fail "package file name $(basename "$deb")"
    [ "$(dpkg-deb --field "$deb" Package)" = greet ] || fail "package is not named greet"
    [ "$(dpkg-deb --field "$deb" Section)" = utils ] || fail "package is not in section utils"
    [ -z "$(dpkg-deb --field "$deb" Depends)" ] || fail "a static executable needs no dependencies"
    [ "$(dpkg-deb --field "$deb" Built-Using)" = "$(cat "$build/built-using")" ] ||
        fail "Built-Using does not name the linked libraries"
    # Read whole first: dpkg-deb writes line by line, and a grep -q that stops at
    # the first match would kill it by SIGPIPE, failing the pipeline now and then.
    local description
    description=$(dpkg-deb --field "$deb" Description)
    grep -q '"Hello world 123"' <<<"$description" || fail "the description lost its quotes"
    ! grep -q '.\{80\}' <<<"$description" || fail "a description line is too long"
    [ "$(basename "$ddeb")" = "greet-dbgsym_${version}_${arch}.ddeb" ] &&
        [ "$(dpkg-deb --field "$ddeb" Package)" = greet-dbgsym ] &&
        [ "$(dpkg-deb --field "$ddeb" Depends)" = "greet (= $version)" ] ||
        fail "$(basename "$ddeb") is not greet-dbgsym for greet $version"
    local report
    report=$(lintian --pedantic -E "$deb" "$ddeb" 2>&1 | grep -v 'running with root privileges' || true)
    [ -z "$report" ] || fail "lintian: $report"

    mkdir "$dest/deb" "$dest/dbgsym" "$dest/tgz"
    dpkg-deb -x "$deb" "$dest/deb"
    dpkg-deb -x "$ddeb" "$dest/dbgsym"
    check_installed_greet "$dest/deb/usr/bin/greet"
    # The debugger finds greet's symbols and lines for the installed
    # executable through greet-dbgsym, by build ID alone.
    local exe=$dest/deb/usr/bin/greet debug found
    debug=$(debug_file "$exe")
    [ -f "$dest/dbgsym/$debug" ] || fail "greet-dbgsym has no $debug: $(dpkg-deb -c "$ddeb")"
    found=$(gdb -batch -nx -iex "set debug-file-directory $dest/dbgsym/usr/lib/debug" \
        -ex 'info address main' -ex 'info line main' "$exe" 2>&1)
    grep -q '^Symbol "main()" is a function at address ' <<<"$found" &&
        grep -q '^Line [0-9]* of "[^"]*main\.cpp" ' <<<"$found" ||
        fail "gdb finds no symbols for greet through greet-dbgsym: $found"

    tar -xzf "$tgz" -C "$dest/tgz"
    top=$(basename "$tgz" .tar.gz)
    [ "$(ls "$dest/tgz")" = "$top" ] || fail "the tarball has not one top folder $top"
    ! tar -tvzf "$tgz" | grep -v '^-rw-r--r-- \|^-rwxr-xr-x \|^drwxr-xr-x ' ||
        fail "the tarball has odd modes"
    ! dpkg-deb -c "$deb" | grep -v '^-rw-r--r-- \|^-rwxr-xr-x \|^drwxr-xr-x ' ||
        fail "the package has odd modes"
    [ -f "$dest/tgz/$top/LICENSE" ] && [ -f "$dest/tgz/$top/README.md" ] ||
        fail "the tarball lacks LICENSE or README.md"
    # The same tree but for what is the Debian package's alone, the lintian
    # override; greet is stripped by different tools for each (the Debian
    # generator's also links it to its symbols), so its loaded image must match.
    [ -f "$dest/deb/usr/share/lintian/overrides/greet" ] || fail "the package has no lintian override"
    rm -r "$dest/tgz/$top/LICENSE" "$dest/tgz/$top/README.md" "$dest/deb/usr/share/lintian"
    for exe in "$dest/deb/usr/bin/greet" "$dest/tgz/$top/usr/bin/greet"; do
        ${OBJCOPY:-objcopy} --output-target=binary "$exe" "$exe.image" && rm "$exe"
    done
    diff -r "$dest/deb" "$dest/tgz/$top" >/dev/null || fail "the tarball's tree is not the package's"
    echo "$(basename "$deb") and $(basename "$ddeb") (lintian clean, gdb finds the symbols)" \
        "and $(basename "$tgz") hold the same tree"
}

# The RPM: the tarball's tree under RPM's name for the architecture, fields a
# package manager shows, rpmlint clean but for the committed filters, and it
# installs into an empty root and greets from there.
rpm_package() {
    local build source arch version rpmarch made tool
    build=$(cd "$1" && pwd)
    for tool in rpmbuild rpm rpmlint rpm2cpio cpio; do
        command -v $tool >/dev/null || { echo "SKIP: the RPM check needs $tool"; exit 77; }
    done
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    arch=$(sed -n 's/^GREET_ARCH:STRING=//p' "$build/CMakeCache.txt")
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    rpmarch=$(sed -e '/^[[:space:]]*#/d' -e 's/[[:space:]]*|[[:space:]]*/|/g' "$source/cmake/architectures.txt" |
        awk -F'|' -v a="$arch" '$1 == a { print $12 }')
    [ -n "$rpmarch" ] || fail "no RPM architecture for $arch in the architecture table"
    # SOURCE_DATE_EPOCH given by the caller dates every file and the build,
    # whether the files are older or newer than it.
    made=$build/greet-$version-1.$rpmarch.rpm
    local epoch
    for epoch in 1000000000 2000000000; do
        (cd "$build" && rm -f greet-*.rpm && SOURCE_DATE_EPOCH=$epoch quiet cpack -G RPM)
        [ -f "$made" ] || fail "cpack made no $(basename "$made"): $(ls "$build")"
        [ "$(rpm -qp --qf '%{BUILDTIME}\n[%{FILEMTIMES}\n]' "$made" 2>/dev/null | sort -u)" = $epoch ] ||
            fail "$(basename "$made") is not dated by SOURCE_DATE_EPOCH=$epoch"
    done
    (cd "$build" && rm -f greet-*.rpm greet-*.tar.gz && quiet cpack -G RPM && quiet cpack -G TGZ)

    local fields expected
    fields=$(rpm -qp --qf '%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|%{LICENSE}|%{SUMMARY}|%{PREFIXES}\n' "$made" 2>/dev/null)
    expected="greet|$version|1|$rpmarch|MIT|Write a fixed greeting line to standard output|(none)"
    [ "$fields" = "$expected" ] || fail "fields: $fields, expected $expected"
    local description
    description=$(rpm -qp --qf '%{DESCRIPTION}' "$made" 2>/dev/null)
    grep -q '^greet writes the line "Hello world 123" and a line feed' <<<"$description" &&
        grep -qx '' <<<"$description" && grep -q 'no shared library\.$' <<<"$description" ||
        fail "the description is not greet's, whole: $description"
    ! grep -q '.\{80\}' <<<"$description" || fail "a description line is too long"
    [ -z "$(rpm -qpR "$made" 2>/dev/null | grep -v '^rpmlib(')" ] ||
        fail "a static executable requires nothing: $(rpm -qpR "$made")"
    [ "$(rpm -qpL "$made" 2>/dev/null)" = /usr/share/doc/greet/copyright ] ||
        fail "the copyright file is not the package's licence: $(rpm -qpL "$made")"
    ! rpm -qp --qf '[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME}\n]' "$made" 2>/dev/null |
        grep -v '^-rw-r--r-- root:root$\|^-rwxr-xr-x root:root$\|^drwxr-xr-x root:root$' ||
        fail "the package has odd modes or owners"

    local report
    report=$(rpmlint -c "$source/packaging/rpmlint.toml" -r "$source/packaging/rpmlintrc" "$made" 2>&1) ||
        fail "rpmlint: $report"
    grep -q ' 0 errors, 0 warnings, 0 badness;' <<<"$report" || fail "rpmlint: $report"

    # The same tree as the tarball's, which holds the Debian package's.
    local top
    mkdir "$dest/rpm" "$dest/tgz"
    (cd "$dest/rpm" && rpm2cpio "$made" | cpio -idm --quiet)
    tar -xzf "$build"/greet-*.tar.gz -C "$dest/tgz"
    top=$(ls "$dest/tgz")
    rm "$dest/tgz/$top/LICENSE" "$dest/tgz/$top/README.md"
    diff -r "$dest/rpm" "$dest/tgz/$top" >/dev/null ||
        fail "the RPM's tree is not the tarball's: $(diff -r "$dest/rpm" "$dest/tgz/$top")"

    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: installing the RPM into an empty root needs root (rpm chroots into it)"
        exit 77
    fi
    # A foreign package is installed here only to be looked at and run
    # through the emulator: --ignorearch for that, and nothing else forced.
    local root=$dest/root force=() out
    [ -z "${RUN:-}" ] || force=(--ignorearch)
    rpm --root "$root" --initdb
    out=$(rpm -i --root "$root" "${force[@]}" "$made" 2>&1) || fail "rpm -i: $out"
    # Debian's rpm says, whatever it installs, that Debian installs with alien.
    out=$(grep -v '^rpm: .*\(Alien\|assuming you know\)' <<<"$out" || true)
    [ -z "$out" ] || fail "rpm -i: $out"
    [ "$(rpm -q --root "$root" greet 2>/dev/null)" = "greet-$version-1.$rpmarch" ] ||
        fail "rpm does not know greet as installed in $root"
    check_installed_greet "$root/usr/bin/greet"
    ${RUN:-} "$root/usr/bin/greet" >"$dest/out" 2>"$dest/err" || fail "the installed greet failed: $?"
    printf 'Hello world 123\n' | cmp -s - "$dest/out" || fail "the installed greet wrote $(od -c "$dest/out")"
    [ ! -s "$dest/err" ] || fail "the installed greet wrote on standard error: $(cat "$dest/err")"
    # Removed, it leaves no file and no folder of its own behind (/usr/bin and
    # the like belong to the system's base package).
    rpm -e --root "$root" greet 2>/dev/null
    [ -z "$(find "$root/usr" ! -type d)" ] && [ ! -e "$root/usr/share/doc/greet" ] ||
        fail "rpm -e left $(find "$root/usr" ! -type d) $(ls -d "$root/usr/share/doc/greet" 2>/dev/null)"
    echo "$(basename "$made"): fields, licence, rpmlint clean, the tarball's tree," \
        "installs into an empty root, greets, and uninstalls"
}

# One field of an architecture's row of the table, by column number.
arch_field() {
    sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]*|[[:space:]]*/|/g' \
        -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$1/cmake/architectures.txt" |
        awk -F'|' -v a="$2" -v n="$3" '$1 == a { print $n }'
}

# Runs greet as a command line, checking the exact line, an empty standard
# error and status 0.
greets() {
    local status=0
    "$@" >"$dest/out" 2>"$dest/err" || status=$?
    [ $status -eq 0 ] || fail "$* ended with status $status: $(cat "$dest/err")"
    printf 'Hello world 123\n' | cmp -s - "$dest/out" || fail "$* wrote $(od -c "$dest/out")"
    [ ! -s "$dest/err" ] || fail "$* wrote on standard error: $(cat "$dest/err")"
}

# The image archive: an OCI layout, tarred with fixed times and in order,
# holding an index with one image per architecture named, each as the image
# is meant to be; the image of this machine's architecture runs in runc, each
# other one's greet under its qemu-user. Exit status 77 after every other
# check when runc cannot run here.
image_archive() {
    local archive=$1 source=$2 tool
    shift 2
    for tool in jq skopeo umoci podman; do
        command -v $tool >/dev/null || { echo "SKIP: the image check needs $tool"; exit 77; }
    done
    local epoch revision version created
    revision=$(git -C "$source" rev-parse HEAD)
    epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct)}
    created=$(TZ=UTC date -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
    version=$(sed -n 's/^project(greet VERSION \([^ ]*\).*/\1/p' "$source/CMakeLists.txt")
    [ "$(basename "$archive")" = "greet-$version-oci.tar" ] || fail "archive name $(basename "$archive")"
    ! TZ=UTC tar -tvf "$archive" | grep -v "^[-d]rw[-x]r-[-x]r-[-x] 0/0 .* $(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M') " ||
        fail "the archive's entries are not root's, dated by the commit"
    local names
    names=$(tar -tf "$archive")
    [ "$names" = "$(LC_ALL=C sort <<<"$names")" ] || fail "the archive is not in order: $names"
    ! grep -v '^oci-layout$\|^index\.json$\|^blobs/$\|^blobs/sha256/\([0-9a-f]\{64\}\)\?$' <<<"$names" ||
        fail "the archive holds more than an OCI layout"
    local layout=$dest/layout blob
    mkdir "$layout"
    tar -xf "$archive" -C "$layout"
    for blob in "$layout"/blobs/sha256/*; do
        [ "$(sha256sum <"$blob" | cut -d' ' -f1)" = "$(basename "$blob")" ] || fail "blob $blob is not its digest"
    done
    jq -e '.imageLayoutVersion == "1.0.0"' "$layout/oci-layout" >/dev/null || fail "no OCI layout"
    jq -e --arg v "$version" '.manifests | length == 1 and .[0].mediaType == "application/vnd.oci.image.index.v1+json"
        and .[0].annotations."org.opencontainers.image.ref.name" == "greet:" + $v' "$layout/index.json" >/dev/null ||
        fail "index.json names no image index $version: $(cat "$layout/index.json")"
    local index
    index=$layout/blobs/sha256/$(jq -r '.manifests[0].digest | ltrimstr("sha256:")' "$layout/index.json")
    local arch expected=() platforms
    for arch in "$@"; do expected+=("$(arch_field "$source" "$arch" 13)"); done
    platforms=$(jq -r '.manifests[].platform | "\(.os) \(.architecture)\(if .variant then "/" + .variant else "" end)"' "$index")
    [ "$(sort <<<"$platforms")" = "$(printf 'linux %s\n' "${expected[@]}" | sort)" ] ||
        fail "the index's platforms: $platforms; expected ${expected[*]}"

    local host platform manifest config layer limit size want runc_ran=
    host=$(sed -e '/^[[:space:]]*#/d' -e 's/[[:space:]]*|[[:space:]]*/|/g' "$source/cmake/architectures.txt" |
        awk -F'|' -v p="$(uname -m)" '$4 == p { print $1 }')
    for arch in "$@"; do
        platform=$(arch_field "$source" "$arch" 13)
        manifest=$layout/blobs/sha256/$(jq -r --arg a "${platform%%/*}" --arg v "$([[ $platform == */* ]] && echo "${platform#*/}")" \
            '.manifests[] | select(.platform.architecture == $a and (.platform.variant // "") == $v) | .digest | ltrimstr("sha256:")' "$index")
        jq -e '.mediaType == "application/vnd.oci.image.manifest.v1+json" and (.layers | length) == 1' "$manifest" >/dev/null ||
            fail "$arch: not a manifest of one layer: $(cat "$manifest")"
        want=$(jq -cnS --arg d "$(sed -n 's/^project(greet VERSION [^ ]* DESCRIPTION "\([^"]*\)".*/\1/p' "$source/CMakeLists.txt")" \
            --arg v "$version" --arg r "$revision" '{"org.opencontainers.image.title": "greet",
            "org.opencontainers.image.description": $d, "org.opencontainers.image.version": $v,
            "org.opencontainers.image.licenses": "MIT", "org.opencontainers.image.revision": $r}')
        [ "$(jq -cS .annotations "$manifest")" = "$want" ] ||
            fail "$arch: annotations $(jq -cS .annotations "$manifest"), expected $want"
        config=$layout/blobs/sha256/$(jq -r '.config.digest | ltrimstr("sha256:")' "$manifest")
        layer=$layout/blobs/sha256/$(jq -r '.layers[0].digest | ltrimstr("sha256:")' "$manifest")
        want=$(jq -cnS --arg a "${platform%%/*}" --arg v "$([[ $platform == */* ]] && echo "${platform#*/}")" --arg c "$created" \
            '{architecture: $a, os: "linux", created: $c, config: {Entrypoint: ["/greet"], User: "65534:65534"}}
             + (if $v != "" then {variant: $v} else {} end)')
        [ "$(jq -cS 'del(.rootfs)' "$config")" = "$want" ] ||
            fail "$arch: configuration $(jq -cS 'del(.rootfs)' "$config"), expected $want"
        [ "$(jq -r '.rootfs.diff_ids | join(" ")' "$config")" = "sha256:$(gzip -dc <"$layer" | sha256sum | cut -d' ' -f1)" ] ||
            fail "$arch: the configuration does not name the layer's contents"
        # The layer is greet and its licences, nothing else.
        ! tar -tvzf "$layer" | awk '{ print $1, $2, $NF }' |
            grep -vx -e '-rwxr-xr-x 0/0 greet' -e '-rw-r--r-- 0/0 copyright' ||
            fail "$arch: the layer holds $(tar -tvzf "$layer")"
        [ "$(tar -tzf "$layer" | sort | tr '\n' ' ')" = "copyright greet " ] || fail "$arch: the layer holds $(tar -tzf "$layer")"
        size=$(stat -c %s "$layer")
        limit=12288
        [ "$arch" != amd64 ] || limit=8192
        # glibc's static start-up alone is larger; only musl's greet is released.
        [ "${libc:-musl}" != musl ] || [ "$size" -le $limit ] ||
            fail "$arch: the compressed layer is $size bytes, more than $limit"
        mkdir "$dest/$arch"
        tar -xzf "$layer" -C "$dest/$arch"
        grep -q '^Upstream-Name: greet$' "$dest/$arch/copyright" &&
            [ "$(grep -c '^Files: ' "$dest/$arch/copyright")" -ge 2 ] ||
            fail "$arch: the copyright file lacks greet's or its C library's paragraph"
        ! readelf --section-headers --wide "$dest/$arch/greet" | grep -E '\.(symtab|comment|debug_info) ' >/dev/null ||
            fail "$arch: greet is not stripped"
        if [ "$arch" != "$host" ]; then
            greets "qemu-$(arch_field "$source" "$arch" 5)-static" "$dest/$arch/greet"
        fi
        echo "$arch ($platform): configuration and annotations, a layer of greet and copyright, $size bytes"
    done

    # What publishing and loading take: skopeo copies every platform, podman loads this machine's.
    mkdir "$dest/copy"
    skopeo copy --quiet --all "oci-archive:$archive" "oci:$dest/copy/all:$version" >/dev/null 2>&1 ||
        fail "skopeo copy --all does not take the archive: $(skopeo copy --all "oci-archive:$archive" "oci:$dest/copy/x" 2>&1)"
    if [[ " $* " == *" $host "* ]]; then
        local out
        out=$(podman --root "$dest/podman" --runroot "$dest/podman-run" --storage-driver vfs load --input "$archive" 2>&1) ||
            fail "podman load: $out"
        grep -q "^Loaded image: localhost/greet:$version\$" <<<"$out" || fail "podman load named no greet:$version: $out"
        # Without --all, skopeo takes this machine's platform out of the index.
        skopeo copy --quiet "oci-archive:$archive" "oci:$dest/copy/host:greet" >/dev/null 2>&1 ||
            fail "skopeo copy takes no image for $host out of the archive"
        image_in_runc "$dest/copy/host:greet" "$host"
    fi
}

# The image of this machine's architecture, unpacked into a runtime bundle
# and run by runc: the line, an empty standard error, status 0, as user
# 65534. Without root or runc the test cannot run, and says so.
image_in_runc() {
    local image=$1 arch=$2
    if ! command -v runc >/dev/null; then
        echo "SKIP: no runc (Debian's runc package) to run the $arch image in"
        exit 77
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: running the $arch image in runc needs root"
        exit 77
    fi
    local bundle=$dest/bundle
    # The layer has no entry for its root folder: the unpacker's umask gives
    # it its mode, and user 65534 must be able to reach /greet.
    (umask 022 && umoci unpack --image "$image" "$bundle" >/dev/null 2>&1) ||
        fail "umoci unpack: $(umoci unpack --image "$image" "$dest/b2" 2>&1)"
    jq -e '.process.user == {uid: 65534, gid: 65534} and .process.args == ["/greet"]
        and ([.process.capabilities[][]] | index("CAP_DAC_OVERRIDE") == null)' "$bundle/config.json" >/dev/null ||
        fail "the bundle does not run /greet as 65534:65534 without CAP_DAC_OVERRIDE: $(jq -c .process "$bundle/config.json")"
    # Output to pipes, not a terminal.
    jq '.process.terminal = false' "$bundle/config.json" >"$dest/config.json" && mv "$dest/config.json" "$bundle/config.json"
    greets runc --root "$dest/runc" run --bundle "$bundle" "greet-test-$$"
    # Only its owner may run greet, and no capability overrides that: it runs
    # when that owner is 65534, and not when it is root.
    chmod 0500 "$bundle/rootfs/greet"
    chown 65534:65534 "$bundle/rootfs/greet"
    greets runc --root "$dest/runc" run --bundle "$bundle" "greet-test-$$"
    chown 0:0 "$bundle/rootfs/greet"
    ! runc --root "$dest/runc" run --bundle "$bundle" "greet-test-$$" >/dev/null 2>&1 ||
        fail "greet ran in runc from a file only root may run: the container's user is not 65534"
    echo "the $arch image runs in runc: the line, nothing on standard error, status 0, as user 65534;" \
        "skopeo copies every platform, podman loads it"
}

# The image check for one build folder: an archive of its architecture's
# image alone, checked as the release's is.
image() {
    local build source arch tool
    build=$(cd "$1" && pwd)
    for tool in buildah jq skopeo umoci podman; do
        command -v $tool >/dev/null || { echo "SKIP: the image check needs $tool"; exit 77; }
    done
    source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    git -C "$source" rev-parse HEAD >/dev/null 2>&1 ||
        { echo "SKIP: $source is no git checkout, and the image names the commit it is made of"; exit 77; }
    arch=$(sed -n 's/^GREET_ARCH:STRING=//p' "$build/CMakeCache.txt")
    local version archive libc
    libc=$(sed -n 's/^GREET_LIBC:[A-Z]*=//p' "$build/CMakeCache.txt")
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    archive=$dest/greet-$version-oci.tar
    quiet cmake -DBUILDS="$build" -DARCHIVE="$archive" -P "$source/cmake/oci_image.cmake"
    image_archive "$archive" "$source" "$arch"
}

# Builds and packages the committed tree again, in a clone of its own and
# under another umask: the executable and the packages must match the build
# folder's to the byte. Then the tree exported and unpacked inside another
# checkout: its packages are dated by its changelog, not by that checkout.
reproducible() {
    local source=$1 build preset other
    build=$(cd "$2" && pwd)
    preset=$(basename "$build")
    other=$dest/clone/build/$preset
    unset SOURCE_DATE_EPOCH
    (cd "$build" && rm -f greet_*.deb greet-*.ddeb greet-*.tar.gz greet-*.rpm && cpack -G DEB >/dev/null &&
        cpack -G TGZ >/dev/null && quiet cpack -G RPM)
    git clone --quiet "$source" "$dest/clone"
    (umask 077 && cd "$dest/clone" && cmake --preset "$preset" >/dev/null &&
        cmake --build --preset "$preset" --target greet greet_docs >/dev/null &&
        cd "$other" && cpack -G DEB >/dev/null && cpack -G TGZ >/dev/null && quiet cpack -G RPM)
    cmp "$build/greet" "$other/greet" || fail "two builds of greet differ"
    for made in "$build"/greet_*.deb "$build"/greet-dbgsym_*.ddeb "$build"/greet-*.tar.gz "$build"/greet-*.rpm; do
        cmp "$made" "$other/$(basename "$made")" || fail "two builds of $(basename "$made") differ"
    done
    # The image, made in each clone's own folder.
    quiet cmake -DBUILDS="$build" -DARCHIVE="$dest/image/greet-oci.tar" -P "$source/cmake/oci_image.cmake"
    (umask 077 && quiet cmake -DBUILDS="$other" -DARCHIVE="$dest/clone/greet-oci.tar" \
        -P "$dest/clone/cmake/oci_image.cmake")
    cmp "$dest/image/greet-oci.tar" "$dest/clone/greet-oci.tar" || fail "two builds of the image differ"

    local outer=$dest/outer signed dated
    git init --quiet "$outer"
    GIT_COMMITTER_DATE=@1000000000 git -C "$outer" -c user.name=other -c user.email=other@example.org \
        commit --quiet --allow-empty --message "another project"
    mkdir "$outer/greet"
    git -C "$source" archive HEAD | tar -x -C "$outer/greet"
    (cd "$outer/greet" && cmake --preset "$preset" >/dev/null &&
        cmake --build --preset "$preset" --target greet greet_docs >/dev/null &&
        cd "build/$preset" && cpack -G DEB >/dev/null)
    signed=$(sed -n 's/^ -- .*>  //p' "$source/changelog" | head -n 1)
    dated=$(TZ=UTC date -d "$signed" '+%Y-%m-%d %H:%M')
    ! TZ=UTC dpkg-deb -c "$outer/greet/build/$preset"/greet_*.deb | grep -v " $dated " ||
        fail "an exported tree inside another checkout is not dated by its changelog ($dated)"
    echo "$preset: greet, the .deb, the dbgsym .ddeb, the tarball, the .rpm and the image of two clones" \
        "are byte-identical;" \
        "an exported tree is dated by its changelog"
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
            elif [ -n "$anchor" ] && ! anchors "$target" | grep -xF -- "$anchor" >/dev/null; then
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
    rpm) rpm_package "$2" ;;
    image) image "$2" ;;
    image-archive) image_archive "$2" "$3" "${@:4}" ;;
    reproducible) reproducible "$2" "$3" ;;
    links) links "$2" ;;
    *) fail "usage: see the top of $0" ;;
esac
