#!/usr/bin/env bash
# release/repository on the build folder's packages and source packages, with
# a throwaway key in a keyring of the check's own:
#   repository.sh BUILD_DIR                       (exit status 77: skipped)
# The tree it makes: the key in both forms and its fingerprint; apt's suite
# signed, its indexes by hash, a Valid-Until 14 days (or --valid-days) after
# its Date, each architecture's packages apart (a second one's .deb made of
# the build's), main and main/debug apart, the sources listed; the RPMs
# signed by the key and repomd.xml signed; dnf's file with both gpg checks
# and an expiry. --help prints the usage, an unknown option is refused with
# it. Bad input stops it in one line and leaves OUT as it was: no key, a
# folder that is no release, one whose SHA256SUMS.asc is missing or by a key
# not trusted, a SHA256SUMS that does not check, two releases of one version
# with different bytes, a published version offered with other bytes, a
# package apt-ftparchive cannot read, a read-only folder, an OUT it did not
# make. A run again, with the same releases or one more, and --resign keep
# every published file's bytes. Two runs at once on one OUT take turns; a
# run killed at any step leaves OUT a whole tree, and the next run clears
# what it left.
source "$(dirname "$0")/../delivery/common.sh"

build=$(cd "$1" && pwd)
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
# The Debian packages' version, packaging/debian/changelog's newest revision of it.
debian_version=$version-$(cache_value "$build" GREET_DEBIAN_REVISION)
arch=$(cache_value "$build" GREET_ARCH)
command=$source_dir/release/repository
for tool in gpg gpg-agent gpgconf gpgv apt-ftparchive createrepo_c rpmsign rpm dpkg-deb dpkg-source rpmbuild flock git; do
    command -v $tool >/dev/null || skip "the repository command's check needs $tool (tools/setup repository installs it)"
done
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 ||
    skip "the source packages are made of a commit: $source_dir is no git checkout"
# rpm's macros and database, for rpmbuild and rpm's own checks here.
export HOME=$dest/home GNUPGHOME=$dest/gnupg
mkdir -m 0700 "$HOME" "$GNUPGHOME"

