#!/bin/sh
# Joining from the server browser while the frame goes on, driven like a player:
# connect.sh CASE
#   silent  a server that never answers: the "Connecting to NAME..." pop-up shows the attempt,
#           the frame keeps drawing (the attempt and its seconds change between screenshots),
#           Abort (a click) and Esc each return to the browser at once
#   full    a server with one slot, taken by another client: "Server full" offers to retry
#           when a slot is free; retrying, the join goes through once that client is kicked
# With MENU_SCREENSHOTS=DIR the pop-up's screenshots are copied there.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"
. "$(dirname "$0")/list_service.sh"

OTHER_PID=""

connect_cleanup() {
    if [ -n "$OTHER_PID" ]; then
        kill "$OTHER_PID" 2>/dev/null && wait "$OTHER_PID" 2>/dev/null
    fi
    server_stop
    list_stop
    gui_cleanup
}

keep_screenshot() {
    [ -z "${MENU_SCREENSHOTS:-}" ] || cp "$1" "$MENU_SCREENSHOTS/$2.png"
}

# The pop-up, 400 x 96 centred at y 220 in the 800 x 600 window: its title bar, the line
# saying how the join goes, and the buttons (Abort on the right).
POPUP_X=200 POPUP_Y=220 POPUP_W=400 POPUP_H=96
LINE_Y=250
ABORT_X=551 ABORT_Y=291
RETRY_X=350 RETRY_Y=291
TEXT="230 230 230"
# popup_shown SHOT: the pop-up's line holds text; popup_gone SHOT: nothing drawn where it was.
popup_text() { count_pixels "$1" $((POPUP_X + 10)) "$LINE_Y" $((POPUP_W - 20)) 24 "$TEXT" 30; }
popup_shown() { [ "$(popup_text "$1")" -gt 40 ]; }
popup_gone() { [ "$(popup_text "$1")" -lt 10 ]; }
# line_changed SHOT1 SHOT2: the pop-up's line differs between the two.
line_changed() { [ "$("$PNG_DIFF" "$1" "$2" $((POPUP_X + 10)) "$LINE_Y" $((POPUP_W - 20)) 24 40)" -gt 20 ]; }

logged() { gui_log_text | grep -qF -- "$1"; }
log_count() { gui_log_text | grep -cF -- "$1"; }

# wait_for WHAT TENTHS COMMAND...: polls COMMAND every 0.1 s.
wait_for() {
    what=$1 limit=$2
    shift 2
    i=0
    until "$@"; do
        i=$((i + 1))
        [ "$i" -le "$limit" ] || gui_fail "$what"
        sleep 0.1
    done
}

# served_list NAME PORT: the list service's document names one server at cgf://127.0.0.1:PORT
# (the address forms of the list and of the typed box are both joined the same way).
list_with_server() {
    list_start
    gui_set lan_port "$(free_udp_port)"
}

# row_join: a double click on the table's first row (the only server).
row_join() {
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 300 "$(gui_table_row 1)" click --repeat 2 --delay 200 1
    xdotool mousemove --window "$GUI_WIN" 760 580
}

# A port where nothing answers, registered with our list service by a server that is then
# stopped: the browser lists it by name and the join meets silence.
case_silent() {
    gui_prepare
    trap connect_cleanup EXIT
    list_with_server
    server_launch --name "Quiet server" --lan no --register "http://127.0.0.1:$LIST_PORT" --register-period 1
    list_wait "Listed cgf://16777343:$GAME_PORT"
    # Stopped, not ended: the port stays bound and silent, and nobody else can take it.
    kill -STOP "$SERVER_PID"
    gui_start
    gui_ready
    gui_wait_log "Server list: 1 servers"

    # Abort by a click, while version 4 is being asked.
    row_join
    gui_wait_log "Asking 127.0.0.1 at port $GAME_PORT for protocol version 3 (attempt 1)"
    first=$(gui_screenshot) || exit 1
    logged "(attempt 2)" && gui_fail "the first screenshot came after the first attempt: the frame waited"
    popup_shown "$first" || gui_fail "no pop-up while connecting ($first)"
    keep_screenshot "$first" browser-connecting
    gui_wait_log "for protocol version 4 (attempt 2)" 10
    second=$(gui_screenshot) || exit 1
    logged "aborted" && gui_fail "aborted by itself"
    [ "$(log_count "No response")" -le 1 ] || gui_fail "the join ended before the second screenshot"
    popup_shown "$second" || gui_fail "no pop-up on the second attempt ($second)"
    line_changed "$first" "$second" || gui_fail "the pop-up did not change between the attempts ($first, $second)"
    gui_click "$ABORT_X" "$ABORT_Y"
    gui_wait_log "Joining 127.0.0.1 at port $GAME_PORT aborted (waiting, attempt 2)" 3
    after=$(gui_screenshot) || exit 1
    popup_gone "$after" || gui_fail "the pop-up stays after Abort ($after)"
    # No notice of the given-up join comes up behind it.
    [ "$(count_pixels "$after" 210 260 380 30 "$TEXT" 30)" -lt 10 ] || gui_fail "a notice shows after Abort ($after)"
    logged "Joined" && gui_fail "joined a silent server"

    # Esc on the first attempt; then the browser still joins (one join at a time is over).
    row_join
    gui_wait_log "(attempt 1)"
    shot=$(gui_screenshot) || exit 1
    popup_shown "$shot" || gui_fail "no pop-up on the second join ($shot)"
    gui_key Escape
    wait_for "Esc did not abort" 30 sh -c "[ \"\$(cat '$GUI_DIR'/logs/*.log | grep -c 'aborted (waiting, attempt 1)')\" -ge 1 ]"
    after=$(gui_screenshot) || exit 1
    popup_gone "$after" || gui_fail "the pop-up stays after Esc ($after)"
    gui_alive || gui_fail "the client ended"
    kill -CONT "$SERVER_PID"
    gui_close
    gui_wait_exit
}

