#!/usr/bin/env bash
# The RPM:
#   rpm.sh BUILD_DIR        (exit status 77: skipped, no rpmbuild or rpmlint, a space in
#                            BUILD_DIR, or not root)
source "$(dirname "$0")/common.sh"

# Whitespace squeezed to single spaces, none at either end.
squeeze() { tr -s '[:space:]' ' ' | sed 's/^ //; s/ $//'; }

# The changelog's entries as the RPM's %changelog should hold them, one a
# line: "Sun Dec 20 2026|AUTHOR - VERSION-1|- ITEM - ITEM", read from
# Debian's format (every RPM greet made has been release 1).
expected_changelog() {
    local line version text author signed
    while IFS= read -r line; do
        case $line in
            "greet ("*) version=${line#greet (} version=${version%%)*} text= ;;
            " -- "*)
                signed=${line##*>  }
                author=${line# -- } author=${author%  "$signed"}
                echo "$(LC_ALL=C date -d "$(cut -d' ' -f2-4 <<<"$signed")" '+%a %b %d %Y')|$author - $version-1|$(squeeze <<<"$text")" ;;
            *) text+=" ${line/#  \* /- }" ;;
        esac
    done <"$1"
}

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

# The RPM: the tarball's tree under RPM's name for the architecture, fields a
# package manager shows, rpmlint clean but for the committed filters, and it
# installs into an empty root and greets from there.
rpm_package() {
    local build source arch version rpmarch made tool
    build=$(cd "$1" && pwd)
    # rpmbuild takes its folders as macros, split at blanks.
    [[ $build != *[[:space:]]* ]] || skip "rpmbuild cannot build in a folder whose path holds a space: $build"
    for tool in rpmbuild rpm rpmspec rpmlint rpm2cpio cpio; do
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
    # The package build keeps rpm's database in CPack's own folder, with a
    # HOME that has no macros to put it elsewhere (the release's steps' HOME).
    local epoch bare_home=$dest/bare-home
    mkdir "$bare_home"
    for epoch in 1000000000 2000000000; do
        (cd "$build" && rm -f greet-*.rpm && HOME=$bare_home SOURCE_DATE_EPOCH=$epoch quiet cpack -G RPM)
        [ -f "$made" ] || fail "cpack made no $(basename "$made"): $(ls "$build")"
        [ -z "$(ls -A "$bare_home")" ] || fail "cpack -G RPM left rpm's files in HOME: $(ls -A "$bare_home")"
        no_rpm_state
        [ "$(rpm -qp --qf '%{BUILDTIME}\n[%{FILEMTIMES}\n]' "$made" 2>/dev/null | sort -u)" = $epoch ] ||
            fail "$(basename "$made") is not dated by SOURCE_DATE_EPOCH=$epoch"
    done
    (cd "$build" && rm -f greet-*.rpm greet-*.tar.gz && quiet cpack -G RPM && quiet cpack -G TGZ)

    # The License is the build's `license`, the licences of what the link put
    # into greet (MIT AND BSD-2-Clause where it takes musl's Arm memcpy).
    local fields expected licence
    licence=$(cat "$build/license")
    fields=$(rpm -qp --qf '%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|%{LICENSE}|%{SUMMARY}|%{PREFIXES}\n' "$made" 2>/dev/null)
    expected="greet|$version|1|$rpmarch|$licence|Write a fixed greeting line to standard output|(none)"
    [ "$fields" = "$expected" ] || fail "fields: $fields, expected $expected"
    # greet.spec states its License for each architecture before anything is
    # linked: for this one, it is what this build's link put into greet,
    # where dpkg traced the link (built-using; elsewhere the build states
    # every licence such a link may take).
    if [ "$(cache_value "$build" GREET_LIBC)" = musl ] && [ -f "$build/built-using" ]; then
        local stated
        stated=$(rpmspec -q --target "$rpmarch" --qf '%{LICENSE}\n' "$source/packaging/greet.spec" 2>&1 | head -n 1)
        [ "$stated" = "$licence" ] ||
            fail "packaging/greet.spec's License for $rpmarch is \"$stated\", not \"$licence\", what the link put into greet: mend its %ifarch"
    fi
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
    # greet's changelog, every entry, not a generator's placeholder.
    local changelog
    changelog=$(TZ=UTC rpm -qp --qf '[%{CHANGELOGTIME:day}|%{CHANGELOGNAME}|%{CHANGELOGTEXT}@@\n]' "$made" 2>/dev/null |
        tr '\n' ' ' | sed 's/@@ */\n/g' | while IFS= read -r line; do squeeze <<<"$line"; done)
    [ "$changelog" = "$(expected_changelog "$source/changelog")" ] ||
        fail "the RPM's changelog is not greet's: $(rpm -qp --changelog "$made" 2>/dev/null)"
    local odd
    odd=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$made" 2>/dev/null | odd_modes)
    [ -z "$odd" ] || fail "the package has odd modes: $odd"
    [ "$(rpm -qp --qf '[%{FILEUSERNAME}:%{FILEGROUPNAME}\n]' "$made" 2>/dev/null | sort -u)" = root:root ] ||
        fail "the package has files not owned by root"

    rpmlint_clean "$source" "$made"

    # The same tree as the tarball's, which holds the Debian package's.
    local top
    mkdir "$dest/rpm" "$dest/tgz"
    # Through a file: cpio stops reading at the archive's trailer, and rpm
    # 4.20's rpm2cpio, still writing, would die of SIGPIPE now and then.
    rpm2cpio "$made" >"$dest/rpm.cpio"
    (cd "$dest/rpm" && cpio -idm --quiet <"$dest/rpm.cpio")
    rm "$dest/rpm.cpio"
    # but for the licences, which have their own folder on RPM's side, and the
    # changelog, which RPM systems keep uncompressed.
    tar -xzf "$build"/greet-*.tar.gz -C "$dest/tgz"
    top=$(ls "$dest/tgz")
    mv "$dest/rpm/usr/share/licenses/greet/copyright" "$dest/rpm/usr/share/doc/greet/copyright"
    mv "$dest/rpm/usr/share/licenses/greet/LICENSE" "$dest/rpm/LICENSE"
    rmdir "$dest/rpm/usr/share/licenses/greet" "$dest/rpm/usr/share/licenses"
    gzip -9n "$dest/rpm/usr/share/doc/greet/changelog"
    rm "$dest/tgz/$top/README.md"
    diff -r "$dest/rpm" "$dest/tgz/$top" >/dev/null ||
        fail "the RPM's tree is not the tarball's: $(diff -r "$dest/rpm" "$dest/tgz/$top")"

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
    echo "$(basename "$made"): fields, licence ($licence) and LICENSE, greet's changelog, rpmlint clean, the tarball's tree," \
        "installs into an empty root, greets, and uninstalls; rpm's database the scratch folder's"
}

rpm_package "$1"
