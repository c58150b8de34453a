#!/usr/bin/env bash
# release/repository on the build folder's packages and source packages, with
# a throwaway key in a keyring of the check's own:
#   repository.sh BUILD_DIR                       (exit status 77: skipped)
# The tree it makes: the key in both forms; apt's suite signed, its indexes
# by hash, no Valid-Until, each architecture's packages apart (a second one's
# .deb made of the build's), main and main/debug apart, the sources listed;
# the RPMs signed by the key and repomd.xml signed; dnf's file with both gpg
# checks. Bad input stops it in one line and leaves OUT as it was: no key, a
# folder that is no release, a SHA256SUMS that does not check, two releases
# of one version with different bytes, an OUT it did not make. Two runs at
# once on one OUT take turns, and the tree a killed run left goes.
source "$(dirname "$0")/../delivery/common.sh"

build=$(cd "$1" && pwd)
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
arch=$(cache_value "$build" GREET_ARCH)
command=$source_dir/release/repository
for tool in gpg gpg-agent gpgconf gpgv apt-ftparchive createrepo_c rpmsign rpm dpkg-deb dpkg-source rpmbuild flock git; do
    command -v $tool >/dev/null || skip "the repository command's check needs $tool (tools/setup repository installs it)"
done
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 ||
    skip "the source packages are made of a commit: $source_dir is no git checkout"
trap '[ -z "${GNUPGHOME:-}" ] || gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$dest"' EXIT
# rpm's macros and database, for cpack's rpmbuild and rpm's own checks here.
export HOME=$dest/home GNUPGHOME=$dest/gnupg
mkdir -m 0700 "$HOME" "$GNUPGHOME"

# A release folder: the build's packages and the commit's source packages.
make_release() {
    local dist=$dest/dist
    mkdir "$dist"
    (cd "$build" && quiet cpack -G 'DEB;RPM' -B "$dist")
    rm -rf "$dist/_CPack_Packages"
    # Another architecture's package, as a release of several holds: the
    # build's own, its control file naming another row's architecture.
    other_arch=$(arch_names | grep -vxF "$arch" | head -n 1)
    mkdir "$dest/repack"
    dpkg-deb -R "$dist/greet_${version}_$arch.deb" "$dest/repack"
    sed -i "s/^Architecture: .*/Architecture: $other_arch/" "$dest/repack/DEBIAN/control"
    quiet dpkg-deb --root-owner-group -b "$dest/repack" "$dist/greet_${version}_$other_arch.deb"
    git -C "$source_dir" -c tar.umask=0022 archive --format=tar --prefix="greet-$version/" HEAD |
        gzip -n -9 >"$dist/greet-$version.tar.gz"
    quiet cmake -DARCHIVE="$dist/greet-$version.tar.gz" -DOUTPUT="$dist" -P "$source_dir/release/source_packages.cmake"
    (cd "$dist" && sha256sum -- * >SHA256SUMS)
}

