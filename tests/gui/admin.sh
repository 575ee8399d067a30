#!/bin/sh
# Running a public server, with the real client on loopback: admin.sh CASE
#   rotation  the console starts the rotation's next map: the client downloads it as it did
#             the first, is back in the game in its team, and walks on the new map
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"

admin_cleanup() {
    server_stop
    gui_cleanup
}

gui_prepare
trap admin_cleanup EXIT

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

# lines_at_least N COMMAND...: the output of COMMAND counts N lines or more.
lines_at_least() {
    n=$1
    shift
    [ "$("$@" | wc -l)" -ge "$n" ]
}
# count_at_least N COMMAND...: waits until the output of COMMAND counts N lines or more.
count_at_least() {
    gui_poll "" "$1 lines of: $*" lines_at_least "$@"
}

case "$1" in
rotation)
    server_launch --lan no --maps "seed:1, seed:2"
    gui_start "-cgf://127.0.0.1:$GAME_PORT"
    gui_window
    gui_wait_log "map data was"
    gui_key 1  # the first team
    gui_key 1  # the rifle
    gui_wait_log "joined the Blue team"
    server_wait "joined team 0"

    server_ask "map generated-2" "Changing to generated-2" >/dev/null
    gui_wait_log "map name: generated-2"
    count_at_least 2 sh -c "cat '$GUI_DIR'/logs/*.log | grep -F 'map data was'"
    count_at_least 2 grep -F "joined team 0" "$SERVER_LOG"
    server_ask players "#0 " | grep -q "playing Blue" || gui_fail "not back in the Blue team"

    # The server kept the team: the client plays on in first person, without the team selection
    # the new game state opened; then the player walks.
    count_at_least 2 sh -c "cat '$GUI_DIR'/logs/*.log | grep -F 'joined the Blue team'"
    playing_on() {
        gui_box_try "$GUI_SHOT" hud prompt && gui_fail "the team selection is open again ($GUI_SHOT)"
        gui_box "$GUI_SHOT" hud health
    }
    gui_shot_until 10 playing_on
    set -- $(player_position)
    x0=$1 y0=$2
    # Held until the server has the player 2 blocks on (it hears of the position once a second).
    gui_keydown w
    gui_poll_quiet 10 moved_at_least 2 "$x0" "$y0"
    gui_keyup w
    [ "$moved" -ge 2 ] || gui_fail "the server saw the player move $moved blocks on the new map ($x0 $y0 -> $at)"
    ;;
*)
    gui_fail "unknown case '$1'"
    ;;
esac
