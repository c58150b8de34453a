#!/usr/bin/env bash
# Every command a developer runs, each executable file of the project outside
# tests/ and packaging/ (which CTest and debhelper run with their own
# arguments), prints its usage on --help, with status 0, and refuses an
# unknown option with status 2 and a line on standard error, having written
# nothing on standard output: it refuses before it acts.
#   usage.sh SOURCE_DIR
source "$(dirname "$0")/common.sh"

source_dir=$(cd "$1" && pwd)
faults=0
while read -r path; do
    [[ $path != tests/* && $path != packaging/* && -x $source_dir/$path ]] || continue
    # Each ends at once; the time-out only stops one that went on to act.
    (cd "$dest" && timeout 60 "$source_dir/$path" --help </dev/null >"$dest/out" 2>"$dest/err") && status=0 || status=$?
    if [ $status -ne 0 ] || [ ! -s "$dest/out" ]; then
        echo "$path --help: status $status, $(wc -c <"$dest/out") bytes of usage: $(head -n 1 "$dest/err")" >&2
        faults=$((faults + 1))
    fi
    (cd "$dest" && timeout 60 "$source_dir/$path" --no-such-option </dev/null >"$dest/out" 2>"$dest/err") && status=0 || status=$?
    if [ $status -ne 2 ] || [ -s "$dest/out" ] || [ ! -s "$dest/err" ]; then
        echo "$path --no-such-option: status $status, not 2 with a line on standard error and nothing on standard output" >&2
        faults=$((faults + 1))
    fi
done < <(project_files "$source_dir")
[ $faults -eq 0 ] || fail "$faults of the commands' answers to --help or an unknown option are wrong"
echo "every command prints its usage on --help and refuses an unknown option"
