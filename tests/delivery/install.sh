#!/usr/bin/env bash
# The install rules:
#   install.sh BUILD_DIR
source "$(dirname "$0")/common.sh"

# The tree `cmake --install` makes is the program and its documentation; what
# only the Debian package wants (the lintian override) is not in it.
install_tree() {
    local build=$1 files libc copyright root=$dest/root
    # A folder of its own: the scratch folder holds the tools' HOME too.
    DESTDIR=$root cmake --install "$build" --prefix /opt/greet --strip >/dev/null
    files=$(cd "$root" && find . -type f | sort)
    [ "$files" = "$(printf '%s\n' ./opt/greet/bin/greet ./opt/greet/share/doc/greet/changelog.gz \
        ./opt/greet/share/doc/greet/copyright ./opt/greet/share/man/man1/greet.1.gz)" ] ||
        fail "installed files: $files"
    check_installed_greet "$root/opt/greet/bin/greet"
    zcat "$root/opt/greet/share/man/man1/greet.1.gz" | cmp -s - "$build/greet.1" ||
        fail "the installed manual page is not the build's"
    # The licences travel with the executable: greet's, and its C library's.
    libc=$(cache_value "$build" GREET_LIBC)
    copyright=$root/opt/greet/share/doc/greet/copyright
    grep -q '^Upstream-Name: greet$' "$copyright" && grep -q "^ $libc: " "$copyright" ||
        fail "the copyright file lacks greet's or $libc's paragraph"
    echo "DESTDIR and prefix respected, executable stripped, greet's and $libc's licences"
}

install_tree "$1"
