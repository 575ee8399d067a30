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

# count_at_least N COMMAND...: waits until the output of COMMAND counts N lines or more.
count_at_least() {
    n=$1
    shift
    i=0
    while [ "$("$@" | wc -l)" -lt "$n" ]; do
        i=$((i + 1))
        [ "$i" -le $((GUI_TIMEOUT * 10)) ] || gui_fail "fewer than $n lines of: $*"
        sleep 0.1
    done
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

    # The team selection the new game state opens closes with its own key; then the player walks.
    sleep 0.5
    gui_key comma
    sleep 1
    set -- $(player_position)
    x0=$1 y0=$2
    gui_keydown w
    sleep 1.5
    gui_keyup w
    sleep 1.5  # the position goes out at most once a second
    set -- $(player_position)
    moved=$(python3 -c "import math; print(int(math.hypot($1 - $x0, $2 - $y0)))")
    [ "$moved" -ge 2 ] || gui_fail "the server saw the player move $moved blocks on the new map ($x0 $y0 -> $1 $2)"
    ;;
*)
    gui_fail "unknown case '$1'"
    ;;
esac
