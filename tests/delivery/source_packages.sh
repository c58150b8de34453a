#!/usr/bin/env bash
# The source packages, built as a distribution builds them, against the
# build folder's own packages:
#   source_packages.sh [--debian] [--nocheck] [--rpm] [--publisher FILE] BUILD_DIR
#                                                           (exit status 77: skipped)
#
# Both are made as the release makes them (release/source_packages.cmake)
# from the source archive of the checkout's commit; lintian --pedantic on the
# .dsc has no error, no warning and no unused override.
#   --publisher  made again with FILE as the archive's packaging/publisher
#              (greet.spec's URL and Source0 its home page and source): with
#              the tree's placeholders the source package overrides lintian's
#              tags for the missing home page, watch file and upstream
#              metadata, with FILE's it has Homepage, debian/watch and
#              debian/upstream/metadata and none of those overrides; for
#              both, lintian on the .dsc and rpmlint on the source RPM are
#              clean, rpmlint without the no-url-tag filter where the recipe
#              has a URL.
#   --debian   sbuild --chroot-mode=unshare builds the .dsc, the suite run, in
#              a buildd root of this machine's Debian release that mmdebstrap
#              makes with the build dependencies in it, kept under
#              ~/.cache/greet/sbuild, and with no network at all; lintian
#              --pedantic on the .changes has no error and no warning; its
#              greet and greet-dbgsym hold the files of the release's
#              (release/binary_packages.cmake), greet's and its debug file's
#              bytes included. --nocheck builds it again
#              with the nocheck profile. For a cross build folder (arm64's,
#              say), sbuild --host builds it as a cross build, with the
#              cross and nocheck profiles, in a root that has the
#              architecture's cross toolchain.
#   --rpm      the source RPM holds the source archive and its
#              packaging/greet.spec, 0644, naming no folder of the machine
#              that made it; rpmbuild -ts of the archive makes the same files
#              and rpmbuild -ta (packaging/rpm-macros for the Fedora macros,
#              --nodeps) builds it, the unit tests in %check: its RPM holds
#              the files of the release's, rpmbuild --rebuild of the source
#              RPM, and its greet's debug file is in greet-debuginfo.
# sbuild's unshare mode needs a user with subordinate ids: as root, the
# Debian build runs as SBUILD_USER.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../../tools/debian-releases.sh"
source "$(dirname "$0")/../../tools/apt-sources.sh"

usage="usage: source_packages.sh [--debian] [--nocheck] [--rpm] [--publisher FILE] BUILD_DIR"
debian=no nocheck=no rpm=no publisher=
while [ $# -gt 0 ]; do
    case $1 in
        --help) echo "$usage" && exit 0 ;;
        --debian) debian=yes ;;
        --nocheck) nocheck=yes ;;
        --rpm) rpm=yes ;;
        --publisher) [ $# -gt 2 ] && [ -f "$2" ] || { echo "source_packages.sh: no publisher file ${2:-}; $usage" >&2 && exit 2; }
            publisher=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") && shift ;;
        -*) echo "source_packages.sh: no option $1; $usage" >&2 && exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -eq 1 ] || { echo "$usage" >&2 && exit 2; }
build=$(cd "$1" && pwd)
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
# The Debian package's revision, its own changelog's newest, as the build read it.
revision=$(cache_value "$build" GREET_DEBIAN_REVISION)
native=$(dpkg --print-architecture 2>/dev/null) || skip "the source packages are Debian's and this machine's: they need dpkg"
# The build folder's architecture, which the packages are for.
arch=$(cache_value "$build" GREET_ARCH)

