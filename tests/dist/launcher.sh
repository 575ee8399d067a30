#!/bin/sh
# The installed bin/cragfire in a temporary prefix, run with `--help` (the real client, which
# creates its directories and log and exits without a display) for each way a user's
# directories can be found: the run directory's config.ini and cache/ are links into the XDG
# directories, an older installation's files move there, files of the user's are never
# overwritten, and CRAGFIRE_HOME keeps everything in one directory.
#   launcher.sh BUILD_DIR
set -u
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/cragfire-launcher.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
failed=0
fail() {
    echo "FAIL: $case: $*" >&2
    failed=1
}
prefix=$root/prefix
cmake --install "$build" --prefix "$prefix" >"$root/install.txt" 2>&1 ||
    { cat "$root/install.txt" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# launch: bin/cragfire --help from / with HOME and the XDG variables of this case.
launch() {
    (cd / && env -u DISPLAY HOME="$root/$case/home" "$@" "$prefix/bin/cragfire" --help \
        >"$root/$case.txt" 2>&1) || fail "exit status $?: $(tail -n 3 "$root/$case.txt")"
}
links_to() {
    [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ] || fail "$1 is not a link to $2"
}
is_dir() {
    [ -d "$1" ] && [ ! -L "$1" ] || fail "$1 is not a directory of its own"
}

case=defaults
h=$root/$case/home
mkdir -p "$h"
launch
links_to "$h/.local/share/cragfire/config.ini" "$h/.config/cragfire/config.ini"
links_to "$h/.local/share/cragfire/cache" "$h/.cache/cragfire"
cmp -s "$h/.config/cragfire/config.ini" "$prefix/share/cragfire/config.ini" || fail "config.ini is not the installed one"
is_dir "$h/.local/share/cragfire/logs"
is_dir "$h/.local/share/cragfire/screenshots"
links_to "$h/.local/share/cragfire/png" "$prefix/share/cragfire/png"

case=xdg
h=$root/$case/home
x=$root/$case/xdg
mkdir -p "$h"
launch XDG_DATA_HOME="$x/data" XDG_CONFIG_HOME="$x/config" XDG_CACHE_HOME="$x/cache"
links_to "$x/data/cragfire/config.ini" "$x/config/cragfire/config.ini"
links_to "$x/data/cragfire/cache" "$x/cache/cragfire"
[ -f "$x/config/cragfire/config.ini" ] || fail "no config.ini in XDG_CONFIG_HOME"
is_dir "$x/cache/cragfire"
is_dir "$x/data/cragfire/screenshots"
[ -n "$(ls "$x/data/cragfire/logs")" ] || fail "no log in the run directory"
[ ! -e "$h/.local" ] && [ ! -e "$h/.config" ] && [ ! -e "$h/.cache" ] || fail "wrote into HOME"

case=older-installation
h=$root/$case/home
run=$h/.local/share/cragfire
mkdir -p "$run/cache"
echo "name = Veteran" >"$run/config.ini"
echo map >"$run/cache/0A0B0C0D.vxl"
launch
links_to "$run/config.ini" "$h/.config/cragfire/config.ini"
links_to "$run/cache" "$h/.cache/cragfire"
grep -q Veteran "$h/.config/cragfire/config.ini" || fail "the user's config.ini was not moved"
[ -f "$h/.cache/cragfire/0A0B0C0D.vxl" ] || fail "the cached map was not moved"

case=both-exist
h=$root/$case/home
run=$h/.local/share/cragfire
mkdir -p "$run" "$h/.config/cragfire"
echo "name = Here" >"$run/config.ini"
echo "name = There" >"$h/.config/cragfire/config.ini"
launch
grep -q Here "$run/config.ini" && [ ! -L "$run/config.ini" ] || fail "the run directory's config.ini was replaced"
grep -q There "$h/.config/cragfire/config.ini" || fail "the XDG config.ini was overwritten"

case=cragfire-home
h=$root/$case/home
mkdir -p "$h"
launch CRAGFIRE_HOME="$root/$case/run" XDG_CONFIG_HOME="$root/$case/config"
[ -f "$root/$case/run/config.ini" ] && [ ! -L "$root/$case/run/config.ini" ] || fail "no config.ini of its own"
is_dir "$root/$case/run/cache"
[ ! -e "$root/$case/config" ] && [ ! -e "$h/.config" ] || fail "CRAGFIRE_HOME still wrote elsewhere"

case=version
h=$root/$case/home
mkdir -p "$h"
out=$(cd / && env -u DISPLAY HOME="$h" "$prefix/bin/cragfire" --version 2>&1) || fail "exit status $?: $out"
case $out in "cragfire "[0-9]*) ;; *) fail "printed '$out'" ;; esac
[ -z "$(ls -A "$h")" ] || fail "made $(ls -A "$h") in HOME"

[ "$failed" -eq 0 ] && echo "ok: every case"
exit "$failed"
