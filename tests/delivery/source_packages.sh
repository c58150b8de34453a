#!/usr/bin/env bash
# The source packages, built as a distribution builds them, against the
# build folder's own packages:
#   source_packages.sh [--debian] [--nocheck] [--rpm] BUILD_DIR    (exit status 77: skipped)
#
# Both are made as the release makes them (release/source_packages.cmake)
# from the source archive of the checkout's commit.
#   --debian   sbuild --chroot-mode=unshare builds the .dsc, the suite run, in
#              a buildd root of this machine's Debian release that mmdebstrap
#              makes with the build dependencies in it, kept under
#              ~/.cache/greet/sbuild, and with no network at all; lintian
#              --pedantic on the .changes has no error and no warning; its
#              greet and greet-dbgsym hold the files of CPack's, greet's and
#              its debug file's bytes included. --nocheck builds it again
#              with the nocheck profile. For a cross build folder (arm64's,
#              say), sbuild --host builds it as a cross build, with the
#              cross and nocheck profiles, in a root that has the
#              architecture's cross toolchain.
#   --rpm      rpmbuild --rebuild of the source RPM (packaging/rpm-macros for
#              the Fedora macros the recipe uses, --nodeps): its RPM holds the
#              files of CPack's, greet byte for byte, requires nothing,
#              names the source RPM, installs into an empty root and greets.
# sbuild's unshare mode needs a user with subordinate ids: as root, the
# Debian build runs as SBUILD_USER.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../../tools/debian-releases.sh"

debian=no nocheck=no rpm=no
while [ $# -gt 1 ]; do
    case $1 in
        --debian) debian=yes ;;
        --nocheck) nocheck=yes ;;
        --rpm) rpm=yes ;;
        *) fail "unknown option $1" ;;
    esac
    shift
done
build=$(cd "$1" && pwd)
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
native=$(dpkg --print-architecture)
# The build folder's architecture, which the packages are for.
arch=$(cache_value "$build" GREET_ARCH)

# The commit's source archive, as the release makes it, then its source packages.
source_packages() {
    local top
    top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) ||
        skip "the source packages are made of a commit: $source_dir is no git checkout"
    [ -z "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ] ||
        echo "source_packages.sh: uncommitted changes are in no source package" >&2
    mkdir "$dest/sources"
    chmod 0755 "$dest" "$dest/sources"
    git -C "$top" -c tar.umask=0022 archive --format=tar --prefix="greet-$version/" HEAD |
        gzip -n -9 >"$dest/greet-$version.tar.gz"
    quiet cmake -DARCHIVE="$dest/greet-$version.tar.gz" -DOUTPUT="$dest/sources" \
        -P "$source_dir/release/source_packages.cmake"
    cmp -s "$dest/greet-$version.tar.gz" "$dest/sources/greet_$version.orig.tar.gz" ||
        fail "the orig tarball is not the source archive"
    if command -v lintian >/dev/null; then
        # Debian 14's lintian calls control's Priority: optional and
        # Rules-Requires-Root: no redundant, dpkg taking both as the default
        # from 1.22.13 on; Debian 12's dpkg (1.21) does not, and would build
        # as root and give the package no priority. An override naming the
        # two would be an error (alien-tag) for the lintian of Debian 12 and
        # 13, which do not know them.
        local report
        report=$(lintian --pedantic --suppress-tags redundant-priority-optional-field,redundant-rules-requires-root-no-field \
            "$dest/sources/greet_$version-1.dsc" 2>&1 | grep -E '^[EWP]: ' || true)
        [ -z "$report" ] || fail "lintian on the source package: $report"
    fi
}