# A release folder: the build's packages and the source archive and source
# packages they were built from.
make_release() {
    local dist=$dest/dist
    mkdir "$dist"
    packages "$build"
    cp "$packages"/greet*.*deb "$packages"/greet-*.rpm "$dist/"
    # Another architecture's package, as a release of several holds: the
    # build's own, its control file naming another row's architecture.
    other_arch=$(arch_names | grep -vxF "$arch" | head -n 1)
    mkdir "$dest/repack"
    dpkg-deb -R "$dist/greet_${debian_version}_$arch.deb" "$dest/repack"
    sed -i "s/^Architecture: .*/Architecture: $other_arch/" "$dest/repack/DEBIAN/control"
    quiet dpkg-deb --root-owner-group -b "$dest/repack" "$dist/greet_${debian_version}_$other_arch.deb"
    cp "$packages"/sources/* "$dist/"
    sums "$dist"
}

# sums DIR [KEY]: DIR's SHA256SUMS, signed by KEY (the repository's key).
sums() {
    (cd "$1" && rm -f SHA256SUMS SHA256SUMS.asc && sha256sum -- * >SHA256SUMS)
    quiet gpg --batch --yes --local-user "${2:-$key}" --armor --detach-sign --output "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
}

# The tree, as the clients read it: tree OUT [DAYS], DAYS its Release's validity.
tree() {
    local out=$1 days=${2:-14} suite=$1/apt/dists/stable release date until
    [ -L "$out" ] || fail "OUT is no symbolic link to its tree"
    gpg --batch --show-keys --with-colons "$out/greet.gpg" 2>/dev/null | grep "^fpr:.*:$key:" >/dev/null ||
        fail "greet.gpg is not the key $key"
    [ "$(head -n 1 "$out/greet.asc")" = "-----BEGIN PGP PUBLIC KEY BLOCK-----" ] || fail "greet.asc is no armoured key"
    ! grep -a -- '-----BEGIN' "$out/greet.gpg" >/dev/null || fail "greet.gpg is armoured: apt's Signed-By file is binary"
    [ "$(cat "$out/greet.gpg.fingerprint")" = "$key" ] ||
        fail "greet.gpg.fingerprint is not $key: $(cat "$out/greet.gpg.fingerprint")"
    # Signed by the key, and only by it: what apt's gpgv does with Signed-By.
    gpgv --keyring "$out/greet.gpg" --output "$dest/Release.signed" "$suite/InRelease" 2>/dev/null ||
        fail "InRelease does not verify against greet.gpg"
    cmp -s "$dest/Release.signed" "$suite/Release" || fail "InRelease signs another text than Release"
    gpgv --keyring "$out/greet.gpg" "$suite/Release.gpg" "$suite/Release" 2>/dev/null || fail "Release.gpg does not verify"
    release=$(cat "$suite/Release")
    date=$(date -d "$(sed -n 's/^Date: //p' <<<"$release")" +%s) || fail "Release has no Date"
    until=$(date -d "$(sed -n 's/^Valid-Until: //p' <<<"$release")" +%s) || fail "Release has no Valid-Until"
    [ $((until - date)) -eq $((days * 86400)) ] ||
        fail "Release's Valid-Until is $(((until - date) / 3600)) hours after its Date, not $days days"
    [ $((date - $(date +%s))) -le 0 ] && [ $(($(date +%s) - date)) -lt 600 ] ||
        fail "Release's Date is not now: $(grep '^Date:' <<<"$release")"
    grep -qx 'Acquire-By-Hash: yes' <<<"$release" || fail "Release lacks Acquire-By-Hash: yes"
    grep -qx 'Components: main main/debug' <<<"$release" || fail "Release's components are not main and main/debug"
    grep -qx "Architectures: $(printf '%s\n' "$arch" "$other_arch" | sort | paste -sd' ')" <<<"$release" ||
        fail "Release's architectures are not $arch and $other_arch: $(grep '^Architectures:' <<<"$release")"
    local each
    for each in "$arch" "$other_arch"; do
        [ "$(sed -n 's/^Filename: //p' "$suite/main/binary-$each/Packages")" = "pool/main/g/greet/greet_${debian_version}_$each.deb" ] ||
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
    grep -q "greet_$debian_version.dsc" "$suite/main/source/Sources" || fail "Sources names no greet_$debian_version.dsc"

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
    grep -qx "metadata_expire=1d" "$out/greet.repo" ||
        fail "greet.repo lets dnf keep its metadata without end: $(cat "$out/greet.repo")"
}

# refuses WHAT WORDS ENV... -- ARGS...: the command (run by wrap's command,
# if any) stops with status 1 and one line, containing WORDS, on standard
# error; OUT stays as it was.
wrap=()
# What OUT's folder holds, but the lock, which a run takes before it knows
# what it will find.
beside_out() {
    ls -lA --time-style=full-iso "$dest/www" 2>/dev/null | grep -v ' \.out\.lock$' || true
    readlink "$dest/www/out" 2>/dev/null || true
}
refuses() {
    local what=$1 words=$2 before status=0 envs=()
    shift 2
    while [ "$1" != -- ]; do envs+=("$1") && shift; done
    shift
    before=$(beside_out)
    "${wrap[@]}" env "${envs[@]}" "$command" "$@" >"$dest/out" 2>"$dest/err" || status=$?
    [ $status -eq 1 ] || fail "$what: status $status, not 1: $(cat "$dest/err")"
    [ "$(wc -l <"$dest/err")" -eq 1 ] && grep -q '^repository stopped: ' "$dest/err" ||
        fail "$what: not one line: $(cat "$dest/err")"
    grep -F -- "$words" "$dest/err" >/dev/null || fail "$what: the line does not say $words: $(cat "$dest/err")"
    [ "$before" = "$(beside_out)" ] ||
        fail "$what: OUT's folder changed"
    echo "$what: $(cut -c1-150 "$dest/err")"
}

# A copy of the release folder, changed by a command run in it and its
# SHA256SUMS made again and signed: variant NAME [KEY] -- COMMAND...
variant() {
    local name=$1 by=$key
    shift
    [ "$1" = -- ] || { by=$1 && shift; }
    shift
    mkdir "$dest/$name"
    cp "$dest/dist"/* "$dest/$name/"
    (cd "$dest/$name" && "$@")
    sums "$dest/$name" "$by"
}

bad_input() {
    local dist=$dest/dist out=$dest/www/out deb=greet_${debian_version}_$arch.deb status
    # The usage: on --help, and with status 2 on an unknown option, before acting.
    "$command" --help >"$dest/out" 2>&1 || fail "--help: status $?"
    grep -q '^usage: ' "$dest/out" || fail "--help prints no usage: $(cat "$dest/out")"
    local args
    for args in "--frobnicate|$out|$dist" "$out" "--resign|$out|$dist" "--valid-days"; do
        status=0
        IFS='|' read -r -a args <<<"$args"
        GREET_SIGNING_KEY=$key "$command" "${args[@]}" >"$dest/out" 2>"$dest/err" || status=$?
        [ $status -eq 2 ] && grep -q '^usage: ' "$dest/err" && [ ! -e "$out" ] ||
            fail "release/repository ${args[*]}: status $status, not 2 with its usage: $(cat "$dest/err")"
    done
    status=0
    GREET_SIGNING_KEY=$key "$command" >"$dest/out" 2>"$dest/err" || status=$?
    [ $status -eq 2 ] && grep -q '^usage: ' "$dest/err" || fail "release/repository alone: status $status, not 2 with its usage"
    echo "--help prints the usage; an unknown option or too few arguments give it with status 2"

    mkdir "$dest/notrelease" "$dest/changed"
    cp "$dist/$deb" "$dest/notrelease/"
    cp "$dist"/* "$dest/changed/"
    printf 'x' >>"$dest/changed/$deb"
    variant twin -- sh -c "printf x >>$deb"
    variant unsigned -- true
    rm "$dest/unsigned/SHA256SUMS.asc"
    variant otherkey "$other" -- true
    # A .deb apt-ftparchive cannot read, as a release folder lists it.
    variant broken -- sh -c "head -c 100 $deb >$deb.part && mv $deb.part $deb"
    refuses "no key" "no GREET_SIGNING_KEY" -u GREET_SIGNING_KEY -- "$out" "$dist"
    refuses "a key gpg lacks" "no secret key 0123456789ABCDEF" GREET_SIGNING_KEY=0123456789ABCDEF -- "$out" "$dist"
    refuses "a validity of no days" "--valid-days 0" GREET_SIGNING_KEY="$key" -- --valid-days 0 "$out" "$dist"
    refuses "a folder that is no release" "$dest/notrelease is not a release folder" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dist" "$dest/notrelease"
    refuses "a folder without SHA256SUMS.asc" "$dest/unsigned has no SHA256SUMS.asc" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dest/unsigned"
    refuses "a SHA256SUMS signed by another key of gpg's" "SHA256SUMS.asc does not verify" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dest/otherkey"
    refuses "a key to trust that gpg lacks" "gpg has no such key" GREET_SIGNING_KEY="$key" -- \
        --trust 0123456789ABCDEF0123456789ABCDEF01234567 "$out" "$dist"
    refuses "a SHA256SUMS that does not check" "$deb: FAILED" GREET_SIGNING_KEY="$key" -- "$out" "$dest/changed"
    refuses "one version with different bytes" "$deb differs between $dist and $dest/twin" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dist" "$dest/twin"
    refuses "a package apt-ftparchive cannot read" "apt-ftparchive packages pool/main failed" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dest/broken"
    refuses "--resign with no repository" "$out is no repository yet" GREET_SIGNING_KEY="$key" -- --resign "$out"
    # Each tool failing, as on a full disk: one line that names it.
    mkdir "$dest/failing"
    for tool in apt-ftparchive xz gzip rpmsign createrepo_c; do
        printf '#!/bin/sh\necho "%s: write error: No space left on device" >&2\nexit 1\n' $tool >"$dest/failing/$tool"
        chmod +x "$dest/failing/$tool"
        refuses "a failing $tool" "$tool" GREET_SIGNING_KEY="$key" PATH="$dest/failing:$PATH" -- "$out" "$dist"
        rm "$dest/failing/$tool"
    done
    mkdir "$dest/www/other"
    touch "$dest/www/other/index.html"
    refuses "an OUT it did not make" "$dest/www/other exists and is not a repository this command made" \
        GREET_SIGNING_KEY="$key" -- "$dest/www/other" "$dist"
    [ -f "$dest/www/other/index.html" ] || fail "the OUT it did not make lost its file"
    ln -s other "$dest/www/link"
    refuses "a link it did not make" "exists and is not a repository this command made" \
        GREET_SIGNING_KEY="$key" -- "$dest/www/link" "$dist"
    # A folder it cannot write: read-only for root too, in a mount namespace.
    if [ "$(id -u)" -ne 0 ]; then
        chmod a-w "$dest/www"
        refuses "a read-only folder" "cannot write beside $out" GREET_SIGNING_KEY="$key" -- "$out" "$dist"
        chmod u+w "$dest/www"
    elif unshare --mount --propagation private true 2>/dev/null; then
        wrap=(unshare --mount --propagation private sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$dest/www")
        refuses "a read-only folder" "cannot write beside $out" GREET_SIGNING_KEY="$key" -- "$out" "$dist"
        wrap=()
    else
        echo "no mount namespace for root here: the read-only folder is not tried"
    fi
    [ ! -e "$out" ] || fail "bad input made $out"
}

# files TREE: each file of TREE that never changes once published (all but
# the Release, repomd.xml, their signatures, the indexes at their plain names
# and the mark), with its SHA-256.
files() {
    (cd "$1" && find . -type f ! -name '.greet-repository' ! -path './apt/dists/stable/*Release*' \
        ! -path './rpm/repodata/repomd.xml*' ! -regex '.*/\(Packages\|Sources\)\(\.xz\|\.gz\)?' -print0 |
        sort -z | xargs -0 sha256sum)
}

