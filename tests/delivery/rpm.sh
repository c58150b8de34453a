#!/usr/bin/env bash
# The RPM:
#   rpm.sh BUILD_DIR        (exit status 77: skipped, no rpmbuild or rpmlint, or not root)
source "$(dirname "$0")/common.sh"

# The RPM: the tarball's tree under RPM's name for the architecture, fields a
# package manager shows, rpmlint clean but for the committed filters, and it
# installs into an empty root and greets from there.
rpm_package() {
    local build source arch version rpmarch made tool
    build=$(cd "$1" && pwd)
    for tool in rpmbuild rpm rpmlint rpm2cpio cpio; do
        command -v $tool >/dev/null || skip "the RPM check needs $tool"
    done
    source=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
    arch=$(cache_value "$build" GREET_ARCH)
    version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
    rpmarch=$(arch_field "$arch" rpm)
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
        skip "installing the RPM into an empty root needs root (rpm chroots into it)"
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

rpm_package "$1"
