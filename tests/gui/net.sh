#!/bin/sh
# The client joining our dedicated server on loopback: net.sh CASE
#   join     map downloaded and drawn, stored in the cache; the second join is served from it
#   kick     a kick shows its reason and returns to the server list
#   shutdown the server's "quit" (sigterm: SIGTERM) shows the shutdown reason at once
#   full     a full server refuses a second client with its reason
#   version4 a server that accepts only version 4 is joined on the second attempt
#   silent   a port that never answers: "No response", the command line fails
#   play     team and weapon chosen with keys; walking reaches the server; a block built and one
#            dug are applied by the server and echoed
#   two      a second client, spectating the first through its eyes, sees it walk
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"

OTHER_PID=""

net_cleanup() {
    [ -n "$OTHER_PID" ] && kill "$OTHER_PID" 2>/dev/null && wait "$OTHER_PID" 2>/dev/null
    server_stop
    gui_cleanup
}

# server_start [OPTIONS...]: the dedicated server, without LAN answers.
server_start() {
    server_launch --lan no "$@"
}

# join_server: the client started on the server's address, connected and past the download.
join_server() {
    gui_start "-cgf://127.0.0.1:$GAME_PORT"
    gui_window
    gui_wait_log "Connection to cgf://127.0.0.1:$GAME_PORT successful"
    gui_wait_log "map data was"
}

# player_position: "x y z" of player #0 as the server has it.
player_position() {
    server_ask players "#0 " | sed 's/.* at \([-0-9.]*\) \([-0-9.]*\) \([-0-9.]*\).*/\1 \2 \3/'
}

# moved_at_least N X0 Y0: the server has player #0 N blocks or more from (X0, Y0); the
# whole blocks in $moved, its place in $at.
moved_at_least() {
    at=$(player_position)
    moved=$(echo "$at" | awk -v x="$2" -v y="$3" '{ printf "%d", sqrt(($1 - x) ^ 2 + ($2 - y) ^ 2) }')
    [ "$moved" -ge "$1" ]
}

# block_changes: the block messages the server has sent out so far.
block_changes() {
    server_ask status "block changes" | sed 's/.*block changes \([0-9]*\).*/\1/'
}

# grey R G B A: a shade of the new block's grey (111, 111, 111); the ground is green.
grey() {
    [ "$1" -ge 40 ] && [ "$1" -le 130 ] && [ $(($1 - $2)) -le 6 ] && [ $(($2 - $1)) -le 6 ] &&
        [ $(($2 - $3)) -le 6 ] && [ $(($3 - $2)) -le 6 ]
}

# changed_since COUNT: the server has sent out more block changes than COUNT.
changed_since() {
    [ "$(block_changes)" -gt "$1" ]
}

# crosshair_grey: a new screenshot ($shot) shows the block's grey above the crosshair, where
# the top face of the block in front is; its colour in $colour.
crosshair_grey() {
    shot=$(gui_screenshot) || exit 1
    colour=$(gui_probe "$shot" 400 240)
    # shellcheck disable=SC2086
    grey $colour
}

# press_primary SECONDS: the left button held without moving the mouse (the view follows it).
press_primary() {
    gui_focus
    xdotool mousedown 1
    sleep "$1"
    xdotool mouseup 1
}

# Acting on one of two clients: the harness works on $GUI_DIR, $GUI_PID, $GUI_WIN, $GUI_CONSOLE.
use_client() {
    eval "GUI_DIR=\$DIR_$1 GUI_PID=\$PID_$1 GUI_WIN=\$WIN_$1 GUI_CONSOLE=\$DIR_$1/console.txt"
}
keep_client() {
    eval "DIR_$1=\$GUI_DIR PID_$1=\$GUI_PID WIN_$1=\$GUI_WIN"
}

# world_drawn SHOT: the picture is not the black loading screen.
world_drawn() {
    dark=0
    for point in "400 300" "200 150" "600 450" "100 500"; do
        set -- $(gui_probe "$1" $point)
        [ "$1" -lt 16 ] && [ "$2" -lt 16 ] && [ "$3" -lt 16 ] && dark=$((dark + 1))
    done
    [ "$dark" -lt 4 ]
}

