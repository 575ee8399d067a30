#!/bin/sh
# `cmake --install` into a temporary prefix, then every installed file the desktop, the
# software centres, man and systemd read is checked by their own validators:
# desktop-file-validate, appstreamcli (offline), man --warnings and systemd-analyze verify.
# The sample server.ini must start the installed server.
#   validate.sh BUILD_DIR
set -u
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(cragfire VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
root=$(mktemp -d "${TMPDIR:-/tmp}/cragfire-dist.XXXXXX") || exit 1
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

prefix=$root/usr
cmake --install "$build" --prefix "$prefix" >"$root/install.txt" 2>&1 ||
    { cat "$root/install.txt" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

for file in bin/cragfire bin/cragfire-server bin/cragfire-mapgen lib/cragfire/cragfire \
    share/cragfire/config.ini share/cragfire/fonts/Fixedsys.ttf share/cragfire/fonts/Terminal.ttf \
    share/applications/cragfire.desktop \
    share/man/man6/cragfire.6.gz share/man/man6/cragfire-server.6.gz share/man/man6/cragfire-mapgen.6.gz \
    share/doc/cragfire-server/server.ini lib/systemd/system/cragfire-server@.service; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done

# The desktop entry: valid, started through PATH, its icon in the hicolor theme at every size.
entry=$prefix/share/applications/cragfire.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed"
[ -z "$out" ] || fail "desktop-file-validate: $out"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$prefix/bin/${exec_line%% *}" ] || fail "the desktop entry runs '$exec_line', not an installed program"
case " $exec_line " in *" %u "*) ;; *) fail "the desktop entry passes no link: '$exec_line'" ;; esac
grep -qx 'MimeType=x-scheme-handler/cgf;' "$entry" || fail "the desktop entry does not open cgf:// links"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 16 32 48 64 128 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png" ] || fail "no $size px icon '$icon'"
done

# The metainfo: valid offline, for this version, launching the installed entry, and showing
# screenshots that exist in docs/screenshots.
set -- "$prefix"/share/metainfo/*.metainfo.xml
[ $# -eq 1 ] && [ -f "$1" ] || fail "not one metainfo file: $*"
metainfo=$1
out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" || fail "no release entry for $version"
launchable=$(sed -n 's/.*<launchable type="desktop-id">\(.*\)<\/launchable>.*/\1/p' "$metainfo")
[ -f "$prefix/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', which is not installed"
shots=$(sed -n 's/.*<image>.*\/\([^/]*\)<\/image>.*/\1/p' "$metainfo")
[ -n "$shots" ] || fail "the metainfo shows no screenshot"
for shot in $shots; do
    [ -f "$source_dir/docs/screenshots/$shot" ] || fail "the metainfo shows docs/screenshots/$shot, which does not exist"
done

# The manual pages: no warning from man, the right name and this version.
for page in "$prefix"/share/man/man6/*.6.gz; do
    name=$(basename "$page" .6.gz)
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings $name: $warnings"
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
    echo "$text" | grep -Eq "^ *$name +- " || fail "$name(6) does not name $name"
    echo "$text" | grep -q "Cragfire $version" || fail "$name(6) is not for version $version"
done

# The units: verified by systemd against the installed programs, enabled by nobody.
for unit in "$prefix"/lib/systemd/system/*.service; do
    name=$(basename "$unit")
    exec_path=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
    [ "$exec_path" = "$prefix/bin/${exec_path##*/}" ] || fail "$name starts '$exec_path', not an installed program"
    case $name in
    *@.service) check="$root/units/${name%@.service}@check.service" ;;
    *) check="$root/units/$name" ;;
    esac
    mkdir -p "$root/units"
    cp "$unit" "$check"
    out=$(systemd-analyze verify --man=no "$check" 2>&1) || fail "systemd-analyze verify $name: $out"
    [ -z "$out" ] || fail "systemd-analyze verify $name: $out"
done

# The sample config starts the installed server (on loopback, any free port).
sample=$prefix/share/doc/cragfire-server/server.ini
(cd "$root" && exec "$prefix/bin/cragfire-server" --config "$sample" --bind 127.0.0.1 --port 0 \
    --lan no </dev/null >"$root/server.txt" 2>&1) &
server_pid=$!
i=0
until grep -q "Listening on UDP port" "$root/server.txt"; do
    i=$((i + 1))
    if [ "$i" -gt 300 ] || ! kill -0 "$server_pid" 2>/dev/null; then
        fail "the server does not start with the sample config: $(tail -n 5 "$root/server.txt")"
        break
    fi
    sleep 0.1
done

[ "$failed" -eq 0 ] && echo "ok: the installed files pass their validators"
exit "$failed"