# kept WHAT OLD: every file of the tree OLD (a copy of it) is in OUT's, byte for byte.
kept() {
    local changed
    changed=$(files "$2" | (cd "$dest/www/out" && sha256sum --check --quiet 2>&1) || true)
    [ -z "$changed" ] || fail "$1: published files changed: $(head -n 3 <<<"$changed" | paste -sd' ')"
    echo "$1: every published file kept its bytes ($(files "$2" | wc -l) of them)"
}

# Runs again: the same releases, one more, --resign; and a published version
# offered again with other bytes. $dest/www/out holds dist's already.
again() {
    local out=$dest/www/out next release_before deb=greet_${debian_version}_$arch.deb
    cp -a "$(readlink -f "$out")" "$dest/before"
    # A second later: rpmsign's signature of the same bytes in the same second is the same.
    sleep 1
    quiet env "${signed[@]}" "$command" "$out" "$dest/dist"
    kept "the same release again" "$dest/before"
    # --resign: a new Date and Valid-Until, the same files.
    rm -rf "$dest/before"
    cp -a "$(readlink -f "$out")" "$dest/before"
    release_before=$(cat "$out/apt/dists/stable/Release")
    sleep 1
    quiet env GREET_SIGNING_KEY="$key" "$command" --resign --valid-days 3 "$out"
    kept "--resign" "$dest/before"
    [ "$(grep -v -e '^Date:' -e '^Valid-Until:' "$out/apt/dists/stable/Release")" = \
        "$(grep -v -e '^Date:' -e '^Valid-Until:' <<<"$release_before")" ] ||
        fail "--resign changed more of Release than its Date and Valid-Until"
    [ "$(grep '^Date:' "$out/apt/dists/stable/Release")" != "$(grep '^Date:' <<<"$release_before")" ] ||
        fail "--resign left Release's Date"
    cmp -s "$out/rpm/repodata/repomd.xml" "$dest/before/rpm/repodata/repomd.xml" || fail "--resign changed repomd.xml"
    tree "$out" 3
    echo "--resign signed Release again with a new Date and Valid-Until, 3 days on, and changed nothing else"
    # One more release, a newer version of the build's .deb, signed by a key --trust names.
    next=${version%.*}.$((${version##*.} + 1))
    mkdir "$dest/next" "$dest/repack-next"
    dpkg-deb -R "$dest/dist/greet_${debian_version}_$arch.deb" "$dest/repack-next"
    sed -i "s/^Version: .*/Version: $next-1/" "$dest/repack-next/DEBIAN/control"
    quiet dpkg-deb --root-owner-group -b "$dest/repack-next" "$dest/next/greet_${next}-1_$arch.deb"
    sums "$dest/next" "$other"
    refuses "a release signed by a key not trusted" "SHA256SUMS.asc does not verify" GREET_SIGNING_KEY="$key" -- \
        "$out" "$dest/dist" "$dest/next"
    quiet env "${signed[@]}" "$command" --trust "$other" "$out" "$dest/dist" "$dest/next"
    kept "one more release, signed by a key --trust names" "$dest/before"
    grep -q "^Version: $next-1" "$out/apt/dists/stable/main/binary-$arch/Packages" ||
        fail "the newer release is not in binary-$arch's Packages"
    refuses "a published version offered with other bytes" "$deb differs from the one $out publishes" \
        "${signed[@]}" -- "$out" "$dest/twin"
}

# killed: a run killed at each of its steps, the call of a tool that writes
# (a fixture on PATH stands for each, counts its calls and kills the run's
# process group at the one KILL_AT names, TOOL:N): OUT names a whole tree
# after each, and the next run passes and leaves beside OUT only its tree
# and the lock. The steps are a whole run's calls, the first of each tool
# that copies or compresses file after file.
killed() {
    local out=$dest/www/out fixture=$dest/fixture step status tree said steps=()
    mkdir "$fixture"
    for tool in cp ln mv rm mkdir mktemp chmod find cpio gpg apt-ftparchive xz gzip rpmsign rpm createrepo_c; do
        printf '#!/bin/sh\nn=0; [ ! -f "%s/count.%s" ] || read n <"%s/count.%s"; n=$((n + 1)); echo $n >"%s/count.%s"\necho %s:$n >>"%s/calls"\n[ "%s:$n" != "$KILL_AT" ] || kill -KILL 0\nexec %s "$@"\n' \
            "$dest" $tool "$dest" $tool "$dest" $tool $tool "$dest" $tool "$(command -v $tool)" >"$fixture/$tool"
        chmod +x "$fixture/$tool"
    done
    # run_at STEP: the command, its tools the fixture's; sets status.
    run_at() {
        rm -f "$dest"/count.* "$dest/calls"
        status=0
        # In a process group of its own; bash's word for a killed job, unsaid.
        { env PATH="$fixture:$PATH" KILL_AT="$1" "${signed[@]}" setsid "$command" "$out" "$dest/dist" \
            >"$dest/killed.out" 2>&1 || status=$?; } 2>/dev/null
    }
    run_at none
    [ $status -eq 0 ] || fail "a run with the fixture's tools failed: $(cat "$dest/killed.out")"
    mapfile -t steps < <(grep -v -E '^(cp|xz|gzip|rpm):([2-9]|[0-9]{2,})$' "$dest/calls")
    for step in "${steps[@]}"; do
        run_at "$step"
        [ $status -eq 137 ] || fail "a run to be killed at $step was not (status $status): $(cat "$dest/killed.out")"
        tree=$(readlink "$out")
        [ -f "$dest/www/$tree/.greet-repository" ] &&
            gpgv --keyring "$out/greet.gpg" "$out/apt/dists/stable/InRelease" 2>/dev/null ||
            fail "a run killed at $step left OUT no whole tree: $tree"
        said=$(env "${signed[@]}" "$command" "$out" "$dest/dist" 2>&1) ||
            fail "after a run killed at $step, the next failed: $said"
        tree=$(readlink "$out")
        [ "$(cd "$dest/www" && printf '%s\n' .out.* | paste -sd' ')" = "$(printf '%s\n' .out.lock "$tree" | sort | paste -sd' ')" ] ||
            fail "after a run killed at $step and the next, beside OUT: $(cd "$dest/www" && printf '%s ' .out.*)"
    done
    echo "runs killed at each of their ${#steps[@]} steps left OUT a whole tree, and each next run cleared what they left"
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
    key=$(new_key 'greet repository check <check@example.invalid>')
    other=$(new_key 'another key <other@example.invalid>')
    make_release
    mkdir "$dest/www"
    bad_input
    at_once
    local out
    signed=(GREET_SIGNING_KEY="$key" GREET_REPOSITORY_URL=https://repository.example/greet/)
    out=$(env "${signed[@]}" "$command" "$dest/www/out" "$dest/dist" 2>&1) || fail "release/repository: $out"
    tree "$dest/www/out"
    echo "the tree: the key in both forms and its fingerprint, the suite signed by it with indexes by hash" \
        "and a Valid-Until 14 days on, main, main/debug and the sources apart; the RPMs and repomd.xml signed," \
        "greet.repo with both checks and metadata_expire"
    again
    killed
}

repository_command
