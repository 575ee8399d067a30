#!/bin/sh
# Two clients fighting on our dedicated server on loopback, in the staged world of arena_map
# (flat ground, one tree) with fixed spawn columns, so that every aim is a computed mouse move:
# combat.sh CASE
#   fight   the Blue client shoots the Green one dead: the victim sees the death camera and the
#           kill feed naming both and the rifle, the killer's score rises, and the victim is back
#           after the respawn time
#   blocks  the Blue client cuts the tree's trunk with the spade and throws a grenade: both
#           clients lose the blocks, and the crown falls and breaks up
# Both windows share one display: each action first focuses its client's window. Positions are
# pixels of the 800 x 600 window, row 0 at the top; where the HUD drew a thing comes from the
# layout beside each screenshot (gui_box). With COMBAT_SCREENSHOTS=DIR the screenshots are
# copied there.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"
. "$(dirname "$0")/clients.sh"
. "$(dirname "$0")/server.sh"

RESPAWN=8  # long enough for the countdown screenshots of a busy machine
# The tree's colours in arena_map.
BARK="120 80 40"
CROWN="200 60 220"

combat_cleanup() {
    clients_stop
    server_stop
    gui_cleanup
}

# server_start [OPTIONS...]: the dedicated server in the arena, with the test's respawn time.
server_start() {
    arena_launch --respawn-time "$RESPAWN" "$@"
}

# health_is ID VALUE: the server lists player #ID with that health.
health_is() {
    [ "$(player_field "$1" health)" = "$2" ]
}

# look DX DY: turns the focused client's view by DX, DY pixels of mouse motion, in steps small
# enough to stay inside the screen.
look() {
    grab_input
    mouse_steps "$1" "$2"
    sleep 0.2
}

# snap NAME: a screenshot of the current client with its layout, copied at once to
# $DIR_A/NAME.png (the client names its files by the second), and to COMBAT_SCREENSHOTS when
# that is set; the copy's path in $SHOT.
snap() {
    screenshot_of "$CLIENT"
    SHOT="$DIR_A/$1.png"
    cp "$TAKEN" "$SHOT" || gui_fail "screenshot $TAKEN is missing"
    cp "$(gui_layout_of "$TAKEN")" "$(gui_layout_of "$SHOT")" || gui_fail "no layout beside $TAKEN"
    if [ -n "${COMBAT_SCREENSHOTS:-}" ]; then
        cp "$TAKEN" "$COMBAT_SCREENSHOTS/combat_$1.png"
    fi
}

# snap_settled NAME [X Y W H]: snaps until two in a row are the same in the rectangle (by
# default the view above the HUD): raised tools, fragments and fades have come to rest. The
# last in $SHOT.
snap_settled() {
    snap "$1"
    gui_poll 10 "the view of $CLIENT settling for $1" snap_same "$@"
}
snap_same() {
    cp "$SHOT" "$DIR_A/$1.before.png"
    snap "$1"
    [ "$("$PNG_DIFF" "$DIR_A/$1.before.png" "$SHOT" "${2:-0}" "${3:-0}" "${4:-800}" "${5:-500}" 12)" -eq 0 ]
}

# snap_until NAME CHECK...: snaps until CHECK (expect_* on $SHOT) passes on one, within 10 s;
# after that CHECK runs once more, failing with its own message.
snap_until() {
    snap_name=$1
    shift
    gui_poll_quiet 10 snap_passes "$snap_name" "$@" && return 0
    "$@"
}
snap_passes() {
    snap "$1"
    shift
    ("$@") >/dev/null 2>&1
}