# The buildd root, with the build dependencies of packaging/debian/control in
# it and apt's lists kept, so that sbuild installs nothing and fetches nothing.
# Its name holds the list, so a changed list makes another. A cross build's
# has the architecture's toolchain, C library and musl, and no test's
# packages.
buildd_root() {
    local codename=$1 cache=$2 packages sum architectures=$native option
    packages=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$source_dir/packaging/debian/control.in" |
        sed -e 's/^Build-Depends://' -e '/^[A-Z]/d' | tr ',' '\n' |
        { if [ "$arch" = "$native" ]; then cat; else grep -v '<!nocheck>'; fi; } |
        sed -e 's/[(<].*//' -e 's/^ *//' -e 's/ *$//' -e 's/^debhelper-compat$/debhelper/' | sed '/^$/d')
    if [ "$arch" != "$native" ]; then
        # sbuild adds these for a cross build (from Debian 13 on apt-utils
        # too, for its cross resolver); Multi-Arch: same ones are the architecture's.
        packages=$(sed "s/^musl-dev$/musl-dev:$arch/" <<<"$packages")
        packages+=$'\n'"crossbuild-essential-$arch libc6-dev:$arch libstdc++-$(g++ -dumpversion | cut -d. -f1)-dev:$arch apt-utils"
        architectures=$native,$arch
    fi
    packages=$(printf '%s\nfakeroot\n' "$packages" | tr ' ' '\n' | sort -u | paste -sd, -)
    sum=$(printf '%s' "$packages" | sha256sum | cut -c1-12)
    root=$cache/$codename-$arch-$sum.tar
    [ -f "$root" ] && return
    echo "source_packages.sh: making $root (mmdebstrap --variant=buildd $codename, $packages)"
    $as_user mkdir -p "$cache"
    mkdir "$dest/mmdebstrap"
    [ -z "$as_user" ] || chown "$user" "$dest/mmdebstrap"
    $as_user rm -f "$cache/$codename-$arch-"*.tar
    # A testing release's Release file may have expired: the table's apt option.
    option=$(debian_field "$(debian_host_release)" apt-option 2>/dev/null || true)
    quiet $as_user env TMPDIR="$dest/mmdebstrap" mmdebstrap --quiet --variant=buildd --skip=cleanup/apt/lists \
        ${option:+"--aptopt=$option"} \
        --architectures="$architectures" --include="$packages" \
        "$codename" "$root.new.tar" "deb http://deb.debian.org/debian $codename main"
    $as_user mv "$root.new.tar" "$root"
}

# The files of two Debian packages, unpacked, compared whole; the source
# package's greet also has the Debian changelog.
same_files() {
    local made=$1 cpack=$2 name=$3
    mkdir "$dest/$name.sbuild" "$dest/$name.cpack"
    dpkg-deb -x "$made" "$dest/$name.sbuild"
    dpkg-deb -x "$cpack" "$dest/$name.cpack"
    rm -f "$dest/$name.sbuild/usr/share/doc/greet/changelog.Debian.gz"
    diff -r --no-dereference "$dest/$name.sbuild" "$dest/$name.cpack" >&2 ||
        fail "$(basename "$made") and $(basename "$cpack") hold different files"
    rm -r "$dest/$name.sbuild" "$dest/$name.cpack"
}

