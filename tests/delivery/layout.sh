#!/usr/bin/env bash
# Every file of the project against the rules of docs/layout.md's table: its
# folder has a row, the row names the file's kind, and the file has the run
# bit where, and only where, the row gives it to its commands. A build folder
# in the tree (one with a CMakeCache.txt: build/, debhelper's
# obj-ARCH-linux-gnu, Fedora's redhat-linux-build) is not the project's.
#   layout.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"

# What a file is: a command (a "#!" line first), a library (shell that others
# source or run, CMake), a source (C++, assembly, Go), docs (Markdown) or data
# (anything else).
kind() {
    local file=$1
    if [ "$(head -c 2 "$file")" = "#!" ]; then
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

# The table's rows as "FOLDER|KIND...|RUN": its first column names folders in
# code spans ("the top" is "."), its second the kinds of file they hold, its
# third which of them have the run bit ("commands" or "none").
table_rows() {
    local folders kinds run
    sed -n 's/^| \([^|]*\) | \([^|]*\) | \([^|]*\) |.*/\1|\2|\3/p' "$1" | while IFS='|' read -r folders kinds run; do
        kinds=$(grep -o 'commands\|libraries\|sources\|docs\|data' <<<"$kinds" |
            sed 's/commands/command/; s/libraries/library/; s/sources/source/; s/docs/doc/' | paste -sd' ') || continue
        run=${run%% *}
        [ "$folders" != "the top" ] || echo ".|$kinds|$run"
        { grep -o '`[^`]*/`' <<<"$folders" || true; } | tr -d '`' | sed 's|/$||' |
            while read -r folder; do echo "$folder|$kinds|$run"; done
    done
}

layout() {
    local source=$1 doc=$1/docs/layout.md files problems=0
    local -A holds=() runs=() missing=()
    local folder kinds run file
    while IFS='|' read -r folder kinds run; do
        holds[$folder]=$kinds runs[$folder]=$run
    done < <(table_rows "$doc")
    [ ${#holds[@]} -gt 0 ] || fail "docs/layout.md has no table of folders"
    files=$(project_files "$source")
    while read -r file; do
        [ -n "$file" ] || continue
        folder=$(dirname "$file")
        if [ -z "${holds[$folder]:-}" ]; then
            [ -n "${missing[$folder]:-}" ] || echo "docs/layout.md's table has no row for $folder/" >&2
            missing[$folder]=1 problems=1
            continue
        fi
        kinds=$(kind "$source/$file")
        if [[ " ${holds[$folder]} " != *" $kinds "* ]]; then
            echo "$file is a $kinds file, which docs/layout.md's row for $folder/ does not name" >&2
            problems=1
        fi
        if [ -x "$source/$file" ] && [ "${runs[$folder]}" != commands ]; then
            echo "$file has the run bit, which docs/layout.md's row for $folder/ gives no file" >&2
            problems=1
        elif [ -x "$source/$file" ] && [ "$kinds" != command ]; then
            echo "$file has the run bit but no #! line" >&2
            problems=1
        elif [ ! -x "$source/$file" ] && [ "$kinds" = command ]; then
            echo "$file has a #! line but not the run bit" >&2
            problems=1
        fi
    done <<<"$files"
    ((!problems)) || fail "the tree does not keep the rules of docs/layout.md"
    echo "all $(wc -l <<<"$files") files keep the rules of docs/layout.md's ${#holds[@]} folders"
}

layout "$1"
