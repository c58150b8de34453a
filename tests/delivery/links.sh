#!/usr/bin/env bash
# The documentation's relative links and anchors:
#   links.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"

# The text of a Markdown file without its code: fenced blocks and inline
# spans, where a "](" or a "#" is no link and no heading.
prose() {
    awk '/^[[:space:]]*```/ { fenced = !fenced; next } !fenced' "$1" | sed 's/`[^`]*`//g'
}

# A heading's anchor as the Markdown renderers make it: lower case, spaces to
# hyphens, other punctuation dropped.
anchors() {
    prose "$1" | sed -n 's/^#\{1,6\}[[:space:]]\{1,\}//p' | tr '[:upper:]' '[:lower:]' |
        sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

# Every relative link of the documentation names a file that exists, and
# every anchor a heading of the file it points into.
links() {
    local source=$1 doc link path anchor target broken=0 count=0
    for doc in "$source"/README.md "$source"/docs/*.md; do
        while read -r link; do
            case $link in *://* | mailto:*) continue ;; esac
            count=$((count + 1))
            path=${link%%#*}
            anchor=
            [ "$path" = "$link" ] || anchor=${link#*#}
            if [ -z "$path" ]; then target=$doc; else target=$(dirname "$doc")/$path; fi
            if [ ! -e "$target" ]; then
                echo "${doc#"$source"/}: $link: no such file" >&2
                broken=1
            elif [ -n "$anchor" ] && ! anchors "$target" | grep -xF -- "$anchor" >/dev/null; then
                echo "${doc#"$source"/}: $link: no such heading" >&2
                broken=1
            fi
        done < <(prose "$doc" | grep -o '\](\([^)]*\))' | sed 's/^](//; s/)$//; s/[[:space:]].*//')
    done
    ((!broken)) || fail "broken links in the documentation"
    ((count > 0)) || fail "no links found in the documentation"
    echo "$count relative links and anchors, all found"
}

links "$1"
