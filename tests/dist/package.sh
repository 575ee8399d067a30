#!/bin/sh
# The Debian packages on this machine: built by CPack, installed with dpkg (apt-get fetching
# what they depend on), the installed client started by its desktop entry's command under X
# joined to the installed server started by its systemd unit's command line (run directly, with
# a config of its own on loopback and a free port), the map downloaded; then removed and purged,
# and nothing they installed may be left. It installs into /usr: root only, and alone
# (scripts/test.sh runs it in a step of its own, under Xvfb).
#   package.sh BUILD_DIR
set -u
. "$(dirname "$0")/../gui/harness.sh"
. "$(dirname "$0")/../gui/server.sh"

build=$1
PACKAGES="cragfire cragfire-server"
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the package test installs into /usr with dpkg and needs root"
    exit 77
fi
for package in $PACKAGES; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        echo "SKIP: $package is installed on this machine already; the test would remove it"
        exit 77
    fi
done

SERVER_PID=""
ROOT=""
INSTALLED=""
STATE_MADE=""
package_cleanup() {
    [ -n "$ROOT" ] && GUI_DIR=$ROOT
    gui_alive && kill "$GUI_PID" 2>/dev/null && wait "$GUI_PID" 2>/dev/null
    GUI_PID=""
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
    fi
    # A failed run leaves the machine as it found it.
    [ -n "$INSTALLED" ] && dpkg_run --purge $PACKAGES >/dev/null
    [ -n "$STATE_MADE" ] && rm -rf "$STATE_MADE"
    gui_cleanup
}

# dpkg ARGS...: waits (bounded) while another dpkg or apt holds the lock; output to stdout.
dpkg_run() {
    i=0
    while ! dpkg "$@" >"$ROOT/dpkg-run.txt" 2>&1; do
        if ! grep -Eq "frontend lock|database is locked|locked by another process" "$ROOT/dpkg-run.txt" || [ "$i" -ge 600 ]; then
            cat "$ROOT/dpkg-run.txt"
            return 1
        fi
        i=$((i + 1))
        sleep 1
    done
    cat "$ROOT/dpkg-run.txt"
}

gui_prepare
trap package_cleanup EXIT
ROOT=$GUI_DIR
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || gui_fail "no package version in $build/CPackConfig.cmake"

# Build. The packages go to a directory of the test's own, not the build tree.
(cd "$build" && cpack -G DEB -B "$ROOT/packages" >"$ROOT/cpack.txt" 2>&1) ||
    { cat "$ROOT/cpack.txt" >&2; gui_fail "cpack failed"; }
debs=""
for package in $PACKAGES; do
    deb="$ROOT/packages/${package}_${version}_$(dpkg --print-architecture).deb"
    [ -f "$deb" ] || gui_fail "cpack made no $deb: $(ls "$ROOT/packages")"
    debs="$debs $deb"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$depends" | grep -q "libc6" || gui_fail "$package depends on nothing found by dpkg-shlibdeps: '$depends'"
done

# Install, with what the packages depend on.
INSTALLED=1
# shellcheck disable=SC2086
if ! dpkg_run -i $debs >"$ROOT/dpkg.txt"; then
    apt-get install -f -y -o DPkg::Lock::Timeout=600 >>"$ROOT/dpkg.txt" 2>&1 ||
        { cat "$ROOT/dpkg.txt" >&2; gui_fail "dpkg -i and apt-get install -f failed"; }
fi
for package in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$package" | grep -q "install ok installed" ||
        { cat "$ROOT/dpkg.txt" >&2; gui_fail "$package is not installed"; }
    dpkg -L "$package" >>"$ROOT/files.txt"
done
for file in /usr/bin/cragfire /usr/lib/cragfire/cragfire /usr/bin/cragfire-server /usr/bin/cragfire-mapgen \
    /usr/share/cragfire/png/splash.png /usr/share/cragfire/fonts/Fixedsys.ttf \
    /usr/share/applications/cragfire.desktop /usr/share/icons/hicolor/48x48/apps/cragfire.png \
    /usr/share/man/man6/cragfire.6.gz /usr/share/man/man6/cragfire-server.6.gz \
    /usr/lib/systemd/system/cragfire-server@.service /usr/share/doc/cragfire-server/server.ini; do
    [ -e "$file" ] || gui_fail "not installed: $file"
done
ls /etc/systemd/system/*.wants/cragfire-server@* >/dev/null 2>&1 && gui_fail "the server unit was enabled"

# The server, by the unit's command line, with the sample config on loopback and a free port,
# in a working directory as its state directory would be.
unit=/usr/lib/systemd/system/cragfire-server@.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
case $exec_start in
/usr/bin/cragfire-server\ *) ;;
*) gui_fail "the unit starts '$exec_start'" ;;
esac
port=$(free_udp_port)
{
    echo "bind = 127.0.0.1"
    sed -e "s/^port *=.*/port = $port/" -e "s/^lan *=.*/lan = no/" /usr/share/doc/cragfire-server/server.ini
} >"$ROOT/pkgtest.ini"
# The specifiers as systemd expands them for the instance "pkgtest", its state (%S) and runtime
# (%t) directories made in the test's root as StateDirectory and RuntimeDirectory would be.
command=$(echo "$exec_start" | sed -e "s|/etc/cragfire/%i.ini|$ROOT/pkgtest.ini|" -e "s|%S|$ROOT/lib|g" \
    -e "s|%t|$ROOT/run|g" -e "s|%i|pkgtest|g")
