#!/bin/sh
# The play command in a fresh run directory: play.sh CASE
#   join        the client comes into the game on the local server; closing it stops the server
#   browser     --browser: the local server is listed under LAN and registered with the list
#               service play starts, and clicking its row joins
#   no_display  without a display it says so and exits non-zero, starting nothing
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"

PLAY_PID=""
PLAY_OUT=""

play_cleanup() {
    if [ -n "$PLAY_PID" ]; then
        kill "$PLAY_PID" 2>/dev/null && wait "$PLAY_PID" 2>/dev/null
    fi
    gui_cleanup
}

# play_start [ARGS...]: scripts/play.sh on a free port with $GUI_DIR as its run directory; the
# client it starts becomes $GUI_PID, the server $SERVER_PID.
play_start() {
    ln -s "$CRAGFIRE_BIN" "$GUI_DIR/cragfire"
    PLAY_PORT=$(free_udp_port)
    PLAY_LIST_PORT=$(free_udp_port)
    gui_set serverlist_url "http://127.0.0.1:$PLAY_LIST_PORT/serverlist.json"
    PLAY_OUT="$GUI_DIR/play.txt"
    PLAY_DIR=$GUI_DIR PLAY_PORT=$PLAY_PORT PLAY_LIST_PORT=$PLAY_LIST_PORT BUILD=$CRAGFIRE_BUILD_DIR ALSOFT_DRIVERS=null \
        sh "$CRAGFIRE_SOURCE_DIR/scripts/play.sh" "$@" >"$PLAY_OUT" 2>&1 &
    PLAY_PID=$!
    gui_poll_quiet "" play_children_started || { cat "$PLAY_OUT" >&2; gui_fail "play started no server and client"; }
    GUI_CONSOLE=$PLAY_OUT
}

# play_children_started: play runs both its server and its client, in $SERVER_PID and
# $GUI_PID; fails at once when play has ended.
play_children_started() {
    SERVER_PID=$(pgrep -P "$PLAY_PID" -x cragfire-server)
    GUI_PID=$(pgrep -P "$PLAY_PID" -x cragfire)
    [ -n "$SERVER_PID" ] && [ -n "$GUI_PID" ] && return 0
    GUI_PID=""
    kill -0 "$PLAY_PID" 2>/dev/null || { cat "$PLAY_OUT" >&2; gui_fail "play ended early"; }
    return 1
}

play_ended() {
    ! kill -0 "$PLAY_PID" 2>/dev/null
}

# play_stops: closing the client ends play with status 0 and takes the server with it.
play_stops() {
    gui_close
    GUI_PID=""  # the client ends on its own now: the poll waits for play, not for it
    gui_poll_quiet "" play_ended || gui_fail "play still running after the client was closed"
    wait "$PLAY_PID"
    status=$?
    PLAY_PID=""
    [ "$status" -eq 0 ] || gui_fail "play ended with status $status"
    ! kill -0 "$SERVER_PID" 2>/dev/null || gui_fail "the server still runs after play ended"
}

gui_prepare
trap play_cleanup EXIT

case "$1" in
join)
    play_start
    gui_window
    # In the game: the map came from the local server and the team selection is up.
    gui_wait_log "map data was" 60
    grep -q "play: local server on 127.0.0.1:$PLAY_PORT" "$PLAY_OUT" || gui_fail "play did not name its server"
    grep -q "connected" "$GUI_DIR/logs/server.log" || gui_fail "no connection in the server's log"
    play_stops
    ;;
browser)
    play_start --browser
    gui_ready
    gui_wait_log "Found local server 'Local server' at cgf://16777343:$PLAY_PORT"
    # The list service play started has proven and listed it; the browser read it there too.
    grep -q "play: list service on 127.0.0.1:$PLAY_LIST_PORT" "$PLAY_OUT" || gui_fail "play started no list service"
    gui_wait_log "Server list: 1 servers"
    grep -q "Listed cgf://16777343:$PLAY_PORT" "$GUI_DIR/logs/list.log" || gui_fail "the local server is not listed"
    # The browser's first row is the local server: a double click on it joins it.
    row_joined() {
        gui_log_has "map data was" && return 0
        gui_double_click 300 "$(gui_table_row 1)"
        sleep 0.4
        return 1
    }
    gui_poll 10 "the local server's row joining it" row_joined
    play_stops
    ;;
no_display)
    PLAY_DIR=$GUI_DIR env -u DISPLAY -u WAYLAND_DISPLAY sh "$CRAGFIRE_SOURCE_DIR/scripts/play.sh" >"$GUI_DIR/out.txt" 2>&1 &&
        gui_fail "play succeeded without a display"
    grep -q "no display" "$GUI_DIR/out.txt" || gui_fail "play did not say why: $(cat "$GUI_DIR/out.txt")"
    [ ! -d "$GUI_DIR/logs" ] || gui_fail "play started something without a display"
    ;;
*)
    gui_fail "unknown case '$1'"
    ;;
esac
exit 0