new_key() {
    quiet gpg --batch --pinentry-mode loopback --passphrase '' --quick-generate-key "$1" ed25519 sign never
    gpg --list-keys --with-colons "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

# The tree, as the clients read it.
tree() {
    local out=$1 suite=$1/apt/dists/stable release
    [ -L "$out" ] || fail "OUT is no symbolic link to its tree"
    gpg --batch --show-keys --with-colons "$out/greet.gpg" 2>/dev/null | grep "^fpr:.*:$key:" >/dev/null ||
        fail "greet.gpg is not the key $key"
    [ "$(head -n 1 "$out/greet.asc")" = "-----BEGIN PGP PUBLIC KEY BLOCK-----" ] || fail "greet.asc is no armoured key"
    ! grep -a -- '-----BEGIN' "$out/greet.gpg" >/dev/null || fail "greet.gpg is armoured: apt's Signed-By file is binary"
    # Signed by the key, and only by it: what apt's gpgv does with Signed-By.
    gpgv --keyring "$out/greet.gpg" --output "$dest/Release.signed" "$suite/InRelease" 2>/dev/null ||
        fail "InRelease does not verify against greet.gpg"
    cmp -s "$dest/Release.signed" "$suite/Release" || fail "InRelease signs another text than Release"
    gpgv --keyring "$out/greet.gpg" "$suite/Release.gpg" "$suite/Release" 2>/dev/null || fail "Release.gpg does not verify"
    release=$(cat "$suite/Release")
    ! grep -q '^Valid-Until:' <<<"$release" || fail "Release has a Valid-Until, which the publisher would have to refresh"
    grep -qx 'Acquire-By-Hash: yes' <<<"$release" || fail "Release lacks Acquire-By-Hash: yes"
    grep -qx 'Components: main main/debug' <<<"$release" || fail "Release's components are not main and main/debug"
    grep -qx "Architectures: $(printf '%s\n' "$arch" "$other_arch" | sort | paste -sd' ')" <<<"$release" ||
        fail "Release's architectures are not $arch and $other_arch: $(grep '^Architectures:' <<<"$release")"
    local each
    for each in "$arch" "$other_arch"; do
        [ "$(sed -n 's/^Filename: //p' "$suite/main/binary-$each/Packages")" = "pool/main/g/greet/greet_${version}_$each.deb" ] ||
            fail "binary-$each lists $(sed -n 's/^Filename: //p' "$suite/main/binary-$each/Packages" | paste -sd' ')"
    done
    local index sum size name
    while read -r sum size name; do
        [ "$(sha256sum <"$suite/$name" | cut -d' ' -f1)" = "$sum" ] || fail "$name is not the file Release names"
        index=$suite/$(dirname "$name")/by-hash/SHA256/$sum
        [ -f "$index" ] && cmp -s "$index" "$suite/$name" || fail "$name is not in by-hash/SHA256"
    done < <(sed -n '/^SHA256:$/,/^[A-Z]/s/^ \([0-9a-f]\{64\}\) *\([0-9]*\) \(.*\)$/\1 \2 \3/p' <<<"$release")
    [ "$(sed -n 's/^Package: //p' "$suite/main/binary-$arch/Packages")" = greet ] ||
        fail "main's Packages lists $(sed -n 's/^Package: //p' "$suite/main/binary-$arch/Packages" | paste -sd' ')"
    [ "$(sed -n 's/^Package: //p' "$suite/main/debug/binary-$arch/Packages")" = greet-dbgsym ] ||
        fail "main/debug's Packages lists $(sed -n 's/^Package: //p' "$suite/main/debug/binary-$arch/Packages" | paste -sd' ')"
    xz -dc "$suite/main/binary-$arch/Packages.xz" | cmp -s - "$suite/main/binary-$arch/Packages" ||
        fail "Packages.xz is not Packages"
    # The Sources entry names the source package's files, each of which the pool holds with its sum.
    grep -qx "Package: greet" "$suite/main/source/Sources" || fail "Sources lists no greet"
    while read -r sum size name; do
        [ "$(sha256sum <"$out/apt/pool/main/g/greet/$name" | cut -d' ' -f1)" = "$sum" ] ||
            fail "the pool's $name is not the one Sources names"
    done < <(sed -n '/^Checksums-Sha256:$/,/^[A-Z]/s/^ \([0-9a-f]\{64\}\) \([0-9]*\) \(.*\)$/\1 \2 \3/p' "$suite/main/source/Sources")
    grep -q "greet_$version-1.dsc" "$suite/main/source/Sources" || fail "Sources names no greet_$version-1.dsc"

    # dnf's side: every RPM signed by the key, the metadata signed, both checks on.
    rm -rf "$dest/rpmdb"
    rpm --dbpath "$dest/rpmdb" --initdb
    rpm --dbpath "$dest/rpmdb" --import "$out/greet.asc"
    local rpm count=0
    for rpm in "$out"/rpm/packages/*.rpm; do
        rpm --dbpath "$dest/rpmdb" --checksig "$rpm" 2>&1 | grep ' signatures OK$' >/dev/null ||
            fail "${rpm##*/} is not signed by the key: $(rpm --dbpath "$dest/rpmdb" --checksig "$rpm" 2>&1)"
        count=$((count + 1))
    done
    [ $count -eq 2 ] || fail "the RPM tree holds $count RPMs, not the release's RPM and source RPM"
    gpgv --keyring "$out/greet.gpg" "$out/rpm/repodata/repomd.xml.asc" "$out/rpm/repodata/repomd.xml" 2>/dev/null ||
        fail "repomd.xml.asc does not verify"
    zcat "$out"/rpm/repodata/*-primary.xml.gz | grep "packages/greet-$version-1.$(arch_field "$arch" rpm).rpm" >/dev/null ||
        fail "repodata's primary.xml.gz lists no greet-$version-1.$(arch_field "$arch" rpm).rpm"
    grep -qx gpgcheck=1 "$out/greet.repo" && grep -qx repo_gpgcheck=1 "$out/greet.repo" ||
        fail "greet.repo does not turn both gpg checks on: $(cat "$out/greet.repo")"
    grep -qx "baseurl=https://repository.example/greet/rpm" "$out/greet.repo" ||
        fail "greet.repo does not name the repository's address: $(cat "$out/greet.repo")"
}

# refuses WHAT WORDS ENV... -- ARGS...: the command stops with status 1 and
# one line, containing WORDS, on standard error; OUT stays as it was.
refuses() {
    local what=$1 words=$2 before status=0 envs=()
    shift 2
    while [ "$1" != -- ]; do envs+=("$1") && shift; done
    shift
    before=$(ls -la "$dest/www" 2>/dev/null; readlink "$dest/www/out" 2>/dev/null || true)
    env "${envs[@]}" "$command" "$@" >"$dest/out" 2>"$dest/err" || status=$?
    [ $status -eq 1 ] || fail "$what: status $status, not 1: $(cat "$dest/err")"
    [ "$(wc -l <"$dest/err")" -eq 1 ] && grep -q '^repository stopped: ' "$dest/err" ||
        fail "$what: not one line: $(cat "$dest/err")"
    grep -F -- "$words" "$dest/err" >/dev/null || fail "$what: the line does not say $words: $(cat "$dest/err")"
    [ "$before" = "$(ls -la "$dest/www" 2>/dev/null; readlink "$dest/www/out" 2>/dev/null || true)" ] ||
        fail "$what: OUT's folder changed"
    echo "$what: $(cut -c1-150 "$dest/err")"
}

bad_input() {
    local dist=$dest/dist out=$dest/www/out deb=greet_${version}_$arch.deb
    mkdir "$dest/notrelease" "$dest/changed" "$dest/twin"
    cp "$dist/$deb" "$dest/notrelease/"
    cp "$dist"/* "$dest/changed/"
    printf 'x' >>"$dest/changed/$deb"
    cp "$dist"/* "$dest/twin/"
    printf 'x' >>"$dest/twin/$deb"
    (cd "$dest/twin" && sha256sum -- greet* >SHA256SUMS)
    refuses "no key" "no GREET_SIGNING_KEY" -u GREET_SIGNING_KEY -- "$out" "$dist"
    refuses "a key gpg lacks" "no secret key 0123456789ABCDEF" GREET_SIGNING_KEY=0123456789ABCDEF -- "$out" "$dist"
    refuses "a folder that is no release" "$dest/notrelease is not a release folder" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dist" "$dest/notrelease"
    refuses "a SHA256SUMS that does not check" "$deb: FAILED" GREET_SIGNING_KEY="$key" -- "$out" "$dest/changed"
    refuses "one version with different bytes" "$deb differs between $dist and $dest/twin" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dist" "$dest/twin"
    mkdir "$dest/www/other"
    touch "$dest/www/other/index.html"
    refuses "an OUT it did not make" "$dest/www/other exists and is not a repository this command made" \
        GREET_SIGNING_KEY="$key" -- "$dest/www/other" "$dist"
    [ -f "$dest/www/other/index.html" ] || fail "the OUT it did not make lost its file"
    ln -s other "$dest/www/link"
    refuses "a link it did not make" "exists and is not a repository this command made" \
        GREET_SIGNING_KEY="$key" -- "$dest/www/link" "$dist"
    [ ! -e "$out" ] || fail "bad input made $out"
}

# Two runs at once on one OUT, while a third holds its lock: both wait, then
# both pass, and one tree is left, the one OUT names; a tree a killed run left
# goes with them.
at_once() {
    local out=$dest/www/out one two lock status
    mkdir -p "$dest/www/.out.killed"
    exec {lock}>"$dest/www/.out.lock"
    flock -x "$lock"
    # Without the lock's descriptor, which would hold the lock for them.
    GREET_SIGNING_KEY=$key "$command" "$out" "$dest/dist" >"$dest/one" 2>&1 {lock}>&- &
    one=$!
    GREET_SIGNING_KEY=$key "$command" "$out" "$dest/dist" "$dest/dist" >"$dest/two" 2>&1 {lock}>&- &
    two=$!
    local wait
    for wait in $(seq 100); do
        grep -q 'waiting for another run' "$dest/one" "$dest/two" 2>/dev/null &&
            [ "$(grep -l 'waiting for another run' "$dest/one" "$dest/two" | wc -l)" -eq 2 ] && break
        sleep 0.1
    done
    [ "$(grep -l 'waiting for another run' "$dest/one" "$dest/two" | wc -l)" -eq 2 ] ||
        fail "two runs did not wait for the lock: $(cat "$dest/one" "$dest/two")"
    exec {lock}>&-
    for pid in $one $two; do
        status=0
        wait "$pid" || status=$?
        [ $status -eq 0 ] || fail "a run beside another failed, status $status: $(cat "$dest/one" "$dest/two")"
    done
    local trees
    trees=$(cd "$dest/www" && printf '%s\n' .out.?????? | paste -sd' ')
    [ "$trees" = "$(readlink "$out")" ] || fail "after two runs at once: trees $trees, OUT names $(readlink "$out")"
    [ ! -e "$dest/www/.out.link" ] || fail "a run left its new link behind"
    echo "two runs at once waited their turn and passed; one tree is left, OUT's"
}

repository_command() {
    make_release
    key=$(new_key 'greet repository check <check@example.invalid>')
    mkdir "$dest/www"
    bad_input
    at_once
    local out
    out=$(GREET_SIGNING_KEY=$key GREET_REPOSITORY_URL=https://repository.example/greet/ "$command" \
        "$dest/www/out" "$dest/dist" 2>&1) || fail "release/repository: $out"
    tree "$dest/www/out"
    echo "the tree: the key in both forms, the suite signed by it with indexes by hash and no Valid-Until," \
        "main, main/debug and the sources apart; the RPMs and repomd.xml signed, greet.repo with both checks"
}

repository_command
