#!/usr/bin/env bash
# docs/layout.md against the tree: every file its tree names is there, every
# file there is named, and every folder has its row in the table of when its
# files run. A build folder in the tree (one with a CMakeCache.txt: build/,
# debhelper's obj-ARCH-linux-gnu, Fedora's redhat-linux-build) is not the
# project's.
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

# What a file is: a command (executable, a "#!" line first), a library (shell
# that others source, CMake), a source (C++, assembly, Go), docs (Markdown) or
# data (anything else).
kind() {
    local file=$1 first
    first=$(head -c 2 "$file")
    if [ -x "$file" ] || [ "$first" = "#!" ]; then
        echo command
        return
    fi
    case $file in
        *.sh | *.cmake | */CMakeLists.txt | CMakeLists.txt) echo library ;;
        *.cpp | *.h | *.S | *.go) echo source ;;
        *.md) echo doc ;;
        *) echo data ;;
    esac
}

# The table's rows as "FOLDER KIND...": its first column names folders in
# code spans ("the top" is "."), its second the kinds of file they hold.
table_rows() {
    sed -n 's/^| \([^|]*\) | \([^|]*\) |.*/\1|\2/p' "$1" | while IFS='|' read -r folders kinds; do
        kinds=$(grep -o 'commands\|libraries\|sources\|docs\|data' <<<"$kinds" |
            sed 's/commands/command/; s/libraries/library/; s/sources/source/; s/docs/doc/' | paste -sd' ') || continue
        [ "$folders" != "the top" ] || echo ". $kinds"
        { grep -o '`[^`]*/`' <<<"$folders" || true; } | tr -d '`' | sed 's|/$||' | while read -r folder; do echo "$folder $kinds"; done
    done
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
    local -A holds=()
    local folder kinds file
    while read -r folder kinds; do holds[$folder]=$kinds; done < <(table_rows "$doc")
    folders=$(sed -n 's/^folder //p' <<<"$named" | sed 's|/$||' | sort -u)
    while read -r path; do
        [ -z "$path" ] || [ -n "${holds[$path]:-}" ] && continue
        echo "docs/layout.md's table has no row for $path/" >&2
        problems=1
    done <<<"$folders"
    # Each file is of a kind its folder's row names; a command is executable
    # and says what runs it.
    while read -r file; do
        [ -n "$file" ] || continue
        kinds=$(kind "$source/$file")
        folder=$(dirname "$file")
        if [[ " ${holds[$folder]:-} " != *" $kinds "* ]]; then
            echo "$file is a $kinds file, which docs/layout.md's row for $folder/ does not name" >&2
            problems=1
        fi
        if [ "$kinds" = command ] && { [ ! -x "$source/$file" ] || [ "$(head -c 2 "$source/$file")" != "#!" ]; }; then
            echo "$file: a command needs both the executable mode and a #! line" >&2
            problems=1
        fi
    done <<<"$files"
    ((!problems)) || fail "docs/layout.md does not match the tree"
    echo "docs/layout.md names all $(wc -l <<<"$files") files and $(wc -l <<<"$folders") folders"
}

layout "$1"
