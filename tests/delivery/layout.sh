#!/usr/bin/env bash
# docs/layout.md against the tree: every file its tree names is there, every
# file there is named, and every folder has its row in the table of when its
# files run.
#   layout.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"

# The paths of layout.md's tree (its first fenced block): two spaces a level,
# a folder's name ending in "/", a file's name followed by what it is.
tree_paths() {
    awk '/^```/ { if (inside) exit; inside = 1; next }
        inside {
            match($0, /^ */)
            level = RLENGTH / 2
            name = substr($0, RLENGTH + 1)
            sub(/ .*/, "", name)
            path = ""
            for (i = 0; i < level; i++) path = path folder[i]
            if (name ~ /\/$/) { folder[level] = name; print "folder " path name }
            else print "file " path name
        }' "$1"
}

# The files that are the project's: git's list in a checkout, tracked or
# about to be (not ignored), else every file but the folders .gitignore keeps
# out at the top (build/, dist/), as in the unpacked source archive.
project_files() {
    local source=$1
    if command -v git >/dev/null &&
        [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source" && pwd -P)" ]; then
        git -C "$source" ls-files --cached --others --exclude-standard | sort -u |
            while read -r path; do [ ! -e "$source/$path" ] || echo "$path"; done
    else
        local prune=() dir
        for dir in $(sed -n 's|^/\([^/*]*\)/$|\1|p' "$source/.gitignore"); do
            prune+=(-path "./$dir" -prune -o)
        done
        (cd "$source" && find . "${prune[@]}" -type f -print | sed 's|^\./||' | sort)
    fi
}

layout() {
    local source=$1 doc=$1/docs/layout.md named files folders rows problems=0 path
    named=$(tree_paths "$doc")
    [ -n "$named" ] || fail "docs/layout.md has no tree"
    files=$(project_files "$source")
    while read -r path; do
        echo "docs/layout.md names $path, which is not in the tree" >&2
        problems=1
    done < <(comm -13 <(echo "$files") <(sed -n 's/^file //p' <<<"$named" | sort))
    while read -r path; do
        echo "docs/layout.md does not name $path: add it to its tree" >&2
        problems=1
    done < <(comm -23 <(echo "$files") <(sed -n 's/^file //p' <<<"$named" | sort))
    # The table's first column names folders in code spans.
    rows=$(sed -n 's/^| \([^|]*\) |.*/\1/p' "$doc" | grep -o '`[^`]*/`' | tr -d '`' | sort -u)
    folders=$(sed -n 's/^folder //p' <<<"$named" | sort -u)
    while read -r path; do
        [ -z "$path" ] && continue
        echo "docs/layout.md's table does not say when the files of $path run" >&2
        problems=1
    done < <(comm -23 <(echo "$folders") <(echo "$rows"))
    ((!problems)) || fail "docs/layout.md does not match the tree"
    echo "docs/layout.md names all $(wc -l <<<"$files") files and $(wc -l <<<"$folders") folders"
}

layout "$1"
