#!/bin/sh
# The installed game: installs the build into a temporary prefix, then starts the client the way
# the desktop entry does, from another working directory, with a link to our server on loopback.
. "$(dirname "$0")/harness.sh"

SERVER_PID=""
ROOT=""
install_cleanup() {
    [ -n "$ROOT" ] && GUI_DIR=$ROOT
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
    fi
    gui_cleanup
}

gui_prepare
trap install_cleanup EXIT
ROOT=$GUI_DIR
prefix="$GUI_DIR/prefix"
cmake --install "$CRAGFIRE_BUILD_DIR" --prefix "$prefix" >"$GUI_DIR/install.txt" 2>&1 ||
    { cat "$GUI_DIR/install.txt" >&2; gui_fail "cmake --install failed"; }
for file in bin/cragfire bin/cragfire-server lib/cragfire/cragfire share/cragfire/config.ini \
    share/cragfire/png/splash.png share/cragfire/kv6/playerhead.kv6 share/cragfire/wav/intro.wav \
    share/cragfire/fonts/Fixedsys.ttf share/applications/cragfire.desktop; do
    [ -e "$prefix/$file" ] || gui_fail "not installed: $file"
done
entry="$prefix/share/applications/cragfire.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$prefix/bin/${exec_line%% *}" ] || gui_fail "the desktop entry runs '$exec_line'"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] || gui_fail "the desktop entry's icon '$icon' is missing"

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$prefix/bin/cragfire-server" --bind 127.0.0.1 --port "$port" --lan no </dev/null >"$GUI_DIR/server.txt" 2>&1 &
SERVER_PID=$!
gui_poll "" "the installed server listening" grep -q "Listening on UDP port" "$GUI_DIR/server.txt"

# The desktop hands the link over as %u and finds the command on the PATH; the run directory is
# the user's, not the prefix.
home="$GUI_DIR/home"
# The shipped config.ini asks the whole local network; this one asks only this machine (the
# launcher keeps a config.ini that is there, and fills in the rest from the shipped one).
mkdir -p "$home"
printf '[client]\r\nlan_address = 127.0.0.1\r\n' >"$home/config.ini"
command=$(echo "$exec_line" | sed "s|%u|cgf://127.0.0.1:$port|")
GUI_CONSOLE="$GUI_DIR/client.txt"
# shellcheck disable=SC2086
(cd / && PATH="$prefix/bin:$PATH" CRAGFIRE_HOME=$home ALSOFT_DRIVERS=null exec $command >"$GUI_CONSOLE" 2>&1 </dev/null) &
GUI_PID=$!
GUI_DIR=$home  # the client's logs are there
gui_window
gui_wait_log "map data was"
for dir in png kv6 wav fonts; do
    [ "$(readlink "$home/$dir")" = "$prefix/share/cragfire/$dir" ] || gui_fail "$dir is not the installed data"
done
[ -f "$home/config.ini" ] && [ -d "$home/cache" ] || gui_fail "no config.ini and cache in the run directory"
[ ! -e "$prefix/share/cragfire/logs" ] || gui_fail "the client wrote into the installed data"
gui_close
gui_wait_exit
