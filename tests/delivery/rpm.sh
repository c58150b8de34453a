#!/usr/bin/env bash
# The RPM:
#   rpm.sh BUILD_DIR        (exit status 77: skipped, no rpmbuild or rpmlint, or not root)
source "$(dirname "$0")/common.sh"

# rpm's database and lock, whichever rpm and whatever it was asked, are the
# scratch folder's (common.sh's ~/.rpmmacros): nothing appears in
# /var/lib/rpm (rpm 4.20's default) nor in HOME (rpm 4.18's, ~/.rpmdb).
var_lib_rpm=$(find /var/lib/rpm 2>/dev/null | sort)
no_rpm_state() {
    [ "$(find /var/lib/rpm 2>/dev/null | sort)" = "$var_lib_rpm" ] ||
        fail "rpm wrote to /var/lib/rpm: $(comm -13 <(echo "$var_lib_rpm") <(find /var/lib/rpm | sort) | tr '\n' ' ')"
    local left
    left=$(find "$HOME" -name '*rpm*' ! -path "$HOME/.rpmmacros")
    [ -z "$left" ] || fail "rpm's tools left files in HOME: $left"
}

# The RPM, as the release builds it from its source RPM
# (release/binary_packages.cmake): fields a package manager shows, dated by
# its recipe's %changelog, rpmlint clean but for the committed filters, the
# tarball's documents, and it installs into an empty root and greets from
# there.
rpm_package() {
    local build source arch version rpmarch made tool
    build=$(cd "$1" && pwd)
    for tool in rpm rpmspec rpmlint rpm2cpio cpio; do
        command -v $tool >/dev/null || skip "the RPM check needs $tool"
    done
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    arch=$(cache_value "$build" GREET_ARCH)
    version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
    rpmarch=$(arch_field "$arch" rpm)
    [ -n "$rpmarch" ] || fail "no RPM architecture for $arch in the architecture table"
    packages "$build"
    made=$packages/greet-$version-1.$rpmarch.rpm
    [ -f "$made" ] || fail "the packages of $build hold no $(basename "$made"): $(ls "$packages")"
    no_rpm_state
    tarball "$build"

    # Every time is the recipe's %changelog's newest entry's, whoever builds
    # it and whenever, and its newest entry is for this version.
    local newest times
    newest=$(rpm -qp --qf '%{CHANGELOGTIME}|%{CHANGELOGNAME}' "$made" 2>/dev/null)
    [[ ${newest#*|} == *" - $version-1" ]] || fail "the RPM's newest %changelog entry is not for $version-1: ${newest#*|}"
    times=$(rpm -qp --qf '%{BUILDTIME}\n[%{FILEMTIMES}\n]' "$made" 2>/dev/null | sort -u)
    # (rpm keeps a %changelog entry's day at noon, and builds at its midnight.)
    [ "$(wc -l <<<"$times")" = 1 ] && [ "$(date -u -d "@$times" +%F)" = "$(date -u -d "@${newest%%|*}" +%F)" ] ||
        fail "$(basename "$made") is not dated by its %changelog's newest entry ($(date -u -d "@${newest%%|*}" +%F)): $(tr '\n' ' ' <<<"$times")"

    # The License is greet.spec's for the architecture; where dpkg traced
    # this build's link of musl (built-using), it is the build's `license`,
    # what the link put into greet (MIT AND BSD-2-Clause where it takes musl's
    # Arm memcpy).
    local fields expected licence
    licence=$(rpmspec -q --target "$rpmarch" --qf '%{LICENSE}\n' "$source/packaging/greet.spec" 2>&1 | head -n 1)
    if [ "$(cache_value "$build" GREET_LIBC)" = musl ] && [ -f "$build/built-using" ]; then
        [ "$licence" = "$(cat "$build/license")" ] ||
            fail "packaging/greet.spec's License for $rpmarch is \"$licence\", not \"$(cat "$build/license")\", what the link put into greet: mend its %ifarch"
    fi
    fields=$(rpm -qp --qf '%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|%{LICENSE}|%{SUMMARY}|%{PREFIXES}\n' "$made" 2>/dev/null)
    expected="greet|$version|1|$rpmarch|$licence|Write a fixed greeting line to standard output|(none)"
    [ "$fields" = "$expected" ] || fail "fields: $fields, expected $expected"
    local description
    description=$(rpm -qp --qf '%{DESCRIPTION}' "$made" 2>/dev/null)
    grep -q '^greet writes the line "Hello world 123" and a line feed' <<<"$description" &&
        grep -qx '' <<<"$description" && grep -q 'no shared library\.$' <<<"$description" ||
        fail "the description is not greet's, whole: $description"
    ! grep -q '.\{80\}' <<<"$description" || fail "a description line is too long"
    # Tags Fedora and openSUSE no longer use; the source RPM the release holds.
    [ "$(rpm -qp --qf '%{GROUP}|%{VENDOR}|%{PACKAGER}|%{SOURCERPM}' "$made" 2>/dev/null)" = \
        "Unspecified|(none)|(none)|greet-$version-1.src.rpm" ] ||
        fail "Group, Vendor or Packager set, or no source RPM greet-$version-1.src.rpm:" \
            "$(rpm -qp --qf '%{GROUP}|%{VENDOR}|%{PACKAGER}|%{SOURCERPM}' "$made")"
    [ -z "$(rpm -qpR "$made" 2>/dev/null | grep -v '^rpmlib(')" ] ||
        fail "a static executable requires nothing: $(rpm -qpR "$made")"
    [ "$(rpm -qpL "$made" 2>/dev/null | paste -sd' ')" = "/usr/share/licenses/greet/LICENSE /usr/share/licenses/greet/copyright" ] ||
        fail "LICENSE and the copyright file are not the package's licences, in the licences' folder: $(rpm -qpL "$made")"
    local odd
    odd=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$made" 2>/dev/null | odd_modes)
    [ -z "$odd" ] || fail "the package has odd modes: $odd"
    [ "$(rpm -qp --qf '[%{FILEUSERNAME}:%{FILEGROUPNAME}\n]' "$made" 2>/dev/null | sort -u)" = root:root ] ||
        fail "the package has files not owned by root"

    rpmlint_clean "$source" "$made"

    # The tarball's tree, but for the licences, which have their own folder on
    # RPM's side, the changelog, which RPM systems keep uncompressed, and greet,
    # built with the distribution's flags and linked to its debug file by build ID.
    local top
    mkdir "$dest/rpm" "$dest/tgz"
    # Through a file: cpio stops reading at the archive's trailer, and rpm
    # 4.20's rpm2cpio, still writing, would die of SIGPIPE now and then.
    rpm2cpio "$made" >"$dest/rpm.cpio"
    (cd "$dest/rpm" && cpio -idm --quiet <"$dest/rpm.cpio")
    rm "$dest/rpm.cpio"
    tar -xzf "$tarball" -C "$dest/tgz"
    top=$(ls "$dest/tgz")
    check_installed_greet "$dest/rpm/usr/bin/greet"
    mv "$dest/rpm/usr/share/licenses/greet/copyright" "$dest/rpm/usr/share/doc/greet/copyright"
    mv "$dest/rpm/usr/share/licenses/greet/LICENSE" "$dest/rpm/LICENSE"
    rmdir "$dest/rpm/usr/share/licenses/greet" "$dest/rpm/usr/share/licenses"
    gzip -9n "$dest/rpm/usr/share/doc/greet/changelog"
    rm -r "$dest/tgz/$top/README.md" "$dest/rpm/usr/lib/.build-id"
    rmdir "$dest/rpm/usr/lib"
    # A glibc build's tarball names glibc's licence: the RPM links musl.
    if [ "$(cache_value "$build" GREET_LIBC)" = musl ]; then
        diff -r -x greet "$dest/rpm" "$dest/tgz/$top" >/dev/null ||
            fail "the RPM's tree is not the tarball's: $(diff -r -x greet "$dest/rpm" "$dest/tgz/$top")"
    fi

    no_rpm_state
    if [ "$(id -u)" -ne 0 ]; then
        skip "installing the RPM into an empty root needs root (rpm chroots into it)"
    fi
    # A foreign package is installed here only to be looked at and run
    # through the emulator: --ignorearch for that, and nothing else forced.
    # No plugins: rpm 4.20's unshare plugin warns on every install into
    # another root ("private mounts in chroot not implemented"), and none of
    # them has anything to do for a scratch root. The root's database is in
    # its own /var/lib/rpm, as on an RPM system, whatever HOME's macros say.
    local root=$dest/root force=(--noplugins) out db=(--dbpath /var/lib/rpm)
    [ -z "${RUN:-}" ] || force+=(--ignorearch)
    rpm "${db[@]}" --root "$root" --initdb
    out=$(rpm "${db[@]}" -i --root "$root" "${force[@]}" "$made" 2>&1) || fail "rpm -i: $out"
    # Debian's rpm says, whatever it installs, that Debian installs with alien.
    out=$(grep -v '^rpm: .*\(Alien\|assuming you know\)' <<<"$out" || true)
    [ -z "$out" ] || fail "rpm -i: $out"
    [ "$(rpm "${db[@]}" -q --root "$root" greet 2>/dev/null)" = "greet-$version-1.$rpmarch" ] ||
        fail "rpm does not know greet as installed in $root"
    check_installed_greet "$root/usr/bin/greet"
    ${RUN:-} "$root/usr/bin/greet" >"$dest/out" 2>"$dest/err" || fail "the installed greet failed: $?"
    printf 'Hello world 123\n' | cmp -s - "$dest/out" || fail "the installed greet wrote $(od -c "$dest/out")"
    [ ! -s "$dest/err" ] || fail "the installed greet wrote on standard error: $(cat "$dest/err")"
    # Removed, it leaves no file and no folder of its own behind (/usr/bin and
    # the like belong to the system's base package).
    rpm "${db[@]}" -e --noplugins --root "$root" greet 2>/dev/null
    [ -z "$(find "$root/usr" ! -type d)" ] && [ ! -e "$root/usr/share/doc/greet" ] &&
        [ ! -e "$root/usr/share/licenses/greet" ] ||
        fail "rpm -e left $(find "$root/usr" ! -type d) $(ls -d "$root"/usr/share/*/greet 2>/dev/null)"
    [ -d "$root/var/lib/rpm" ] || fail "rpm --root kept no database in the root's /var/lib/rpm"
    no_rpm_state
    echo "$(basename "$made"): fields, licence ($licence) and LICENSE, dated by its %changelog, rpmlint clean, the tarball's tree," \
        "installs into an empty root, greets, and uninstalls; rpm's database the scratch folder's"
}

rpm_package "$1"
