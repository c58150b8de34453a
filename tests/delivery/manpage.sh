#!/usr/bin/env bash
# The manual page renders without warnings and names the version:
#   manpage.sh PAGE VERSION
source "$(dirname "$0")/common.sh"

manpage() {
    local page=$1 version=$2 warnings
    warnings=$(groff -man -ww -Tutf8 "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "groff warns: $warnings"
    grep -q "^\.TH GREET 1 .*\"greet $version\"" "$page" || fail "page does not name version $version"
    echo "renders cleanly, version $version"
}

manpage "$1" "$2"
