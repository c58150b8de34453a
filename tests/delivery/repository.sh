#!/usr/bin/env bash
# greet's apt and dnf repositories, as their users meet them: release/repository
# makes one, served over HTTP on 127.0.0.1, from the build folder's packages and
# from those of a clone one changelog entry newer; then
#   - in a bare root of every Debian release cmake/debian-releases.txt names
#     (mmdebstrap --variant=minbase), the README's lines install the older
#     greet, having compared the key's fingerprint, it greets; with main/debug
#     and the deb-src entry the README adds, greet-dbgsym installs, apt-get
#     source fetches the source package and apt update warns of nothing; the
#     repository turns to both releases, keeping every published file's
#     bytes, apt upgrade brings the newer, it greets, and apt remove takes it
#     away;
#   - dnf does the same in an install root of its own, gpgcheck and
#     repo_gpgcheck on;
#   - each client refuses, in its own words and installing nothing, a
#     repository changed after signing: a Packages file, an InRelease signed
#     by another key, a repomd.xml, an RPM signed by another key; the README's
#     lines refuse a repository whose key is not the fingerprint's, and apt an
#     older repository replayed after its Valid-Until.
#   repository.sh BUILD_DIR                       (exit status 77: skipped)
# The roots are made once, at once, in the scratch folder, and every case
# runs in an overlay of its own.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../../tools/debian-releases.sh"
source "$(dirname "$0")/../../tools/apt-sources.sh"

build=$(cd "$1" && pwd)
source_dir=$(cache_value "$build" CMAKE_HOME_DIRECTORY)
version=$(cache_value "$build" CMAKE_PROJECT_VERSION)
# The Debian packages' version, packaging/debian/changelog's newest revision of it.
debian_version=$version-$(cache_value "$build" GREET_DEBIAN_REVISION)
command -v dpkg >/dev/null || skip "the repository check needs dpkg, which tells this machine's architecture"
native=$(dpkg --print-architecture)
[ "$(cache_value "$build" GREET_ARCH)" = "$native" ] ||
    skip "the repository check installs this machine's architecture ($native), not $(cache_value "$build" GREET_ARCH)"
[ "$(id -u)" -eq 0 ] || skip "the repository check needs root, for mmdebstrap's roots and dnf's install root"
for tool in mmdebstrap dnf createrepo_c rpmsign apt-ftparchive gpg gpg-agent gpgconf python3 curl git unshare; do
    command -v $tool >/dev/null || skip "the repository check needs $tool (tools/setup repository installs it)"
done
git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 ||
    skip "the repository check's newer release is a commit of a clone: $source_dir is no git checkout"

# The roots' making is waited for, however the check ends, after the server
# stops and before the agent does.
at_exit wait

# A web server for www/ on a port nobody listens on; sets port.
start_server() {
    mkdir -p "$dest/www"
    serve "python3 -m http.server" "$dest/server.log" python3 -m http.server --bind 127.0.0.1 --directory "$dest/www" @port@
}

