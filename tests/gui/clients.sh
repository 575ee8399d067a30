# Two clients on one display, on the dedicated server of server.sh: sourced after harness.sh
# and server.sh by the scripts that stage a game between client A and client B.
#   join CLIENT NAME TEAM_KEY TEAM   starts client A or B and joins it to a team with the rifle
#   use_client CLIENT                the harness's actions (gui_key, ...) then go to that client
#   give_focus / grab_input          the current client's window on top with the focus
#   screenshot_of CLIENT             a screenshot of that client ($TAKEN)
#   player_field / block_changes     what the server's console says of players and blocks
#   wait_for WHAT SECONDS COMMAND... gui_poll SECONDS WHAT COMMAND...
#   mouse_steps DX DY                relative pointer motion in steps of at most 100 pixels
#   clients_stop                     stops both clients (the scripts' cleanup calls it)
# Positions are pixels of the 800 x 600 window, row 0 at the top.

PID_A=""
PID_B=""
SENSITIVITY=5  # the shipped mouse_sensitivity: one pixel turns the view by 0.002 radians

clients_stop() {
    for pid in "$PID_A" "$PID_B"; do
        [ -n "$pid" ] && [ "$pid" != "$GUI_PID" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
}

# player_field ID FIELD: a number the server lists for player #ID ("kills", "health").
player_field() {
    server_ask players "^.*#$1 " | sed "s/.* $2 \([0-9]*\).*/\1/"
}

# block_changes: the block messages the server has sent out so far.
block_changes() {
    server_ask status "block changes" | sed 's/.*block changes \([0-9]*\).*/\1/'
}

# wait_for WHAT SECONDS COMMAND...: gui_poll SECONDS WHAT COMMAND..., in the order these
# scripts used before the harness had it.
wait_for() {
    wait_what=$1 wait_seconds=$2
    shift 2
    gui_poll "$wait_seconds" "$wait_what" "$@"
}

# Acting on one client: the harness works on $GUI_DIR, $GUI_PID, $GUI_WIN and $GUI_CONSOLE.
use_client() {
    CLIENT=$1
    eval "GUI_DIR=\$DIR_$1 GUI_PID=\$PID_$1 GUI_WIN=\$WIN_$1 GUI_CONSOLE=\$DIR_$1/console.txt"
}

keep_client() {
    eval "DIR_$1=\$GUI_DIR PID_$1=\$GUI_PID WIN_$1=\$GUI_WIN"
}

# screenshot_of CLIENT: presses the screenshot key for CLIENT, waits for it to log the file and
# puts its path in $TAKEN. A client that logs it has also handled every event queued for it
# before the key (a focus change among them). The client with the focus gets the key as typed;
# the other gets it sent to its window, which leaves the focus alone. (GLFW drops a sent key
# press once the same key was typed at the window, so each client only ever gets one kind: B
# never takes a screenshot while it has the focus, A only while it has it.)
screenshot_of() {
    eval "dir=\$DIR_$1 win=\$WIN_$1"
    before=$(shots_saved "$dir")
    if [ "$1" = "$FOCUSED" ]; then
        [ "$1" = A ] || gui_fail "client $1 takes no screenshot while it has the focus"
        xdotool key F5
    else
        [ "$1" = B ] || gui_fail "client $1 takes no screenshot without the focus"
        xdotool key --window "$win" F5
    fi
    gui_poll "" "client $1 saved no screenshot" shot_saved_since "$dir" "$before"
    TAKEN="$dir/$(cat "$dir"/logs/*.log | grep "Saved screenshot as" | tail -n 1 | sed 's/.*Saved screenshot as //')"
}

shots_saved() {
    cat "$1"/logs/*.log | grep -c "Saved screenshot as"
}
# shot_saved_since DIR COUNT: the client in DIR has logged more screenshots than COUNT.
shot_saved_since() {
    [ "$(shots_saved "$1")" -gt "$2" ]
}

# give_focus: the current client's window on top with the focus, so that the pointer's motion
# and buttons reach it (there is no window manager and the windows overlap).
give_focus() {
    xdotool windowraise "$GUI_WIN"
    gui_focus
    FOCUSED=$CLIENT
}

# grab_input: give_focus, then both clients take a screenshot: the current one has captured the
# cursor, the other has let it go. A focused game window holds a pointer grab that keeps the
# pointer (and so its motion and buttons) inside it; the grab is taken when the window gains
# the focus and fails while the window that lost it still holds its own, which the two focus
# changes race for. So once both have handled their focus change, a pointer nobody holds sends
# the focus to the root window and back, and the current client grabs it alone. Client A only.
grab_input() {
    give_focus
    screenshot_of A
    screenshot_of B
    tries=0
    until "$X_POINTER" grabbed; do
        tries=$((tries + 1))
        [ "$tries" -le 3 ] || gui_fail "client $CLIENT took no pointer grab"
        echo "grab_input: nobody holds the pointer; the focus goes round again ($tries)"
        "$X_POINTER" unfocus
        give_focus
        screenshot_of "$CLIENT"
    done
}

# join CLIENT NAME TEAM_KEY TEAM: starts a client named NAME in its own directory (client A in
# the harness's), joins team TEAM_KEY with the rifle and waits for the server to place it.
join() {
    if [ "$1" = A ]; then
        DIR_A=$GUI_DIR
    else
        DIR_B="$DIR_A/b"
        GUI_DIR=$DIR_A gui_second_dir "$DIR_B"
    fi
    GUI_DIR=$(eval echo "\$DIR_$1") GUI_CONSOLE=$(eval echo "\$DIR_$1")/console.txt
    gui_set name "$2"
    gui_start "-cgf://127.0.0.1:$GAME_PORT"
    gui_window
    gui_wait_log "map data was"
    gui_key "$3"
    gui_key 1  # the rifle
    FOCUSED=$1
    gui_wait_log "$2 joined the $4 team"
    server_wait "$2 joined team"
    keep_client "$1"
}

# pixels_for ANGLE: mouse pixels that turn the view by ANGLE radians.
pixels_for() {
    python3 -c "print(round($1 / ($SENSITIVITY / 5 * 0.002)))"
}

# changed_since COUNT: the server has sent out more block changes than COUNT.
changed_since() {
    [ "$(block_changes)" -gt "$1" ]
}

# mouse_steps DX DY: moves the pointer by DX, DY pixels in steps of at most 100 a tenth of a
# second apart, so that the client sees motion rather than one jump.
mouse_steps() {
    sx_left=$1 sy_left=$2
    while [ "$sx_left" -ne 0 ] || [ "$sy_left" -ne 0 ]; do
        sx=$sx_left sy=$sy_left
        [ "$sx" -gt 100 ] && sx=100
        [ "$sx" -lt -100 ] && sx=-100
        [ "$sy" -gt 100 ] && sy=100
        [ "$sy" -lt -100 ] && sy=-100
        xdotool mousemove_relative -- "$sx" "$sy"
        sx_left=$((sx_left - sx)) sy_left=$((sy_left - sy))
        sleep 0.1
    done
}
