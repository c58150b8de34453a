#!/usr/bin/env bash
# The manual page renders without warnings and carries the version and the
# date of the changelog's newest entry:
#   manpage.sh PAGE CHANGELOG    (exit status 77: skipped, no groff)
source "$(dirname "$0")/common.sh"

manpage() {
    local page=$1 changelog=$2 warnings version signed date
    command -v groff >/dev/null || skip "the manual page check needs groff (Debian's groff-base)"
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    version=$(sed -n '1s/^greet (\([^)]*\)).*/\1/p' "$changelog")
    signed=$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)
    [ -n "$version" ] && [ -n "$signed" ] || fail "$changelog has no signed first entry"
    # The day as the entry writes it, in its own time zone: "Sun, 20 Dec 2026 23:00:00 -0500" is 2026-12-20.
    date=$(LC_ALL=C date -d "$(cut -d' ' -f2-4 <<<"$signed")" +%F) || fail "no date in \"$signed\""
    grep -qxF ".TH GREET 1 $date \"greet $version\" \"User Commands\"" "$page" ||
        fail "the page's title line is $(grep '^\.TH' "$page"), where the changelog says $version of $date"
    echo "renders cleanly, greet $version of $date, as the changelog's newest entry"
}

manpage "$1" "$2"
