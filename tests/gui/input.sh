#!/bin/sh
# In-game input driven like a player with xdotool: input.sh CASE
# short_clicks: clicks whose press and release arrive within one frame (xdotool's click) still
# act: each short click with the block in hand builds one block on our dedicated server.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"
. "$(dirname "$0")/clients.sh"

input_cleanup() {
    clients_stop
    server_stop
    gui_cleanup
}

# clock_past NS: the clock (date +%s%N) has reached NS nanoseconds.
clock_past() {
    [ "$(date +%s%N)" -ge "$1" ]
}

case_short_clicks() {
    gui_prepare
    trap input_cleanup EXIT
    arena_launch --mode ctf --spawn1 "241,256"
    join A Builder 1 Blue
    use_client A
    gui_focus
    gui_key 2  # the block
    mouse_steps 0 "$(pixels_for 0.8)"  # down at the ground a few blocks ahead
    # A held button first: once it builds, the block is up and ready.
    changes=$(block_changes)
    xdotool mousedown 1
    gui_poll 5 "the held button built no block" changed_since "$changes"
    xdotool mouseup 1
    for n in 1 2 3; do
        # The block tool builds again only 0.5 s after its last block (a click sooner is ignored
        # by design): the click comes once that time has passed since the block was seen.
        ready_at=$(($(date +%s%N) + 600000000))
        mouse_steps "$(pixels_for 0.4)" 0  # fresh ground beside the last block
        gui_poll 2 "the block tool was not ready again" clock_past "$ready_at"
        changes=$(block_changes)
        xdotool click 1
        gui_poll 3 "short click $n built no block" changed_since "$changes"
    done
    gui_close
    gui_wait_exit
}

case "$1" in
short_clicks) "case_$1" ;;
*) gui_fail "unknown case '$1'" ;;
esac