# The in-game HUD of the viewed player, which the death camera hides. expect_hud keeps where
# the health was ($HEALTH) for expect_no_hud.
expect_hud() {
    gui_crosshair "$1"
    expect_pixels "$1" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "143 143 143" 10 "$2: the crosshair" 10
    gui_box "$1" hud health
    HEALTH="$BOX_X $BOX_Y $BOX_W $BOX_H"
    expect_pixels "$1" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 255 255" 100 "$2: the health in white"
}
expect_no_hud() {
    [ -n "${HEALTH:-}" ] || gui_fail "expect_no_hud before expect_hud"
    gui_crosshair "$1"
    expect_no_pixels "$1" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "143 143 143" "$2: a crosshair" 10
    # shellcheck disable=SC2086
    expect_no_pixels "$1" $HEALTH "255 255 255" "$2: a health number" 10
}

now() {
    date +%s.%N
}

# expect_changed SHOT1 SHOT2 X Y W H MIN WHAT: at least MIN pixels of the rectangle differ
# between the shots; with MIN -1, none does.
expect_changed() {
    n=$("$PNG_DIFF" "$1" "$2" "$3" "$4" "$5" "$6" 12)
    if [ "$7" -lt 0 ]; then
        [ "$n" -eq 0 ] || gui_fail "$8 changed: $n pixels ($1, $2)"
    else
        [ "$n" -ge "$7" ] || gui_fail "$8: $n pixels changed, expected $7 ($1, $2)"
    fi
}

gui_prepare
trap combat_cleanup EXIT

case "$1" in
fight)
    server_start --spawn1 250,256 --spawn2 254,256
    join A Shooter 1 Blue
    join B Target 2 Green
    use_client A
    gui_wait_log "Target joined the Green team"
    grab_input
    use_client B
    gui_wait_log "Shooter joined the Blue team"
    snap_settled victim_alive  # the newly raised guns come up
    alive=$SHOT
    expect_hud "$alive" "the victim before the fight"
    use_client A
    gui_keydown Tab
    snap killer_score_before
    score_before=$SHOT
    gui_keyup Tab

    # Four blocks apart, face to face: 0.21 radians down from the level spawn view is the
    # victim's belly. Each rifle shot kicks the view 0.05 up; the second torso hit kills long
    # before the kicks reach the head.
    look 0 "$(pixels_for 0.21)"
    xdotool mousedown 1
    server_wait "killed by #0"
    xdotool mouseup 1
    killed=$(now)
    kill_line=$(grep "killed by #0" "$SERVER_LOG")
    echo "$kill_line" | grep -qF "#1 killed by #0 (kill type 0)" || gui_fail "not a rifle kill of #1: $kill_line"
    snap killer_view

    # The victim: the death camera falls away from the killer without the HUD; the kill feed at
    # the top left names both and the rifle, in red for a kill of the local player.
    use_client B
    gui_wait_log "Shooter killed Target (Rifle)"
    snap victim_death_camera
    falling=$SHOT
    expect_no_hud "$falling" "the falling death camera"
    gui_box "$falling" hud "kill feed"
    expect_pixels "$falling" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 0 0" 20 "the kill feed line"
    # "Shooter killed Target (Rifle)" in the kill feed's 6-pixel font: red up to the end of its
    # box, and nothing from 15 pixels after it.
    end=$((BOX_X + BOX_W))
    expect_pixels "$falling" $((end - 45)) "$BOX_Y" 50 "$BOX_H" "255 0 0" 5 "the end of the kill feed line"
    expect_no_pixels "$falling" $((end + 15)) "$BOX_Y" 90 "$BOX_H" "255 0 0" "a kill feed line longer than its text"
    n=$(changed_points "$alive" "$falling")
    [ "$n" -ge 8 ] || gui_fail "the death camera shows the living view ($n of 48 points changed)"

    # Once the fall has come to rest the camera orbits the body, with the countdown to the respawn.
    countdown_shown() {
        gui_box_try "$orbit" hud countdown &&
            [ "$(count_pixels "$orbit" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 0 0" 40)" -ge 200 ]
    }
    for k in $(seq 1 20); do
        snap victim_orbit
        orbit=$SHOT
        countdown_shown && break
    done
    health_is 1 0 || gui_fail "the victim lived again before its respawn time"
    expect_no_hud "$orbit" "the orbit around the body"
    gui_box "$orbit" hud countdown
    expect_pixels "$orbit" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 0 0" 200 "the INSERT COIN countdown"

    # The killer: the same line in its feed, its score on the scoreboard and on the server.
    use_client A
    gui_wait_log "Shooter killed Target (Rifle)"
    gui_keydown Tab
    snap killer_score_after
    score_after=$SHOT
    gui_keyup Tab
    # The own row in yellow on the first team's side: name, id and score (player #0 comes first,
    # before the kill by its id, after it by its score).
    gui_box_span "$score_after" hud "score name" 1 score 1
    [ "$BOX_X" -lt 400 ] || gui_fail "the first row of the scoreboard is not on the first team's side ($score_after)"
    expect_pixels "$score_after" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 255 0" 20 "the killer's row on the scoreboard" 30
    # Its score cell: the boxes of the score before and after together.
    gui_box "$score_before" hud score
    cell_x=$BOX_X cell_y=$BOX_Y cell_end=$((BOX_X + BOX_W)) cell_h=$BOX_H
    gui_box "$score_after" hud score
    [ "$BOX_X" -ge "$cell_x" ] || cell_x=$BOX_X
    [ $((BOX_X + BOX_W)) -le "$cell_end" ] || cell_end=$((BOX_X + BOX_W))
    cell="$cell_x $cell_y $((cell_end - cell_x)) $cell_h"
    # shellcheck disable=SC2086
    [ "$(count_pixels "$score_before" $cell "255 255 0" 30)" != "$(count_pixels "$score_after" $cell "255 255 0" 30)" ] ||
        gui_fail "the killer's score on the scoreboard did not change"
    [ "$(player_field 0 kills)" = 1 ] || gui_fail "the server does not count the kill"

    # The victim comes back in first person at its spawn, after the respawn time.
    gui_poll $((RESPAWN + 5)) "the victim respawning" health_is 1 100
    waited=$(python3 -c "print(round($(now) - $killed, 1))")
    # The kill was seen at most a poll after it happened.
    python3 -c "import sys; sys.exit(0 if $waited >= $RESPAWN - 0.5 else 1)" ||
        gui_fail "the victim respawned $waited s after the kill, before its $RESPAWN s"
    use_client B
    snap_settled victim_respawned
    back=$SHOT
    expect_hud "$back" "the victim after its respawn"
    n=$(changed_points "$alive" "$back")
    [ "$n" -le 12 ] || gui_fail "the respawned victim does not look from its spawn again ($n of 48 points changed)"
    ;;