# release DIR BUILD [sources]: a release folder of BUILD's .deb, .ddeb and
# .rpm, as the release makes them, and with "sources" the source archive and
# source packages they were built from, with its SHA256SUMS, signed.
release() {
    packages "$2"
    mkdir -p "$1"
    cp "$packages"/greet*.*deb "$packages"/greet-*.rpm "$1/"
    [ -z "${3:-}" ] || cp "$packages"/sources/* "$1/"
    (cd "$1" && sha256sum -- greet* >SHA256SUMS)
    quiet gpg --batch --yes --local-user "$key" --armor --detach-sign --output "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
}

# The README's lines, then those that add the debug symbols' component and
# the sources: greet-dbgsym installs beside greet, its debug file at the
# build ID of the older release's greet, apt-get source fetches the source
# package, and apt update warns of nothing.
apt_extras() {
    local codename=$1 id
    dpkg-deb --fsys-tarfile "$(echo "$dest"/dist1/greet_"$debian_version"_*.deb)" | tar -xO ./usr/bin/greet >"$dest/installed-greet"
    id=$(readelf -n "$dest/installed-greet" | sed -n 's/.*Build ID: //p')
    in_root "$codename" extras "$(readme_lines "On Debian" "http://127.0.0.1:$port/good")
$(readme_lines "For the debug symbols" "http://127.0.0.1:$port/good")
test -f /usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
cd /tmp && apt-get source --download-only greet && test -f greet_$debian_version.dsc" ||
        fail "$codename: greet-dbgsym or the source package from the repository: $(cat "$dest/$codename-extras.log")"
    ! grep -E '^(W|E):' "$dest/$codename-extras.log" >/dev/null ||
        fail "$codename: apt warns with main/debug and deb-src: $(grep -m 1 -E '^(W|E):' "$dest/$codename-extras.log")"
    echo "$codename: with main/debug and deb-src, greet-dbgsym installs its debug file, apt-get source fetches" \
        "greet_$debian_version.dsc, and apt update warns of nothing"
}

# The newer release: a clone of the commit whose changelog has one more entry,
# its version one more in the last place, as a release would change it.
newer_release() {
    local clone=$dest/clone
    next=${version%.*}.$((${version##*.} + 1))
    git clone --quiet "$source_dir" "$clone"
    # greet's changelog and its Debian package's, each with its version.
    local entry file
    for entry in "changelog $next" "packaging/debian/changelog $next-1"; do
        file=$clone/${entry% *}
        {
            printf 'greet (%s) unstable; urgency=medium\n\n  * The repository check'"'"'s newer release.\n\n' "${entry#* }"
            printf ' -- The greet developers <greet@example.org>  %s\n\n' "$(date -R)"
            cat "$file"
        } >"$file.new"
        mv "$file.new" "$file"
    done
    sed -i "s/^project(greet VERSION $version /project(greet VERSION $next /" "$clone/CMakeLists.txt"
    sed -i "s/^Version:\( *\)$version\$/Version:\1$next/" "$clone/packaging/greet.spec"
    quiet git -C "$clone" -c user.name=check -c user.email=check@example.invalid commit -qam "greet $next"
    quiet cmake --preset release -S "$clone" -B "$clone/build" -DBUILD_TESTING=OFF
    quiet cmake --build "$clone/build"
    [ "$(cache_value "$clone/build" CMAKE_PROJECT_VERSION)" = "$next" ] || fail "the clone did not configure greet $next"
    next_debian=$next-$(cache_value "$clone/build" GREET_DEBIAN_REVISION)
    release "$dest/dist2" "$clone/build"
}

# The repository served at www/NAME from the release folders given (and
# options), signed by signer's key (the check's own unless set).
repository() {
    local name=$1 out
    shift
    out=$(GREET_SIGNING_KEY=${signer:-$key} GREET_REPOSITORY_URL="http://127.0.0.1:$port/$name" \
        "$source_dir/release/repository" "$dest/www/$name" "$@" 2>&1) || fail "release/repository: $out"
}

# variant NAME: a copy of www/good, its dnf file naming its own address.
variant() {
    cp -rL "$dest/www/good" "$dest/www/$1"
    sed -i "s,/good/,/$1/,; s,/good\$,/$1," "$dest/www/$1/greet.repo"
}

# The variants: each changes one signed thing, as an attacker or a broken mirror would.
variants() {
    local packages file size_xz size_gz try
    # A Packages file changed after signing, with every compressed form made
    # again from it and put where apt fetches it by hash: the same sizes, so
    # that only the hash can tell.
    variant packages
    packages=$dest/www/packages/apt/dists/stable/main/binary-$native
    size_xz=$(stat -c %s "$packages/Packages.xz")
    size_gz=$(stat -c %s "$packages/Packages.gz")
    cp "$packages/Packages" "$dest/Packages.signed"
    for try in b c d e f g h i j k l m n o p q r s t u v w x y z; do
        sed "s/^Maintainer: ./Maintainer: $try/" "$dest/Packages.signed" >"$packages/Packages"
        xz -9 -c "$packages/Packages" >"$packages/Packages.xz"
        gzip -9n -c "$packages/Packages" >"$packages/Packages.gz"
        [ "$(stat -c %s "$packages/Packages.xz")" != "$size_xz" ] ||
            [ "$(stat -c %s "$packages/Packages.gz")" != "$size_gz" ] || break
    done
    # Where no letter keeps both sizes (they hang on the whole file's bytes),
    # the change stands all the same, and apt refuses it by its size.
    [ "$(stat -c %s "$packages/Packages.xz")" = "$size_xz" ] && [ "$(stat -c %s "$packages/Packages.gz")" = "$size_gz" ] ||
        echo "no one-letter change of Packages kept its compressed sizes: apt may refuse it by its size rather than its hash"
    for file in "$packages"/by-hash/*/*; do
        case $(sha256sum <"$dest/www/good/apt/dists/stable/main/binary-$native/by-hash/${file#"$packages/by-hash/"}") in
            "$(sha256sum <"$dest/www/good/apt/dists/stable/main/binary-$native/Packages.xz")") cp "$packages/Packages.xz" "$file" ;;
            "$(sha256sum <"$dest/www/good/apt/dists/stable/main/binary-$native/Packages.gz")") cp "$packages/Packages.gz" "$file" ;;
            *) cp "$packages/Packages" "$file" ;;
        esac
    done
    # InRelease and Release.gpg signed by a key the user never took.
    variant inrelease
    local suite=$dest/www/inrelease/apt/dists/stable
    quiet gpg --batch --yes --local-user "$other" --clearsign --output "$suite/InRelease" "$suite/Release"
    quiet gpg --batch --yes --local-user "$other" --armor --detach-sign --output "$suite/Release.gpg" "$suite/Release"
    # repomd.xml changed after signing.
    variant repomd
    sed -i 's,<revision>\([0-9]*\)</revision>,<revision>1\1</revision>,' "$dest/www/repomd/rpm/repodata/repomd.xml"
    ! cmp -s "$dest/www/repomd/rpm/repodata/repomd.xml" "$dest/www/good/rpm/repodata/repomd.xml" ||
        fail "repomd.xml did not change"
    # The RPMs signed by another key, in metadata made again and signed by the
    # right one.
    variant rpmkey
    quiet env HOME="$dest/home" rpmsign --define "__gpg $(command -v gpg)" --define "_gpg_name $other" \
        --addsign "$dest/www/rpmkey/rpm/packages/"*.rpm
    rm -rf "$dest/www/rpmkey/rpm/repodata"
    quiet createrepo_c --quiet --general-compress-type=gz "$dest/www/rpmkey/rpm"
    quiet gpg --batch --yes --local-user "$key" --armor --detach-sign \
        --output "$dest/www/rpmkey/rpm/repodata/repomd.xml.asc" "$dest/www/rpmkey/rpm/repodata/repomd.xml"
    # The whole repository made by another key, all of it signed by that key.
    signer=$other repository key --trust "$key" "$dest/dist1"
    # The older repository as it was signed 30 days ago, served again.
    repository expired --date "30 days ago" "$dest/dist1"
}