case $command in *%*) gui_fail "unexpanded specifier left in '$command'" ;; esac
mkdir -p "$ROOT/lib/cragfire-server/pkgtest" "$ROOT/run/cragfire-server/pkgtest"
# shellcheck disable=SC2086
(cd "$ROOT/lib/cragfire-server/pkgtest" && exec $command </dev/null >"$ROOT/server.txt" 2>&1) &
SERVER_PID=$!
i=0
until grep -q "Listening on UDP port $port" "$ROOT/server.txt"; do
    i=$((i + 1))
    [ "$i" -le $((GUI_TIMEOUT * 10)) ] && kill -0 "$SERVER_PID" 2>/dev/null ||
        { cat "$ROOT/server.txt" >&2; gui_fail "the installed server did not start"; }
    sleep 0.1
done
grep -q "Read the server config file '$ROOT/pkgtest.ini'" "$ROOT/server.txt" || gui_fail "the server did not read its config"
/usr/bin/cragfire-server --admin-socket "$ROOT/run/cragfire-server/pkgtest/admin.sock" status >"$ROOT/status.txt" 2>&1 ||
    { cat "$ROOT/status.txt" >&2; gui_fail "the unit's admin socket does not answer"; }

# The client, by the desktop entry's command with a cgf:// link for %u, as a fresh user whose
# directories are the XDG defaults under HOME.
entry=/usr/share/applications/cragfire.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
command=$(echo "$exec_line" | sed "s|%u|cgf://127.0.0.1:$port|")
home=$ROOT/home
mkdir -p "$home"
# The shipped config.ini asks the whole local network; this user's asks only this machine (the
# launcher keeps a config.ini that is there).
mkdir -p "$home/.config/cragfire"
printf '[client]\r\nlan_address = 127.0.0.1\r\n' >"$home/.config/cragfire/config.ini"
GUI_CONSOLE="$ROOT/client.txt"
# shellcheck disable=SC2086
(cd "$home" && env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u CRAGFIRE_HOME \
    HOME="$home" PATH=/usr/bin:/bin ALSOFT_DRIVERS=null $command >"$GUI_CONSOLE" 2>&1 </dev/null) &
GUI_PID=$!
GUI_DIR=$home/.local/share/cragfire  # the run directory: the client's logs are there
gui_window 60
gui_wait_log "Cragfire $version"
gui_wait_log "map data was" 60
# The map is stored after the download is logged, under its CRC-32 (the server logs it).
crc=$(sed -n 's/.*CRC-32 \([0-9A-F]*\).*/\1/p' "$ROOT/server.txt" | head -n 1)
[ -n "$crc" ] || gui_fail "the server logged no map CRC-32"
i=0
until [ -f "$home/.cache/cragfire/$crc.vxl" ]; do
    i=$((i + 1))
    [ "$i" -le $((GUI_TIMEOUT * 10)) ] || gui_fail "the downloaded map is not cached as ~/.cache/cragfire/$crc.vxl"
    sleep 0.1
done
[ "$(readlink "$GUI_DIR/config.ini")" = "$home/.config/cragfire/config.ini" ] ||
    gui_fail "config.ini is not kept in ~/.config/cragfire"
[ "$(readlink "$GUI_DIR/png")" = /usr/share/cragfire/png ] || gui_fail "the run directory does not link the installed data"
gui_close
gui_wait_exit
[ "$GUI_STATUS" -eq 0 ] || gui_fail "the client exited with $GUI_STATUS"
GUI_DIR=$ROOT
kill "$SERVER_PID"
wait "$SERVER_PID"
SERVER_PID=""
grep -q "Shutting down" "$ROOT/server.txt" || gui_fail "the server did not stop on SIGTERM"

# Remove, purge: every file the packages listed is gone, and their own directories; a server's
# state directory (as systemd would have made it) goes with the purge.
state=/var/lib/cragfire-server
[ -e "$state" ] && gui_fail "$state exists before the test made it"
mkdir -p "$state/pkgtest"
STATE_MADE=$state
dpkg_run -r $PACKAGES >"$ROOT/remove.txt" || { cat "$ROOT/remove.txt" >&2; gui_fail "dpkg -r failed"; }
dpkg_run --purge $PACKAGES >>"$ROOT/remove.txt" || { cat "$ROOT/remove.txt" >&2; gui_fail "dpkg --purge failed"; }
INSTALLED=""
for package in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" && gui_fail "$package is still installed"
done
left=""
while read -r path; do
    [ -d "$path" ] && [ ! -L "$path" ] && continue
    { [ -e "$path" ] || [ -L "$path" ]; } && left="$left $path"
done <"$ROOT/files.txt"
for dir in /usr/share/cragfire /usr/lib/cragfire /usr/share/doc/cragfire /usr/share/doc/cragfire-server "$state"; do
    [ -e "$dir" ] && left="$left $dir"
done
[ -z "$left" ] || gui_fail "left behind after purge:$left"
echo "ok: built, installed, played on the installed server, removed without a trace"