blocks)
    # The digger stands 1.5 blocks west of the tree's trunk, both facing east; the watcher stands
    # 14.5 blocks east of it, facing west, and sees the whole tree with the digger behind it.
    server_start --spawn1 250,270 --spawn2 266,270
    join A Digger 1 Blue
    join B Watcher 2 Green
    use_client A
    gui_wait_log "Watcher joined the Green team"
    grab_input
    use_client B
    gui_wait_log "Digger joined the Blue team"
    tree_seen() {
        expect_pixels "$SHOT" 0 0 800 175 "$CROWN" 2000 "the watcher sees the crown" 70
        expect_no_pixels "$SHOT" 0 175 800 425 "$CROWN" "the crown below its place before the dig" 70
        expect_pixels "$SHOT" 380 180 40 105 "$BARK" 1000 "the watcher sees the trunk above the digger" 40
    }
    snap_until watcher_tree tree_seen
    tree=$SHOT

    # The spade's dig, 0.5156 radians down at the trunk: three of its blocks go.
    use_client A
    gui_key 1
    look 0 "$(pixels_for 0.5156)"
    trunk_aimed() {
        gui_crosshair "$SHOT"
        expect_pixels "$SHOT" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "$BARK" 60 "the trunk under the digger's crosshair" 40
    }
    snap_until digger_trunk trunk_aimed
    trunk=$SHOT
    changes=$(block_changes)
    grab_input
    xdotool mousedown 3
    gui_poll 5 "the dig was not applied by the server" changed_since "$changes"
    xdotool mouseup 3

    # Both clients find the cut-off top and let it fall as one piece. The watcher sees its crown
    # lower than it stood; once the piece has bounced to rest it breaks up, and a moment later
    # nothing of it is left.
    use_client A
    gui_wait_log "lost its hold and falls"
    piece=$(gui_log_text | grep "lost its hold" | sed 's/.*A piece of \([0-9]*\) blocks.*/\1/')
    use_client B
    gui_wait_log "A piece of $piece blocks lost its hold and falls"
    [ "$piece" -ge 20 ] || gui_fail "a piece of $piece blocks fell: the crown alone has 18, the trunk's top more"
    fell=0 gone="" seen=""
    for k in $(seq 1 80); do
        snap watcher_fall
        f=$SHOT
        high=$(count_pixels "$f" 0 0 800 175 "$CROWN" 70)
        low=$(count_pixels "$f" 0 175 800 425 "$CROWN" 70)
        seen="$seen $high/$low"
        [ "$low" -ge 300 ] && fell=1
        if gui_log_text | grep -qF "A fallen piece of $piece blocks broke up" && [ $((high + low)) -eq 0 ]; then
            gone=$f
            break
        fi
    done
    # On failure: the crown's pixels per screenshot, above its old bottom / below it.
    [ "$fell" = 1 ] || gui_fail "the watcher did not see the crown fall:$seen"
    [ -n "$gone" ] || gui_fail "the fallen crown did not break up and go:$seen"
    use_client A
    gui_wait_log "A fallen piece of $piece blocks broke up"
    use_client B
    cp "$gone" "$DIR_A/watcher_after_dig.png"
    expect_no_pixels "$gone" 380 180 40 105 "$BARK" "the watcher still sees the trunk above the digger" 40
    use_client A
    snap digger_after_dig
    dug=$SHOT
    gui_crosshair "$dug"
    expect_no_pixels "$dug" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "$BARK" "the dug block under the digger's crosshair" 40

    # A grenade, thrown 45 degrees to the left of the stump and 60 degrees down; it rolls to rest
    # about five blocks away and blasts a crater into the ground. The digger looks back at it as
    # it looked before the throw.
    gui_key 4
    look "$(pixels_for 0.785)" 0
    snap_settled digger_before_grenade  # the grenade comes up
    before_a=$SHOT
    # Another window over the game and back: the view does not move.
    use_client B
    give_focus
    use_client A
    grab_input
    snap digger_focus_back
    back=$SHOT
    n=$("$PNG_DIFF" "$before_a" "$back" 0 0 800 500 12)
    [ "$n" -le 50 ] || gui_fail "the digger's view moved while the other window had the focus ($n pixels)"
    use_client B
    snap watcher_before_grenade
    before_b=$SHOT
    use_client A
    down=$(pixels_for 0.5316)
    look 0 "$down"
    changes=$(block_changes)
    xdotool mousedown 1
    sleep 0.3
    xdotool mouseup 1
    look 0 "-$down"
    gui_poll 6 "no grenade blast reached the server's map" changed_since "$changes"
    # The blast's fragments fall and fade.
    snap_settled digger_after_grenade
    after_a=$SHOT
    use_client B
    snap_settled watcher_after_grenade
    after_b=$SHOT
    expect_changed "$before_a" "$after_a" 200 200 400 220 1000 "the crater in the digger's view"
    expect_changed "$before_a" "$after_a" 0 20 640 60 -1 "the digger's sky"
    expect_changed "$before_b" "$after_b" 0 350 360 100 500 "the crater in the watcher's view"
    expect_changed "$before_b" "$after_b" 0 100 640 150 -1 "the watcher's sky"
    [ "$(player_field 0 health)" -gt 0 ] && [ "$(player_field 1 health)" -gt 0 ] ||
        gui_fail "the grenade killed somebody"
    ;;
*)
    gui_fail "unknown case '$1'"
    ;;
esac
exit 0
