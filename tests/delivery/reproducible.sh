#!/usr/bin/env bash
# A second build of the commit is the same to the byte:
#   reproducible.sh SOURCE_DIR BUILD_DIR
source "$(dirname "$0")/common.sh"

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

reproducible "$1" "$2"
