#!/usr/bin/env bash
# A configured build folder the user cannot write to (one root configured)
# stops the configure with greet's own message, first, naming the folder: as
# a user who is not root, in a folder without write permission; as root, as
# nobody. (A fresh one stops at CMake's own first line.)
#   unwritable.sh SOURCE_DIR BUILD_DIR
source "$(dirname "$0")/common.sh"

unwritable() {
    local source=$1 build=$2 as=() status=0 text settings=() name value
    if [ "$(id -u)" -eq 0 ]; then
        id nobody >/dev/null 2>&1 && command -v runuser >/dev/null ||
            skip "root writes to any folder, and there is no user nobody to configure as"
        # A copy that nobody can read, as a checkout made under umask 077 is
        # not, and a build folder beside it, in a folder of /tmp, which nobody
        # can reach as it cannot the scratch folder of a check that runs this
        # one; build folders in the tree (any folder with a CMake cache) stay out.
        dest=$(mktemp -d /tmp/greet-unwritable.XXXXXX)
        at_exit "rm -rf $(printf %q "$dest")"
        chmod 0755 "$dest"
        mkdir "$dest/source"
        tar -C "$source" --exclude-tag-all=CMakeCache.txt --exclude=./.git -c . | tar -C "$dest/source" -x
        chmod -R a+rX "$dest/source"
        source=$dest/source
        as=(runuser -u nobody --)
    fi
    # The build's own compiler, and its toolchain file (in the copy, if one
    # was made): a root made to cross-build has no native compiler.
    for name in CMAKE_TOOLCHAIN_FILE CMAKE_CXX_COMPILER GREET_ARCH GREET_LIBC; do
        value=$(cache_value "$build" "$name")
        [ -z "$value" ] || settings+=("-D$name=${value/#"$1"/$source}")
    done
    cmake -S "$source" -B "$dest/build" -DBUILD_TESTING=OFF "${settings[@]}" >"$dest/out" 2>&1 ||
        fail "the build folder does not configure: $(cat "$dest/out")"
    if [ ${#as[@]} -eq 0 ]; then
        chmod -R a-w "$dest/build"
    else
        chmod -R a+rX "$dest/build"
    fi
    "${as[@]}" cmake -S "$source" -B "$dest/build" >"$dest/out" 2>&1 || status=$?
    [ $status -ne 0 ] || fail "a build folder without write permission configured"
    text=$(tr -s ' \n' ' ' <"$dest/out")
    [[ $text == "CMake Error at CMakeLists.txt:"*" (message): cannot write to the build folder $dest/build: "* ]] ||
        fail "a build folder without write permission did not stop first with the line naming it: $(cat "$dest/out")"
    echo "a build folder without write permission: $(sed -n 2p "$dest/out" | sed 's/^ *//')..."
}

unwritable "$1" "$(cd "$2" && pwd)"