# The commit's source archive, as the release makes it, then its source
# packages: source_packages [ARCHIVE OUT]: the commit's archive is
# $dest/greet-VERSION.tar.gz, its packages in $dest/sources; or ARCHIVE's, in OUT.
source_packages() {
    local archive=${1:-$dest/greet-$version.tar.gz} out=${2:-$dest/sources} top
    top=$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) ||
        skip "the source packages are made of a commit: $source_dir is no git checkout"
    mkdir "$out"
    chmod 0755 "$dest" "$out"
    if [ $# -eq 0 ]; then
        [ -z "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ] ||
            echo "source_packages.sh: uncommitted changes are in no source package" >&2
        git -C "$top" -c tar.umask=0022 archive --format=tar --prefix="greet-$version/" HEAD |
            gzip -n -9 >"$archive"
    fi
    local namespace=(--mount)
    [ "$(id -u)" -eq 0 ] || namespace=(--map-root-user --mount)
    unshare "${namespace[@]}" true 2>/dev/null ||
        skip "the source RPM is made in a mount namespace of its own, which unshare ${namespace[*]} cannot make here"
    quiet cmake -DARCHIVE="$archive" -DOUTPUT="$out" -P "$source_dir/release/source_packages.cmake"
    cmp -s "$archive" "$out/greet_$version.orig.tar.gz" || fail "the orig tarball is not the source archive"
    if command -v lintian >/dev/null; then
        local report
        report=$(lintian_report "$out/greet_$version-$revision.dsc")
        [ -z "$report" ] || fail "lintian on the source package: $report"
    fi
}

# lintian --pedantic's errors, warnings and pedantic tags, and any override
# that matches nothing (unused-override, an information tag, and
# mismatched-override), but for the static executable's pair below; and
# debian-watch-file-is-missing, an information tag too, which the source
# package overrides, saying why, where it has no watch file. A tag the check
# leaves out is one an override cannot name on every release's lintian,
# where it would be unused or unknown:
#   Debian 14's lintian calls control's Priority: optional and
# Rules-Requires-Root: no redundant, dpkg taking both as the default from
# 1.22.13 on; Debian 12's dpkg (1.21) does not, and would build as root and
# give the package no priority. It also calls compat 13 old: compat 14 is
# stable from debhelper 14 on, which Debian 12 (13.11) and 13 (13.24) lack,
# and the one source package builds on each of Debian 12, 13 and 14.
#   Standards-Version is the newest that the newest stable release's lintian
# knows, and the architectures are dpkg's. A lintian older than that
# release's knows neither yet: on such a release (Debian 12) the check leaves
# out its newer-standards-version and unknown-architecture.
# lintian stops at a tag it does not know, so only those it knows are named.
lintian_report() {
    local leave_out="redundant-priority-optional-field redundant-rules-requires-root-no-field
        package-uses-old-debhelper-compat-version" host newest known suppress output status=0
    host=$(debian_host_release)
    newest=$(debian_build_release $(debian_releases))
    [ -z "$host" ] || [ -z "$newest" ] || [ "$host" -ge "$newest" ] ||
        leave_out+=" newer-standards-version unknown-architecture"
    known=$(lintian-explain-tags --list-tags)
    suppress=$(for tag in $leave_out; do grep -x -- "$tag" <<<"$known" || true; done | paste -sd, -)
    output=$(lintian --pedantic --display-info ${suppress:+--suppress-tags "$suppress"} "$@" 2>&1) || status=$?
    # 1: a tag at the level lintian fails on, which the lines below name.
    [ $status -le 1 ] || fail "lintian could not check $*: $output"
    # The static executable's overrides (packaging/lintian-overrides.in): one
    # of the two is for another release's lintian, never both.
    local static='unused-override (statically-linked-binary|shared-library-lacks-prerequisites) '
    [ "$(grep -cE "$static" <<<"$output")" -gt 1 ] || output=$(grep -vE "$static" <<<"$output")
    grep -E '^[EWP]: |^[IWN]: .* (unused-override|mismatched-override) |^I: .* debian-watch-file-is-missing' <<<"$output" || true
}

# The source packages with the tree's publisher and with --publisher's FILE
# in the archive. Each row: the publisher; the overrides of the source
# package for what it lacks; debian/watch's folder, whose file name pattern
# must find the release's archive and its version, and the upstream
# metadata's Repository ("-": no such file); the source RPM's URL ("(none)",
# as rpm says, for none). The tree's
# packaging/publisher has placeholders only: no home page, no repository,
# and a source archive on example.org, where uscan would find nothing.
publisher_check() {
    local home source vcs
    home=$(publisher_field 'home page' "$publisher") source=$(publisher_field source "$publisher")
    vcs=$(publisher_field vcs "$publisher")
    [ "$home" != - ] && [ "$vcs" != - ] && [[ ${source##*/} == *VERSION* ]] ||
        fail "$publisher names no home page, vcs or source URL with VERSION in its file name"
    local placeholders="no-homepage-field debian-watch-file-is-missing upstream-metadata-file-is-missing"
    local rows=("the tree's packaging/publisher|$placeholders|-|-|(none)" "$publisher||${source%/*}/|$vcs|$home")
    local row name overrides folder repository url out archive made tag pattern
    for row in "${rows[@]}"; do
        IFS='|' read -r name overrides folder repository url <<<"$row"
        if [ "$name" != "$publisher" ]; then
            out=$dest/sources archive=$dest/greet-$version.tar.gz
        else
            out=$dest/publisher archive=$dest/publisher.tar.gz
            publisher_archive "$name" "$dest/greet-$version.tar.gz" "$archive"
            source_packages "$archive" "$out"
        fi
        local debian=$out.debian
        mkdir "$debian"
        tar -xJf "$out/greet_$version-$revision.debian.tar.xz" -C "$debian" --strip-components=1
        made=
        for tag in $placeholders; do
            ! grep -x "greet source: $tag" "$debian/source/lintian-overrides" >/dev/null || made+=" $tag"
        done
        [ "${made# }" = "$overrides" ] ||
            fail "with $name the source package overrides \"${made# }\", not \"$overrides\""
        if [ "$folder" = - ]; then
            [ ! -e "$debian/watch" ] || fail "with $name there is a debian/watch: $(cat "$debian/watch")"
        else
            [ "$(sed -n 1p "$debian/watch")" = version=4 ] && [ "$(sed -n 2p "$debian/watch" | cut -d' ' -f1)" = "$folder" ] ||
                fail "with $name debian/watch is not version=4 and $folder: $(cat "$debian/watch")"
            pattern=$(sed -n 2p "$debian/watch" | cut -d' ' -f2-)
            # uscan's pattern, Perl's, matches the release's archive and finds its version.
            NAME=${source##*/} NAME=${NAME//VERSION/$version} PATTERN=$pattern VERSION=$version \
                perl -e 'exit !($ENV{NAME} =~ /^$ENV{PATTERN}$/ && $1 eq $ENV{VERSION})' ||
                fail "debian/watch's pattern $pattern does not find version $version in ${source##*/}"
        fi
        [ "$(sed -n 's/^Repository: //p' "$debian/upstream/metadata" 2>/dev/null || echo -)" = "$repository" ] ||
            fail "with $name debian/upstream/metadata's Repository is not $repository"
        [ "$(rpm -qp --qf '%{URL}' "$out/greet-$version-1.src.rpm" 2>/dev/null)" = "$url" ] ||
            fail "with $name the source RPM's URL is not $url"
        rpmlint_clean "$source_dir" "$out/greet-$version-1.src.rpm"
        [ "$url" = "(none)" ] || ! grep no-url-tag "$rpmlint_filters" >/dev/null ||
            fail "rpmlint's filters for a source RPM with a URL have no-url-tag"
        echo "with $name: lintian on the .dsc and rpmlint on the source RPM are clean," \
            "the source package overrides: ${overrides:-none for a field the publisher names}"
    done
}
publisher_field() { sed -n "s/^$1: *//p" "$2"; }

# publisher_archive PUBLISHER ARCHIVE NEW: ARCHIVE with PUBLISHER as its
# packaging/publisher and greet.spec's URL and Source0 PUBLISHER's.
publisher_archive() {
    local tree=$dest/publisher-tree home source
    mkdir "$tree"
    tar -xzf "$2" -C "$tree"
    cp "$1" "$tree/greet-$version/packaging/publisher"
    home=$(publisher_field 'home page' "$1")
    source=$(publisher_field source "$1" | sed 's/VERSION/%{version}/')
    sed -i -e '/^URL:/d' -e "s|^Source0:.*|URL:            $home\nSource0:        $source|" \
        "$tree/greet-$version/packaging/greet.spec"
    tar -C "$tree" -c --sort=name --owner=0 --group=0 --numeric-owner --mode=go-w \
        --mtime=@"$(git -C "$source_dir" log -1 --format=%ct)" "greet-$version" | gzip -n -9 >"$3"
}

# The buildd root, with the build dependencies of packaging/debian/control in
# it and apt's lists kept, so that sbuild installs nothing and fetches nothing.
# Its name holds the list, so a changed list makes another. A cross build's
# has the architecture's toolchain, C library and musl, and no test's
# packages.
buildd_root() {
    local codename=$1 cache=$2 packages sum architectures=$native option mirror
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
    # fakeroot for dpkg-buildpackage; apt-utils for autopkgtest's archive of the built packages.
    packages=$(printf '%s\nfakeroot\napt-utils\n' "$packages" | tr ' ' '\n' | sort -u | paste -sd, -)
    sum=$(printf '%s' "$packages" | sha256sum | cut -c1-12)
    root=$cache/$codename-$arch-$sum.tar
    [ -f "$root" ] && return
    echo "source_packages.sh: making $root (mmdebstrap --variant=buildd $codename, $packages)"
    $as_user mkdir -p "$cache"
    mkdir "$dest/mmdebstrap"
    [ -z "$as_user" ] || chown "$user" "$dest/mmdebstrap"
    $as_user rm -f "$cache/$codename-$arch-"*.tar
    # The archive this machine's apt uses, or GREET_MIRROR.
    mirror=$(apt_mirror "$codename" 2>&1) || fail "$mirror"
    # A testing release's Release file may have expired: the table's apt option.
    option=$(debian_field "$(debian_host_release)" apt-option 2>/dev/null || true)
    quiet $as_user env TMPDIR="$dest/mmdebstrap" mmdebstrap --quiet --variant=buildd --skip=cleanup/apt/lists \
        ${option:+"--aptopt=$option"} \
        --architectures="$architectures" --include="$packages" \
        "$codename" "$root.new.tar" "deb $mirror $codename main"
    $as_user mv "$root.new.tar" "$root"
}

# The files and control files of two Debian packages, unpacked, compared
# whole, the Debian changelog and its lintian override included. Fails,
# showing how, where they differ.
same_files() {
    local made=$1 release=$2 name=$3
    mkdir "$dest/$name.sbuild" "$dest/$name.release"
    dpkg-deb -R "$made" "$dest/$name.sbuild"
    dpkg-deb -R "$release" "$dest/$name.release"
    local status=0
    diff -r --no-dereference "$dest/$name.sbuild" "$dest/$name.release" >&2 || status=1
    rm -r "$dest/$name.sbuild" "$dest/$name.release"
    return $status
}

# The source package's debian/copyright is packaging/debian/copyright, and
# the built package's is that file with only the paragraphs of what this
# architecture's link took no code from left out (cmake/linked_libraries.cmake
# compares them).
same_copyright() {
    local out=$1 deb=$2 status=0
    tar -xJf "$out/greet_${version}-${revision}.debian.tar.xz" -C "$out" debian/copyright
    cmp -s "$out/debian/copyright" "$source_dir/packaging/debian/copyright" ||
        fail "the source package's debian/copyright is not packaging/debian/copyright"
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/greet/copyright >"$out/copyright"
    cmake -DSOURCE="$out/debian/copyright" -DSHIPPED="$out/copyright" \
        -P "$source_dir/cmake/linked_libraries.cmake" >"$out/copyright.log" 2>&1 || status=$?
    [ $status -eq 0 ] || fail "the built package's copyright is not debian/copyright less some paragraphs: $(cat "$out/copyright.log")"
}

sbuild_check() {
    local codename user home cache profile
    for tool in sbuild mmdebstrap lintian dpkg-source newuidmap blhc autopkgtest; do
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

    # The release's own, built from the same source package (release/binary_packages.cmake).
    packages "$build"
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
            "${options[@]}" "greet_$version-$revision.dsc" >"$log" 2>&1); then
            grep -E 'FAIL|Failed|rror' "$out/greet_${version}-${revision}_$arch.build" >&2 || cat "$log" >&2
            fail "sbuild of greet_$version-$revision.dsc ($profile) failed"
        fi
        local deb=$out/greet_${version}-${revision}_$arch.deb dbgsym=$out/greet-dbgsym_${version}-${revision}_$arch.deb
        [ -f "$deb" ] && [ -f "$dbgsym" ] || fail "sbuild made no $(basename "$deb") and $(basename "$dbgsym")"
        if [ $profile = check ]; then
            grep -Eq '^[0-9]+% tests passed' "$out"/greet_*_"$arch".build ||
                fail "sbuild ($profile) ran no test suite"
        else
            ! grep -Eq '^[0-9]+% tests passed' "$out"/greet_*_"$arch".build ||
                fail "sbuild ($profile) ran the test suite"
        fi
        local report
        report=$(lintian_report "$out/greet_${version}-${revision}_$arch.changes")
        [ -z "$report" ] || fail "lintian on the .changes ($profile): $report"
        # Every compile and link of the build with Debian's flags (--debian:
        # Debian's compiler makes position-independent code itself).
        report=$(blhc --debian --arch="$arch" "$out/greet_${version}-${revision}_$arch.build" 2>&1) ||
            fail "blhc on the build log ($profile): $report"
        same_copyright "$out" "$deb"
        # What the release builds, which delivery.package checks, and what
        # sbuild builds are one. The release builds each architecture on a
        # stable release. Testing's debhelper and binutils move ahead of it,
        # and may strip or link greet otherwise there: a difference is said,
        # not failed.
        local differ= held="greet and greet-dbgsym are the release's, control and files"
        same_files "$deb" "$packages/greet_${version}-${revision}_$arch.deb" deb || differ=$(basename "$deb")
        same_files "$dbgsym" "$packages/greet-dbgsym_${version}-${revision}_$arch.ddeb" dbgsym || differ="${differ:+$differ and }$(basename "$dbgsym")"
        if [ -n "$differ" ]; then
            [ "$(debian_field "$(debian_host_release)" status)" = testing ] ||
                fail "$differ and the release's hold different files"
            held="on Debian $(debian_host_release), testing, $differ and the release's hold different files (above)"
        fi
        echo "sbuild ($profile, no network) built greet_$version-$revision.dsc: lintian and blhc clean, $held"
        # The package's autopkgtest on the package, in the buildd root unpacked
        # afresh, in a user namespace with no network.
        if [ "$arch" = "$native" ] && [ $profile = check ]; then
            # The log is the user's: autopkgtest writes to /dev/stderr again.
            mkdir "$out/autopkgtest" && touch "$out/autopkgtest.log"
            [ "$(id -u)" -ne 0 ] || chown "$user" "$out/autopkgtest" "$out/autopkgtest.log"
            if ! (cd "$out" && $no_network $as_user env TMPDIR="$out/tmp" autopkgtest --output-dir="$out/autopkgtest/out" \
                "$deb" "greet_$version-$revision.dsc" -- unshare --tarball="$root" --prefix="$out/autopkgtest/root." \
                >"$out/autopkgtest.log" 2>&1); then
                cat "$out/autopkgtest.log" >&2
                fail "autopkgtest on $(basename "$deb") failed"
            fi
            grep -Eq '^greet +PASS' "$out/autopkgtest/out/summary" ||
                fail "autopkgtest ran no greet test: $(cat "$out/autopkgtest/out/summary")"
            echo "autopkgtest (unshare, no network) on $(basename "$deb"): $(cat "$out/autopkgtest/out/summary")"
        fi
    done
}

rpm_check() {
    local tool
    [ "$arch" = "$native" ] || skip "the source RPM is rebuilt for this machine's architecture, not $arch"
    for tool in rpmbuild rpm2cpio cpio rpmlint find-debuginfo eu-strip readelf; do
        command -v $tool >/dev/null || skip "the source RPM check needs $tool"
    done
    local rpmarch triplet archive=$dest/greet-$version.tar.gz srpm=$dest/sources/greet-$version-1.src.rpm
    rpmarch=$(arch_field "$native" rpm)
    triplet=$(arch_field "$native" "musl triplet")
    [ "$(rpm -qp --qf '%{NAME}-%{VERSION}-%{RELEASE} %{SOURCERPM}' "$srpm" 2>/dev/null)" = "greet-$version-1 (none)" ] ||
        fail "$(basename "$srpm") is not greet's source RPM"
    # Both files as any umask would have them, and no folder of the machine
    # that made it in the header's recipe.
    [ "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$srpm" 2>/dev/null | sort | paste -sd' ')" = \
        "-rw-r--r-- greet-$version.tar.gz -rw-r--r-- greet.spec" ] ||
        fail "$(basename "$srpm") holds $(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$srpm")"
    ! rpm -qp --qf '%{SPEC}' "$srpm" 2>/dev/null | grep -F -e "$dest" -e "${TMPDIR:-/tmp}/tmp." >&2 ||
        fail "the source RPM's recipe names the folder it was made in"
    mkdir "$dest/srpm"
    rpm2cpio "$srpm" | (cd "$dest/srpm" && cpio -idm --quiet)
    cmp -s "$dest/srpm/greet-$version.tar.gz" "$archive" || fail "the source RPM's archive is not the source archive"
    tar -xzf "$archive" -C "$dest/srpm" "greet-$version/packaging/greet.spec"
    cmp -s "$dest/srpm/greet.spec" "$dest/srpm/greet-$version/packaging/greet.spec" ||
        fail "the source RPM's recipe is not the source archive's packaging/greet.spec"

    # The recipe says what the tree says.
    local recipe=$dest/srpm/greet.spec summary
    summary=$(sed -n 's/.*DESCRIPTION "\([^"]*\)".*/\1/p' "$source_dir/CMakeLists.txt")
    [ "$(rpm -qp --qf '%{VERSION}|%{SUMMARY}' "$srpm" 2>/dev/null)" = "$version|${summary^}" ] ||
        fail "the recipe's Version and Summary are not $version and project()'s \"${summary^}\""
    [ "$(rpm -qp --qf '%{DESCRIPTION}' "$srpm" 2>/dev/null)" = "$(cat "$source_dir/packaging/description")" ] ||
        fail "the recipe's description is not packaging/description"
    [ "$(sed -n 's/^ExclusiveArch: *//p' "$recipe")" = "$(for a in $(arch_names); do arch_field "$a" rpm; done | awk '!seen[$0]++' | paste -sd' ')" ] ||
        fail "ExclusiveArch is not the architecture table's rpm column"
    ! grep -Eq '^(Group|Vendor|Packager|BuildRoot):' "$recipe" || fail "the recipe has obsolete tags"
    ! grep -Eq '^%(undefine _auto_set_build_flags|global debug_package)' "$recipe" ||
        fail "the recipe turns off the distribution's flags or its debuginfo"

    # The source archive as Fedora's and openSUSE's packagers take it:
    # rpmbuild -ts makes the same source RPM's files, rpmbuild -ta the
    # packages, its %check the unit tests alone, musl where Debian has it.
    local top=$dest/rpmbuild options=(--nodeps --load "$source_dir/packaging/rpm-macros"
        --define "musl_include /usr/include/$triplet" --define "musl_lib /usr/lib/$triplet")
    quiet rpmbuild -ts --define "_topdir $top" "$archive"
    mkdir "$dest/ts"
    rpm2cpio "$top/SRPMS/greet-$version-1.src.rpm" | (cd "$dest/ts" && cpio -idm --quiet)
    for made in greet.spec "greet-$version.tar.gz"; do
        cmp -s "$dest/ts/$made" "$dest/srpm/$made" || fail "rpmbuild -ts holds another $made than the release's source RPM"
    done
    rm -r "$top"
    if ! rpmbuild -ta "${options[@]}" --define "_topdir $top" "$archive" >"$dest/ta.log" 2>&1; then
        tail -n 30 "$dest/ta.log" >&2
        fail "rpmbuild -ta $(basename "$archive") failed"
    fi
    grep -Eq '^100% tests passed' "$dest/ta.log" || fail "rpmbuild -ta ran no unit test in %check"
    [ "$(sed -n '/^Label Time Summary:/,/^$/p' "$dest/ta.log" | sed -n 's/^\([a-z]*\) *=.*/\1/p')" = unit ] ||
        fail "the %check of rpmbuild -ta ran more than the unit label: $(sed -n '/^Label Time Summary:/,/^$/p' "$dest/ta.log")"

    local made=$top/RPMS/$rpmarch/greet-$version-1.$rpmarch.rpm
    local debuginfo=$top/RPMS/$rpmarch/greet-debuginfo-$version-1.$rpmarch.rpm
    [ -f "$made" ] && [ -f "$debuginfo" ] || fail "rpmbuild -ta made no $(basename "$made") and $(basename "$debuginfo")"
    [ "$(rpm -qp --qf '%{SOURCERPM}' "$made" 2>/dev/null)" = "$(basename "$srpm")" ] ||
        fail "$(basename "$made") names another source RPM"
    rpmlint_clean "$source_dir" "$srpm"

    # The files of the release's RPM, rpmbuild --rebuild of the source RPM
    # (release/binary_packages.cmake), by name and mode, byte for byte, which
    # delivery.rpm checks whole; greet's symbols in the debuginfo package
    # under its build ID.
    packages "$build"
    local release=$packages/$(basename "$made") rpm name
    for rpm in recipe:"$made" release:"$release" debuginfo:"$debuginfo"; do
        name=${rpm%%:*}
        mkdir "$dest/$name.tree"
        rpm2cpio "${rpm#*:}" | (cd "$dest/$name.tree" && cpio -idm --quiet)
    done
    [ "$(cd "$dest/recipe.tree" && find . -printf '%M %p\n' | sort)" = "$(cd "$dest/release.tree" && find . -printf '%M %p\n' | sort)" ] ||
        fail "rpmbuild -ta's RPM and the release's hold different files: $(diff <(cd "$dest/recipe.tree" && find . -printf '%M %p\n' | sort) \
            <(cd "$dest/release.tree" && find . -printf '%M %p\n' | sort))"
    diff -r --no-dereference "$dest/recipe.tree" "$dest/release.tree" >&2 || fail "rpmbuild -ta's RPM holds other bytes than the release's"
    # Whole sections lists, read before grep: grep -q would leave readelf a
    # closed pipe.
    local id debug sections
    id=$(readelf -n "$dest/recipe.tree/usr/bin/greet" | sed -n 's/.*Build ID: *//p')
    debug=$dest/debuginfo.tree/usr/lib/debug/usr/bin/greet-$version-1.$rpmarch.debug
    sections=$(readelf -S "$debug" 2>/dev/null || true)
    grep -q '\.debug_info' <<<"$sections" || fail "greet-debuginfo has no debug file for greet"
    [ -n "$id" ] && [ "$(readelf -n "$debug" | sed -n 's/.*Build ID: *//p')" = "$id" ] ||
        fail "greet-debuginfo's debug file is not for the recipe's greet (build ID $id)"
    echo "rpmbuild -ts and -ta $(basename "$archive"): the release's source RPM, unit tests in %check, the release's RPM's files," \
        "greet's debug file in greet-debuginfo; the source RPM rpmlint clean"
}

if [ -n "$publisher" ]; then
    for tool in lintian rpmbuild rpmlint dpkg-source unshare; do
        command -v $tool >/dev/null || skip "the publisher check needs $tool"
    done
fi
source_packages
[ -z "$publisher" ] || publisher_check
[ $debian = no ] || sbuild_check
[ $rpm = no ] || rpm_check