gui_prepare
trap net_cleanup EXIT

case "$1" in
join)
    server_start --seed 5
    join_server
    gui_wait_log "map crc32: 0x"
    ls "$GUI_DIR"/cache/*.vxl >/dev/null 2>&1 || gui_fail "the map was not stored in the cache"
    # The chunk meshes arrive from the workers.
    world_shown() {
        shot=$(gui_screenshot) || exit 1
        world_drawn "$shot"
    }
    gui_poll 10 "the map drawn (the screenshot stays black)" world_shown
    [ -n "${NET_SCREENSHOTS:-}" ] && cp "$shot" "$NET_SCREENSHOTS/net_join.png"
    gui_close
    gui_wait_exit
    [ "$GUI_STATUS" -eq 0 ] || gui_fail "the client ended with status $GUI_STATUS"
    server_wait "left"

    gui_start "-cgf://127.0.0.1:$GAME_PORT"
    gui_window
    server_wait "holds the map already"
    gui_wait_log "map data was 0 bytes"
    ;;
kick)
    server_start
    join_server
    echo "kick 0 Bye now" >&3
    gui_wait_log "server disconnected! reason: Bye now"
    sleep 0.5
    shot=$(gui_screenshot) || exit 1
    [ -n "${NET_SCREENSHOTS:-}" ] && cp "$shot" "$NET_SCREENSHOTS/net_kick.png"
    gui_alive || gui_fail "the client ended after the kick"
    ;;
shutdown|sigterm)
    # The server's console "quit", or SIGTERM: the client shows the reason at once (well before
    # ENet's own time-out), and the server ends.
    server_start
    join_server
    if [ "$1" = shutdown ]; then
        echo quit >&3
    else
        kill -TERM "$SERVER_PID"
    fi
    gui_wait_log "server disconnected! reason: Server shutdown" 3
    server_ended() { ! kill -0 "$SERVER_PID" 2>/dev/null; }
    gui_poll 3 "the server ending after it was told to stop" server_ended
    wait "$SERVER_PID" 2>/dev/null
    SERVER_PID=""
    notice_shown() {
        shot=$(gui_screenshot) || exit 1
        [ "$(count_pixels "$shot" 255 300 290 45 "50 50 50" 4)" -gt 5000 ]
    }
    gui_poll 5 "a notice with the reason" notice_shown
    ;;
full)
    server_start --max-players 1 --protocols 3,4
    join_server
    # A second client in a directory of its own meets the full server.
    OTHER_DIR="$GUI_DIR/other"
    gui_second_dir "$OTHER_DIR"
    (cd "$OTHER_DIR" && ALSOFT_DRIVERS=null exec "$CRAGFIRE_BIN" "-cgf://127.0.0.1:$GAME_PORT" \
        >"$OTHER_DIR/console.txt" 2>&1 </dev/null) &
    OTHER_PID=$!
    status=0
    wait "$OTHER_PID" || status=$?
    OTHER_PID=""
    [ "$status" -eq 1 ] || gui_fail "the refused client ended with status $status, not 1"
    grep -qF "server disconnected! reason: Server full" "$OTHER_DIR"/logs/*.log || gui_fail "no 'Server full' reason"
    grep -qF "Error: Connection failed" "$OTHER_DIR"/logs/*.log || gui_fail "no connection failure logged"
    gui_alive || gui_fail "the first client lost its place"
    ;;
version4)
    server_start --protocols 4
    join_server
    server_wait "with protocol version 4"
    gui_log_text | grep -qF "server disconnected! reason: Wrong protocol" || gui_fail "the first attempt was not refused"
    ;;
silent)
    SILENT_PORT=$(free_udp_port)
    python3 -c "
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', $SILENT_PORT))
time.sleep(30)" &
    OTHER_PID=$!
    gui_start "-cgf://127.0.0.1:$SILENT_PORT"
    gui_wait_exit 30
    [ "$GUI_STATUS" -eq 1 ] || gui_fail "the client ended with status $GUI_STATUS, not 1"
    gui_log_text | grep -qF "Error: Connection failed" || gui_fail "no connection failure logged"
    ;;
play)
    gui_set mouse_sensitivity 5  # the look-down below turns the view by a known angle
    server_start
    join_server
    gui_screenshot >/dev/null || exit 1  # the team selection handles keys
    gui_key 1  # the first team
    gui_key 1  # the rifle
    gui_wait_log "joined the Blue team"
    server_wait "joined team 0"
    sleep 1
    set -- $(player_position)
    x0=$1 y0=$2
    # Held until the server has the player 2 blocks on (it hears of the position once a second).
    gui_keydown w
    gui_poll_quiet 10 moved_at_least 2 "$x0" "$y0"
    gui_keyup w
    [ "$moved" -ge 2 ] || gui_fail "the server saw the player move $moved blocks ($x0 $y0 -> $at)"

    # Look down at the ground in front, build a block there, then dig it out with the spade.
    # The client changes its map only when the server echoes a change: the block shows in grey.
    # 300 pixels at the shipped sensitivity turn the view 0.6 radians down.
    xdotool mousemove_relative --sync 0 300
    gui_screenshot >/dev/null || exit 1  # a frame that has handled the motion
    changes=$(block_changes)
    gui_key 2
    sleep 0.8
    press_primary 0.25
    gui_poll 6 "the block built applied by the server" changed_since "$changes"
    # The echo is remeshed by the workers: a few frames, under load a few more.
    gui_poll_quiet 4 crosshair_grey
    [ -n "${NET_SCREENSHOTS:-}" ] && cp "$shot" "$NET_SCREENSHOTS/net_build.png"
    crosshair_grey || gui_fail "the built block is not drawn in grey at the crosshair ($colour)"
    changes=$(block_changes)
    gui_key 1
    sleep 0.8
    press_primary 0.6  # the spade swings every 0.2 s while held: two hits dig a block out
    gui_poll 6 "the block dug out applied by the server" changed_since "$changes"
    crosshair_not_grey() { ! crosshair_grey; }
    gui_poll_quiet 4 crosshair_not_grey || gui_fail "the dug block is still drawn ($colour)"
    ;;
two)
    server_start
    join_server
    gui_screenshot >/dev/null || exit 1  # the team selection handles keys
    gui_key 1
    gui_key 1
    server_wait "joined team 0"
    keep_client A
    # The second client: its own directory, window and log; it spectates.
    DIR_B="$GUI_DIR/b"
    gui_second_dir "$DIR_B"
    GUI_DIR=$DIR_B GUI_CONSOLE=$DIR_B/console.txt
    gui_start "-cgf://127.0.0.1:$GAME_PORT"
    gui_window
    gui_wait_log "map data was"
    gui_screenshot >/dev/null || exit 1
    gui_key 3
    server_wait "joined team 255"
    gui_screenshot >/dev/null || exit 1  # the spectator's view handles the button
    press_primary 0.1  # watch the previous player: the first client, through its eyes
    sleep 1
    keep_client B
    still_1=$(gui_screenshot) || exit 1
    sleep 0.5
    still_2=$(gui_screenshot) || exit 1
    [ "$(changed_points "$still_1" "$still_2")" -le 2 ] || gui_fail "the watched view changes with nobody moving"

    use_client A
    gui_keydown w
    sleep 1.5
    gui_keyup w
    use_client B
    seen_walking() {
        moved=$(gui_screenshot) || exit 1
        n=$(changed_points "$still_2" "$moved")
        [ "$n" -ge 8 ]
    }
    gui_poll_quiet 5 seen_walking
    [ -n "${NET_SCREENSHOTS:-}" ] && cp "$still_2" "$NET_SCREENSHOTS/net_watch_before.png" &&
        cp "$moved" "$NET_SCREENSHOTS/net_watch_after.png"
    [ "$n" -ge 8 ] || gui_fail "the second client did not see the first one walk ($n of 48 points changed)"
    kill "$PID_B" 2>/dev/null
    wait "$PID_B" 2>/dev/null
    use_client A
    ;;
*)
    gui_fail "unknown case '$1'"
    ;;
esac
exit 0