# The README's lines of one client: the shell block after the line that names
# it, in its section on the repositories, at the address given.
readme_lines() {
    awk -v which="$1" '
        /^##/ { section = ($0 ~ /^### .*repositor/) }
        section && index($0, which) { found = 1 }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside' "$source_dir/README.md" | sed -e "s,https://REPOSITORY,$2,g" -e "s/FINGERPRINT/$key/g"
}

# Bare roots of every release, made at once, each once.
make_roots() {
    local release codename option mirror pids=() failed=
    mkdir -p "$roots"
    for release in $(debian_releases); do
        codename=$(debian_field "$release" codename)
        option=$(debian_field "$release" apt-option)
        # The archive this machine's apt uses, or GREET_MIRROR.
        mirror=$(apt_mirror "$codename" 2>&1) || fail "$mirror"
        mmdebstrap --quiet --variant=minbase --include=curl,gpg ${option:+"--aptopt=$option"} "$codename" \
            "$roots/$codename.new" "deb $mirror $codename main" </dev/null >"$dest/$codename.log" 2>&1 &
        pids+=("$!:$codename")
    done
    for pid in "${pids[@]}"; do
        wait "${pid%%:*}" || failed+=" ${pid#*:}: $(tail -n 3 "$dest/${pid#*:}.log" | tr '\n' ' ')"
    done
    [ -z "$failed" ] || fail "mmdebstrap could not make the roots:$failed"
    for pid in "${pids[@]}"; do
        codename=${pid#*:}
        # Only greet's repository: apt update reads nothing else, and the
        # table's apt option, for the archive alone, goes with it (forky's
        # would have apt read no Valid-Until).
        rm -f "$roots/$codename.new/etc/apt/sources.list.d/"* "$roots/$codename.new/etc/apt/apt.conf.d/99mmdebstrap"
        : >"$roots/$codename.new/etc/apt/sources.list"
        echo 'APT::Get::Assume-Yes "true";' >"$roots/$codename.new/etc/apt/apt.conf.d/90greet-check"
        mv "$roots/$codename.new" "$roots/$codename"
    done
}

# in_root CODENAME CASE SCRIPT: SCRIPT in the root, in the case's overlay;
# its output in $dest/CODENAME-CASE.log, its status returned.
in_root() {
    "$source_dir/tools/enter-root" --overlay "$dest/overlay/$1-$2" "$roots/$1" sh -ec "$3" \
        >>"$dest/$1-$2.log" 2>&1
}

# installed CODENAME CASE: greet's version in the root, empty when it has none.
installed() {
    "$source_dir/tools/enter-root" --overlay "$dest/overlay/$1-$2" "$roots/$1" \
        dpkg-query -W -f='${db:Status-Status} ${Version}' greet 2>/dev/null | sed -n 's/^installed //p' || true
}

# greets_in CODENAME CASE: /usr/bin/greet in the root writes the line alone.
greets_in() {
    "$source_dir/tools/enter-root" --overlay "$dest/overlay/$1-$2" "$roots/$1" \
        sh -c 'greet >/tmp/out 2>/tmp/err; echo $?; od -An -c /tmp/out; cat /tmp/err' >"$dest/greet.out" 2>&1 || true
    [ "$(cat "$dest/greet.out")" = "0
   H   e   l   l   o       w   o   r   l   d       1   2   3  \\n" ] ||
        fail "$1: greet from the repository: $(cat "$dest/greet.out")"
}

# refused CODENAME CASE WORDS: the README's lines fail in the root, apt's own
# words say why, and greet is not installed.
apt_refuses() {
    local codename=$1 name=$2 words=$3
    ! in_root "$codename" "$name" "$(readme_lines "On Debian" "http://127.0.0.1:$port/$name")" ||
        fail "$codename: apt installed greet from the $name variant: $(cat "$dest/$codename-$name.log")"
    grep -E "$words" "$dest/$codename-$name.log" >/dev/null ||
        fail "$codename: apt refused the $name variant without saying $words: $(cat "$dest/$codename-$name.log")"
    [ -z "$(installed "$codename" "$name")" ] || fail "$codename: the $name variant left greet installed"
    echo "$codename: $name refused: $(grep -m 1 -E "$words" "$dest/$codename-$name.log" | cut -c1-160)"
}

# dnf in an install root of its own; rpm's database is the root's, its macros
# the scratch folder's. The metadata is read again each time, greet.repo's
# day too, for the turned repository.
dnf_in() {
    local root=$dest/dnf/$1
    shift
    env HOME="$dest/home" dnf --assumeyes --installroot="$root" --releasever=1 --noplugins \
        --setopt=reposdir="$root/etc/yum.repos.d" --setopt=install_weak_deps=False \
        --setopt=metadata_expire=0 --setopt=greet.metadata_expire=0 "$@"
}
# dnf_setup ROOT NAME: the README's lines but dnf's own, their /etc the
# install root's, for the repository at www/NAME; dnf takes greet.repo's
# gpgkey from the host's path, which the install root's takes the place of.
dnf_setup() {
    local root=$dest/dnf/$1
    mkdir -p "$root/etc/yum.repos.d"
    sh -ec "$(readme_lines "With dnf" "http://127.0.0.1:$port/$2" | grep -v '^dnf ' | sed "s,/etc/,$root/etc/,g")" ||
        fail "dnf: the README's lines failed"
    sed -i "s,^gpgkey=file:///etc/,gpgkey=file://$root/etc/," "$root/etc/yum.repos.d/greet.repo"
}
rpm_version() {
    env HOME="$dest/home" rpm --root "$dest/dnf/$1" -q --qf '%{VERSION}' greet 2>/dev/null >"$dest/rpm.out" || return 0
    cat "$dest/rpm.out"
}
dnf_refuses() {
    local name=$1 words=$2
    dnf_setup "$name" "$name" >"$dest/dnf-$name.log" 2>&1
    ! dnf_in "$name" install greet >>"$dest/dnf-$name.log" 2>&1 ||
        fail "dnf installed greet from the $name variant: $(cat "$dest/dnf-$name.log")"
    grep -E "$words" "$dest/dnf-$name.log" >/dev/null ||
        fail "dnf refused the $name variant without saying $words: $(cat "$dest/dnf-$name.log")"
    [ -z "$(rpm_version "$name")" ] || fail "dnf: the $name variant left greet installed"
    echo "dnf: $name refused: $(grep -m 1 -E "$words" "$dest/dnf-$name.log" | cut -c1-160)"
}

repository_check() {
    local started=$SECONDS codename codenames=()
    roots=$dest/roots
    make_roots &
    local roots_pid=$!
    # rpm's database and macros: for the packages' making, a home of their
    # own; for dnf, the install root's database.
    export GNUPGHOME=$dest/gnupg HOME=$dest/home-build
    mkdir -m 0700 "$GNUPGHOME" "$dest/home" "$HOME"
    printf '%%_dbpath /var/lib/rpm\n' >"$dest/home/.rpmmacros"
    key=$(new_key 'greet repository check <check@example.invalid>')
    other=$(new_key 'another key <other@example.invalid>')
    release "$dest/dist1" "$build" sources
    newer_release
    start_server
    repository good "$dest/dist1"
    variants
    wait "$roots_pid" || fail "the roots could not be made"
    for codename in $(debian_releases); do
        codenames+=("$(debian_field "$codename" codename)")
    done
    echo "packages, repository and roots ready in $((SECONDS - started)) s"

    # The older release, as the README installs it.
    for codename in "${codenames[@]}"; do
        in_root "$codename" good "$(readme_lines "On Debian" "http://127.0.0.1:$port/good")" ||
            fail "$codename: the README's lines failed: $(cat "$dest/$codename-good.log")"
        [ "$(installed "$codename" good)" = "$debian_version" ] ||
            fail "$codename: apt installed greet $(installed "$codename" good), not $debian_version"
        greets_in "$codename" good
        echo "$codename: the README's lines installed greet $debian_version, which greets"
        apt_extras "$codename"
        apt_refuses "$codename" packages 'Hash Sum mismatch|[Hh]ashes do not match|unexpected size'
        apt_refuses "$codename" inrelease 'NO_PUBKEY|Missing key'
        apt_refuses "$codename" key 'greet.gpg is not the key'
        apt_refuses "$codename" expired 'is expired'
    done
    dnf_setup good good
    quiet dnf_in good install greet
    [ "$(rpm_version good)" = "$version" ] || fail "dnf installed greet $(rpm_version good), not $version"
    greets "$dest/dnf/good/usr/bin/greet"
    echo "dnf: greet $version installed with gpgcheck and repo_gpgcheck, and greets"
    dnf_refuses repomd 'repomd.xml GPG signature verification error'
    dnf_refuses rpmkey 'not correct for this package|[Pp]ublic key .* is not installed|GPG check FAILED'
    dnf_refuses key 'greet.asc is not the key'

    # The repository turns to both releases; the old indexes stay by hash.
    local xz
    xz=$(sha256sum <"$dest/www/good/apt/dists/stable/main/binary-$native/Packages.xz" | cut -d' ' -f1)
    (cd "$dest/www/good" && sha256sum rpm/packages/* apt/pool/*/g/greet/*) >"$dest/published"
    repository good "$dest/dist1" "$dest/dist2"
    (cd "$dest/www/good" && sha256sum --check --quiet "$dest/published") >"$dest/changed" 2>&1 ||
        fail "turned to both releases, the older one's published files changed: $(head -n 2 "$dest/changed" | paste -sd' ')"
    [ -f "$dest/www/good/apt/dists/stable/main/binary-$native/by-hash/SHA256/$xz" ] ||
        fail "the turned repository lost the old Packages.xz by its hash"
    for codename in "${codenames[@]}"; do
        in_root "$codename" good 'apt update && apt upgrade' ||
            fail "$codename: apt upgrade failed: $(cat "$dest/$codename-good.log")"
        [ "$(installed "$codename" good)" = "$next_debian" ] ||
            fail "$codename: apt upgrade left greet $(installed "$codename" good), not $next_debian"
        greets_in "$codename" good
        in_root "$codename" good 'apt remove greet' || fail "$codename: apt remove failed: $(cat "$dest/$codename-good.log")"
        [ -z "$(installed "$codename" good)" ] || fail "$codename: apt remove left greet installed"
        echo "$codename: apt upgrade brought greet $next_debian, which greets; apt remove took it away"
    done
    quiet dnf_in good upgrade
    [ "$(rpm_version good)" = "$next" ] || fail "dnf upgrade left greet $(rpm_version good), not $next"
    greets "$dest/dnf/good/usr/bin/greet"
    quiet dnf_in good remove greet
    [ -z "$(rpm_version good)" ] || fail "dnf remove left greet installed"
    echo "dnf: upgrade brought greet $next, which greets; remove took it away"
    echo "the repository check took $((SECONDS - started)) s"
}

repository_check
