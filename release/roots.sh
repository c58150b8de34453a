# shellcheck shell=bash
# The release's roots of other Debian releases, kept in GREET_ROOTS and shared
# by every release on the machine. Sourced by release/release, which gives the
# hooks:
#
#   root_make DIR RELEASE       makes and equips a root of RELEASE in DIR, empty;
#                               on failure root_failure names what failed
#   root_packages DIR RELEASE   prints the packages a root of RELEASE must hold
#   say TEXT, stop TEXT         a line of the release; the line that ends it
#
# and calls root_acquire RELEASE, which sets root to the folder of a complete
# root of RELEASE, locked for as long as this process (or anything it started)
# lives, root_collect, which removes what interrupted releases left, and,
# from root_make, root_equip, which enters a new root to equip it.
#
# GREET_ROOTS/CODENAME is a symbolic link to the root in use, CODENAME.XXXXXX:
# a root is made in a folder of its own and the link is turned to it, by one
# rename, only once it is made and equipped, with its package list beside it
# (CODENAME.XXXXXX.packages). So a folder no link names is never trusted, and
# a root a release is using stays until that release ends. The locks:
#   CODENAME.lock         exclusive while a release looks at, makes or turns
#                         the link (a second release waits, and says so)
#   CODENAME.XXXXXX.lock  shared by every release that uses that root; a folder
#                         the link no longer names goes once nobody holds it

# lock FD MODE WHAT: takes flock's lock MODE (-s, -x) on FD, saying in one line
# what it waits for when it must.
lock() {
    flock -n "$2" "$1" && return
    say "waiting for $3"
    flock "$2" "$1"
}

# root_collect CODENAME: with CODENAME.lock held, removes every root folder
# the link does not name and no release uses: half-made ones, replaced ones.
# A root folder's lock is opened only with CODENAME.lock held, so none is
# taken between the look and the removal.
root_collect() {
    local codename=$1 current='' dir fd
    current=$(readlink "$GREET_ROOTS/$codename" 2>/dev/null) || true
    # A folder where the link belongs is a root of an older layout: not trusted.
    if [ -d "$GREET_ROOTS/$codename" ] && [ ! -L "$GREET_ROOTS/$codename" ]; then
        root_remove "$GREET_ROOTS/$codename"
    fi
    rm -f "$GREET_ROOTS/.$codename.link."*
    for dir in "$GREET_ROOTS/$codename".??????; do
        [ -d "$dir" ] && [ "${dir##*/}" != "$current" ] || continue
        exec {fd}>"$dir.lock"
        if flock -n -x "$fd"; then
            root_remove "$dir"
        fi
        exec {fd}>&-
    done
}

# root_remove DIR: a root folder and the files beside it. --one-file-system:
# a mount left in it (a killed entry's) is never followed into.
root_remove() {
    rm -rf --one-file-system "$1" && rm -f "$1.lock" "$1.packages"
}

# root_acquire RELEASE: sets root to a complete root of RELEASE with the
# packages root_packages names, made here when there is none, or none with
# those packages, and holds its shared lock.
root_acquire() {
    local release=$1 codename link make_fd use_fd current wanted
    codename=$(debian_field "$release" codename)
    link=$GREET_ROOTS/$codename
    mkdir -p "$GREET_ROOTS"
    exec {make_fd}>"$link.lock"
    lock "$make_fd" -x "another release, which is making or checking the Debian $release root ($link)"
    root_collect "$codename"
    if current=$(readlink "$link") && [ -f "$GREET_ROOTS/$current.packages" ]; then
        root=$GREET_ROOTS/$current
        exec {use_fd}>"$root.lock"
        flock -s "$use_fd"
        wanted=$(root_packages "$root" "$release") || stop "the Debian $release root's package list: root_packages failed"
        if [ "$wanted" = "$(cat "$root.packages")" ]; then
            say "the Debian $release root ($root) is made, with the packages it needs"
            exec {make_fd}>&-
            return
        fi
        say "the Debian $release root's package list changed: it is made afresh beside the old one"
        exec {use_fd}>&-
    fi
    root=$(mktemp -d "$link.XXXXXX")
    chmod 0755 "$root"
    exec {use_fd}>"$root.lock"
    flock -s "$use_fd"
    root_making=$root
    # The making runs without the link's lock: a helper it leaves running (an
    # agent) must not hold it after this release.
    root_failure=
    root_make "$root" "$release" {make_fd}>&- || {
        # A full file system is said as such; the tools' own words are theirs.
        local avail
        avail=$(($(df --output=avail -k "$GREET_ROOTS" | tail -n 1)))
        root_remove "$root"
        root_making=
        [ "$avail" -ge 65536 ] || stop "making the Debian $release root: no space left in $GREET_ROOTS" \
            "($avail KiB free): ${root_failure:-it failed}"
        stop "making the Debian $release root: ${root_failure:-it failed}"
    }
    wanted=$(root_packages "$root" "$release") || stop "the Debian $release root's package list: root_packages failed"
    printf '%s\n' "$wanted" >"$root.packages.new"
    mv "$root.packages.new" "$root.packages"
    ln -sfn "${root##*/}" "$GREET_ROOTS/.$codename.link.$$"
    mv -T "$GREET_ROOTS/.$codename.link.$$" "$link"
    root_making=
    # The root it replaced, unless a release still uses it.
    root_collect "$codename"
    exec {make_fd}>&-
}

# root_abandon: removes the root this release was making when it stops.
root_abandon() {
    [ -z "${root_making:-}" ] || root_remove "$root_making"
    root_making=
}

# root_equip DIR COMMAND...: runs COMMAND, which enters the new root DIR
# (tools/enter-root, the caller's in_root) with each folder of the caller's
# trees bound at its own path, and then removes the mount points that made in
# DIR itself. A tree under /tmp has its mount point in the scratch folder that
# is the root's /tmp, which goes with that folder: none is looked for in DIR.
root_equip() {
    local dir=$1 tree path made=()
    shift
    for tree in "${trees[@]}"; do
        [[ $tree != /tmp/* ]] || continue
        path=$tree
        while [ ! -e "$dir$(dirname "$path")" ]; do path=$(dirname "$path"); done
        # Two trees under one new folder (a worktree's checkout and its
        # repository's git folder) make it once: find removes it once.
        [ -e "$dir$path" ] || [[ " ${made[*]} " == *" $dir$path "* ]] || made+=("$dir$path")
    done
    "$@" || return
    [ ${#made[@]} -eq 0 ] || find "${made[@]}" -depth -type d -empty -delete
}