# other_client: a second client joins from the command line and holds the only slot.
other_client() {
    mkdir -p "$GUI_DIR/other"
    gui_second_dir "$GUI_DIR/other"
    (cd "$GUI_DIR/other" && ALSOFT_DRIVERS=null exec "$CRAGFIRE_BIN" "-cgf://127.0.0.1:$GAME_PORT" \
        >"$GUI_DIR/other/console.txt" 2>&1 </dev/null) &
    OTHER_PID=$!
    server_wait "Client #0 connected"
}

case_full() {
    gui_prepare
    trap connect_cleanup EXIT
    list_with_server
    server_launch --name "Tiny server" --max-players 1 --lan no --register "http://127.0.0.1:$LIST_PORT" --register-period 1
    list_wait "Listed cgf://16777343:$GAME_PORT"
    other_client
    gui_start
    gui_ready
    gui_wait_log "Server list: 1 servers"
    row_join
    gui_wait_log "server disconnected! reason: Server full"
    gui_wait_log "(attempt 2)"
    i=0
    until SHOT=$(gui_screenshot) && [ "$(count_pixels "$SHOT" $((RETRY_X - 100)) $((RETRY_Y - 10)) 200 20 "$TEXT" 30)" -gt 40 ]; do
        i=$((i + 1))
        [ "$i" -le 20 ] || gui_fail "no retry offered ($SHOT)"
        sleep 0.3
    done
    keep_screenshot "$SHOT" browser-connecting-full
    logged "Joined" && gui_fail "joined a full server"
    gui_click "$RETRY_X" "$RETRY_Y"
    gui_wait_log "Retrying 127.0.0.1 at port $GAME_PORT every 5 s until a slot is free"
    # The next round, 5 s later, is refused too; the pop-up counts down to the one after.
    gui_wait_log "(attempt 4)" 15
    wait_for "the second round was not refused" 50 sh -c "[ \"\$(cat '$GUI_DIR'/logs/*.log | grep -c 'reason: Server full')\" -ge 2 ]"
    shot=$(gui_screenshot) || exit 1
    popup_shown "$shot" || gui_fail "no pop-up while waiting for a slot ($shot)"
    keep_screenshot "$shot" browser-connecting-retry
    echo "kick 0 Make room" >&3
    server_wait "Make room"
    gui_wait_log "Joined cgf://16777343:$GAME_PORT" 15
    server_wait "Client #0 connected"
    grep -c "Client #0 connected" "$SERVER_LOG" | grep -qx 2 || gui_fail "the slot was not taken again"
    # In the game: the map arrives, and the visit is in the history.
    gui_wait_log "map data was"
    grep -q "^cgf://16777343:$GAME_PORT	[0-9]*	Tiny server\$" "$GUI_DIR/history.txt" ||
        gui_fail "the visit is not in history.txt: $(cat "$GUI_DIR/history.txt" 2>&1)"
    # The other client's join from the command line is in its history too.
    grep -q "^cgf://127.0.0.1:$GAME_PORT	" "$GUI_DIR/other/history.txt" ||
        gui_fail "the command-line join is not in history.txt: $(cat "$GUI_DIR/other/history.txt" 2>&1)"
    gui_close
    gui_wait_exit
}

case "$1" in
silent) case_silent ;;
full) case_full ;;
*) gui_fail "unknown case '$1'" ;;
esac
