#!/usr/bin/env bash
# A second build of the commit is the same to the byte:
#   .ci/reproducible.sh SOURCE_DIR BUILD_DIR      an architecture's build and its packages
#   .ci/reproducible.sh --sources SOURCE_DIR      the source archive and the source packages
usage() {
    echo "usage: .ci/reproducible.sh SOURCE_DIR BUILD_DIR | --sources SOURCE_DIR"
    echo "  a second build of the commit, its packages and image, or its source packages, byte for byte the first"
}
case "$#:${1:-}" in
    1:--help | 1:-h) usage && exit 0 ;;
    2:--sources) ;;
    2:-*) usage >&2 && exit 2 ;;
    2:*) ;;
    *) usage >&2 && exit 2 ;;
esac
source "$(dirname "$0")/../tests/delivery/common.sh"

# The packages of a build folder, made afresh: cpack_all BUILD_DIR.
cpack_all() {
    (cd "$1" && rm -f greet-*.tar.gz && quiet cpack -G TGZ)
}

# The executable and every package of BUILD_DIR are those of OTHER_DIR, to
# the byte: same_build BUILD_DIR OTHER_DIR WHAT.
same_build() {
    local made
    cmp "$1/greet" "$2/greet" || fail "$3: greet differs"
    for made in "$1"/greet-*.tar.gz; do
        cmp "$made" "$2/$(basename "$made")" || fail "$3: $(basename "$made") differs"
    done
}

# Builds and packages the committed tree again, from two other sources, and
# the executable and the packages must match the build folder's to the byte:
# a clone made and built under umask 077, and the tree exported by git
# archive, unpacked with the archive's modes (0664) and made read-only,
# inside another project's checkout and built outside it. The image of the
# clone must match too. The export's packages are dated by the changelog,
# not by that other checkout, unless the caller gives the commit's time.
reproducible() {
    local source=$1 build preset other
    build=$(cd "$2" && pwd)
    preset=$(basename "$build")
    other=$dest/clone/build/$preset
    unset SOURCE_DATE_EPOCH
    cpack_all "$build"
    (umask 077 && git clone --quiet "$source" "$dest/clone" && cd "$dest/clone" &&
        quiet cmake --preset "$preset" && quiet cmake --build --preset "$preset" --target greet greet_docs)
    (umask 077 && cpack_all "$other")
    same_build "$build" "$other" "a clone under umask 077"
    # The image, made in each clone's own folder.
    quiet cmake -DBUILDS="$build" -DARCHIVE="$dest/image/greet-oci.tar" -P "$source/release/image.cmake"
    (umask 077 && quiet cmake -DBUILDS="$other" -DARCHIVE="$dest/clone/greet-oci.tar" \
        -P "$dest/clone/release/image.cmake")
    cmp "$dest/image/greet-oci.tar" "$dest/clone/greet-oci.tar" || fail "two builds of the image differ"

    local outer=$dest/outer export=$dest/outer/greet exported=$dest/exported signed dated
    git init --quiet "$outer"
    GIT_COMMITTER_DATE=@1000000000 git -C "$outer" -c user.name=other -c user.email=other@example.org \
        commit --quiet --allow-empty --message "another project"
    mkdir "$export"
    git -C "$source" archive HEAD | tar -x --same-permissions -C "$export"
    chmod -R a-w "$export"
    (cd "$export" && quiet cmake --preset "$preset" -B "$exported" &&
        quiet cmake --build "$exported" --target greet greet_docs)
    (export SOURCE_DATE_EPOCH && SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct) &&
        cpack_all "$exported")
    same_build "$build" "$exported" "a read-only git archive export"
    (cd "$exported" && rm greet-*.tar.gz && quiet cpack -G TGZ)
    signed=$(sed -n 's/^ -- .*>  //p' "$source/changelog" | head -n 1)
    dated=$(TZ=UTC date -d "$signed" '+%Y-%m-%d %H:%M')
    ! TZ=UTC tar -tvzf "$exported"/greet-*.tar.gz | grep -v " $dated " ||
        fail "an exported tree inside another checkout is not dated by its changelog ($dated)"
    echo "$preset: greet and the tarball of a clone under" \
        "umask 077 and of a read-only git archive export are byte-identical, and the clone's image;" \
        "the export is dated by its changelog"
    # The release's binary packages, built again from the same source
    # packages under umask 077 in another scratch folder, whatever time it is.
    packages "$build"
    mkdir "$dest/again" "$dest/again-tmp"
    (umask 077 && TMPDIR=$dest/again-tmp SOURCE_DATE_EPOCH=1 quiet cmake -DSOURCES="$packages/sources" \
        -DARCH="$(cache_value "$build" GREET_ARCH)" -DOUTPUT="$dest/again" -P "$source/release/binary_packages.cmake")
    for made in "$dest/again"/*; do
        cmp "$made" "$packages/${made##*/}" || fail "two builds of $(basename "$made") from its source package differ"
    done
    echo "$preset: $(cd "$dest/again" && ls | paste -sd' '), built twice from the source packages, are byte-identical"
}

# The source archive and the source packages as the release makes them,
# from two clones of the commit in folders of different names and depths,
# the second under umask 077: the archive, greet-VERSION-1.src.rpm, the .dsc,
# the .debian.tar.xz and the orig tarball of both must be the same bytes.
sources() {
    local source=$1 clone epoch version made
    epoch=$(git -C "$source" log -1 --format=%ct)
    version=$(sed -n '1s/^greet (\([^)]*\)).*/\1/p' "$source/changelog")
    for clone in "$dest/one" "$dest/other/clone of greet"; do
        (if [ "$clone" != "$dest/one" ]; then umask 077; fi
            git clone --quiet "$source" "$clone" && mkdir "$clone.out" && cd "$clone" &&
            git -c tar.umask=0022 -c tar.tar.gz.command="gzip -cn9" archive --format=tar.gz \
                --prefix="greet-$version/" --output="$clone.out/greet-$version.tar.gz" HEAD &&
            SOURCE_DATE_EPOCH=$epoch quiet cmake -DARCHIVE="$clone.out/greet-$version.tar.gz" \
                -DOUTPUT="$clone.out" -P release/source_packages.cmake)
    done
    [ "$(ls "$dest/one.out" | wc -l)" -eq 5 ] || fail "the source packages are not five files: $(ls "$dest/one.out")"
    for made in "$dest/one.out"/*; do
        cmp "$made" "$dest/other/clone of greet.out/${made##*/}" ||
            fail "two clones give two $(basename "$made")"
    done
    echo "the source archive, $(cd "$dest/one.out" && ls | grep -v "^greet-$version.tar.gz$" | paste -sd' ')" \
        "of two clones in two folders, one under umask 077, are byte-identical"
}

if [ "$1" = --sources ]; then
    sources "$2"
else
    reproducible "$1" "$2"
fi
