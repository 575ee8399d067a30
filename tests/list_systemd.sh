#!/bin/sh
# The list service's systemd units: systemd-analyze verify finds nothing to complain about (it
# needs no running systemd), and the offline security analysis keeps the exposure low.
# list_systemd.sh SOURCE_DIR LIST_BINARY; exit 77 (skipped) without systemd-analyze.
set -eu
source_dir=$1
binary=$2
command -v systemd-analyze >/dev/null || { echo "no systemd-analyze: skipped"; exit 77; }
[ -x "$binary" ] || { echo "$binary is not built: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for unit in "$source_dir"/dist/systemd/cragfire-list*.service; do
    name=$(basename "$unit")
    # A template is checked as one of its instances.
    case "$name" in *@.service) name=$(echo "$name" | sed 's/@\.service$/@32881.service/') ;; esac
    # The unit names the installed binary; the check needs one that exists here.
    sed "s|@bindir@/cragfire-list|$binary|" "$unit" >"$work/$name"
    if ! systemd-analyze verify "$work/$name" >"$work/out" 2>&1 || [ -s "$work/out" ]; then
        echo "FAIL: systemd-analyze verify $name:"; cat "$work/out"; status=1
    fi
    if ! systemd-analyze security --offline=yes --threshold=20 "$work/$name" >"$work/security" 2>&1; then
        echo "FAIL: $name is exposed:"; tail -n 3 "$work/security"; status=1
    fi
    grep -h "Overall exposure" "$work/security" || true
    for directive in NoNewPrivileges=yes ProtectSystem=strict DynamicUser=yes; do
        grep -qx "$directive" "$unit" || { echo "FAIL: $name lacks $directive"; status=1; }
    done
done
exit "$status"