sbuild_check() {
    local codename user home cache profile
    for tool in sbuild mmdebstrap lintian dpkg-source newuidmap; do
        command -v $tool >/dev/null || skip "the Debian source package check needs $tool"
    done
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    as_user= no_network=
    user=$(id -un)
    if [ "$(id -u)" -eq 0 ]; then
        [ -n "${SBUILD_USER:-}" ] ||
            skip "sbuild's unshare mode runs as a user with subordinate ids: set SBUILD_USER"
        user=$SBUILD_USER
        as_user="runuser -u $user --"
        no_network="unshare --net"
    fi
    grep -q "^$user:" /etc/subuid || skip "$user has no subordinate ids in /etc/subuid for sbuild's unshare mode"
    home=$(getent passwd "$user" | cut -d: -f6)
    cache=${XDG_CACHE_HOME:-$home/.cache}/greet/sbuild
    buildd_root "$codename" "$cache"
    # The .changes names the suite the changelog's entry is for, built in this release's root.
    suite=$(sed -n '1s/^[^ ]* ([^)]*) \([^;]*\);.*/\1/p' "$source_dir/changelog")

    (cd "$build" && rm -f greet_*.deb greet-*.ddeb && quiet cpack -G DEB)
    local profiles=(check)
    [ $nocheck = no ] || profiles+=(nocheck)
    [ "$arch" = "$native" ] || profiles=(cross)
    for profile in "${profiles[@]}"; do
        local out=$dest/sbuild-$profile log options=()
        mkdir "$out" "$out/tmp"
        cp "$dest/sources/greet_$version"[.-]* "$out/"
        [ "$(id -u)" -ne 0 ] || chown -R "$user" "$out"
        local build_options=${DEB_BUILD_OPTIONS:-}
        case $profile in
            nocheck) options=(--profiles=nocheck) && build_options="$build_options nocheck" ;;
            cross) options=(--host="$arch" --profiles=cross,nocheck) && build_options="$build_options nocheck" ;;
        esac
        # No network: for root, a namespace with none around all of sbuild;
        # the build itself has none either way (sbuild's unshare mode).
        log=$out/sbuild.log
        if ! (cd "$out" && $no_network $as_user env DEB_BUILD_OPTIONS="$build_options" TMPDIR="$out/tmp" \
            sbuild --chroot-mode=unshare --chroot="$root" --dist="$suite" --no-apt-update --no-apt-upgrade \
            --no-apt-distupgrade --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
            "${options[@]}" "greet_$version-1.dsc" >"$log" 2>&1); then
            grep -E 'FAIL|Failed|rror' "$out/greet_${version}-1_$arch.build" >&2 || cat "$log" >&2
            fail "sbuild of greet_$version-1.dsc ($profile) failed"
        fi
        local deb=$out/greet_${version}-1_$arch.deb dbgsym=$out/greet-dbgsym_${version}-1_$arch.deb
        [ -f "$deb" ] && [ -f "$dbgsym" ] || fail "sbuild made no $(basename "$deb") and $(basename "$dbgsym")"
        if [ $profile = check ]; then
            grep -Eq '^[0-9]+% tests passed' "$out"/greet_*_"$arch".build ||
                fail "sbuild ($profile) ran no test suite"
        else
            ! grep -Eq '^[0-9]+% tests passed' "$out"/greet_*_"$arch".build ||
                fail "sbuild ($profile) ran the test suite"
        fi
        local report
        report=$(lintian --pedantic "$out/greet_${version}-1_$arch.changes" 2>&1 |
            grep -E '^[EW]: ' || true)
        [ -z "$report" ] || fail "lintian on the .changes ($profile): $report"
        # dpkg-gencontrol's Installed-Size is the rule the CPack packages follow.
        for made in "$deb" "$dbgsym"; do
            [ "$(dpkg-deb --field "$made" Installed-Size)" = "$(installed_size "$made")" ] ||
                fail "$(basename "$made"): Installed-Size is not by the rule the package check applies"
        done
        [ "$(dpkg-deb --field "$dbgsym" Source)" = greet ] || fail "greet-dbgsym names no source"
        [[ "$(dpkg-deb --field "$deb" Built-Using Static-Built-Using)" == *"musl (= "* ]] ||
            fail "neither Built-Using nor Static-Built-Using names musl"
        same_files "$deb" "$build/greet_${version}_$arch.deb" deb
        same_files "$dbgsym" "$build/greet-dbgsym_${version}_$arch.ddeb" dbgsym
        echo "sbuild ($profile, no network) built greet_$version-1.dsc: lintian clean, greet and greet-dbgsym hold the release's files"
    done
}

