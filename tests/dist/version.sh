#!/bin/sh
# Every program answers --version with "<name> <project version>" on standard output and exit
# status 0, without a display and without creating anything in its working directory.
#   version.sh VERSION NAME=PROGRAM...   (CRAGFIRE_LIST_BIN adds the list service when built)
set -u
version=$1
shift
[ -n "${CRAGFIRE_LIST_BIN:-}" ] && set -- "$@" "cragfire-list=$CRAGFIRE_LIST_BIN"
[ $# -ge 1 ] || { echo "FAIL: no programs given" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/cragfire-version.XXXXXX") || exit 1
trap 'rm -rf "$dir" "$dir.err"' EXIT
failed=0
for case in "$@"; do
    bad=0
    name=${case%%=*}
    program=${case#*=}
    out=$(cd "$dir" && env -u DISPLAY "$program" --version 2>"$dir.err")
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL: $name --version exited with $status: $(cat "$dir.err")" >&2
        bad=1
    elif [ "$out" != "$name $version" ]; then
        echo "FAIL: $name --version printed '$out', expected '$name $version'" >&2
        bad=1
    fi
    left=$(ls -A "$dir")
    if [ -n "$left" ]; then
        echo "FAIL: $name --version created: $left" >&2
        bad=1
        rm -rf "${dir:?}"/*
    fi
    if [ "$bad" -eq 0 ]; then
        echo "ok: $name $version"
    else
        failed=1
    fi
done
exit "$failed"