rpm_check() {
    local tool
    [ "$arch" = "$native" ] || skip "the source RPM is rebuilt for this machine's architecture, not $arch"
    for tool in rpmbuild rpm2cpio cpio; do
        command -v $tool >/dev/null || skip "the source RPM check needs $tool"
    done
    local rpmarch triplet srpm=$dest/sources/greet-$version-1.src.rpm
    rpmarch=$(arch_field "$native" rpm)
    triplet=$(arch_field "$native" "musl triplet")
    [ "$(rpm -qp --qf '%{NAME}-%{VERSION}-%{RELEASE} %{SOURCERPM} %{GROUP}|%{VENDOR}|%{PACKAGER}' "$srpm" 2>/dev/null)" = \
        "greet-$version-1 (none) Unspecified|(none)|(none)" ] || fail "$(basename "$srpm") is not greet's source RPM"
    [ "$(rpm -qpl "$srpm" 2>/dev/null | sort | paste -sd' ')" = "greet-$version.tar.gz greet.spec" ] ||
        fail "$(basename "$srpm") holds $(rpm -qpl "$srpm")"
    rpm2cpio "$srpm" >"$dest/srpm.cpio"
    (mkdir "$dest/srpm" && cd "$dest/srpm" && cpio -idm --quiet <"$dest/srpm.cpio")
    cmp -s "$dest/srpm/greet-$version.tar.gz" "$dest/greet-$version.tar.gz" ||
        fail "the source RPM's archive is not the source archive"
    # ExclusiveArch is the table's rpm column, every row.
    [ "$(sed -n 's/^ExclusiveArch: *//p' "$dest/srpm/greet.spec")" = "$(for a in $(arch_names); do arch_field "$a" rpm; done | paste -sd' ')" ] ||
        fail "ExclusiveArch is not the architecture table's rpm column"
    ! grep -Eq '^(Group|Vendor|Packager):' "$dest/srpm/greet.spec" || fail "the recipe has obsolete tags"

    (cd "$build" && rm -f greet-*.rpm && quiet cpack -G RPM)
    quiet rpmbuild --rebuild --nodeps --without check --load "$source_dir/packaging/rpm-macros" \
        --define "_topdir $dest/rpmbuild" --define "musl_include /usr/include/$triplet" \
        --define "musl_lib /usr/lib/$triplet" "$srpm"
    local made=$dest/rpmbuild/RPMS/$rpmarch/greet-$version-1.$rpmarch.rpm cpack=$build/greet-$version-1.$rpmarch.rpm
    [ -f "$made" ] || fail "rpmbuild --rebuild made no $(basename "$made")"
    [ "$(rpm -qp --qf '%{SOURCERPM}' "$made" 2>/dev/null)" = "$(basename "$srpm")" ] ||
        fail "$(basename "$made") names another source RPM"
    [ -z "$(rpm -qpR "$made" 2>/dev/null | grep -v '^rpmlib(')" ] ||
        fail "the recipe's static greet requires $(rpm -qpR "$made")"
    [ "$(rpm -qpL "$made" 2>/dev/null)" = /usr/share/licenses/greet/copyright ] ||
        fail "the recipe's RPM has no licence in the licences' folder: $(rpm -qpL "$made")"
    local rpm name
    for rpm in recipe:"$made" cpack:"$cpack"; do
        name=${rpm%%:*}
        rpm2cpio "${rpm#*:}" >"$dest/rpm.cpio"
        mkdir "$dest/$name.tree"
        (cd "$dest/$name.tree" && cpio -idm --quiet <"$dest/rpm.cpio")
    done
    diff -r "$dest/recipe.tree" "$dest/cpack.tree" >&2 ||
        fail "the recipe's RPM and CPack's hold different files"
    echo "rpmbuild --rebuild $(basename "$srpm"): the release's files, greet byte for byte, requiring nothing"

    [ "$(id -u)" -eq 0 ] || skip "installing the RPM into an empty root needs root"
    rpm --root "$dest/root" --initdb
    quiet rpm -i --noplugins --root "$dest/root" "$made"
    greets "$dest/root/usr/bin/greet"
    echo "the recipe's RPM installs into an empty root, and greets"
}

source_packages
[ $debian = no ] || sbuild_check
[ $rpm = no ] || rpm_check
