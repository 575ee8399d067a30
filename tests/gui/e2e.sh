#!/bin/sh
# A short round of capture the flag on our dedicated server, played by two clients on one
# display: both join; the Blue runner chats, walks to the Green intel, picks it up, carries it
# home and captures it, which both clients announce in their chat and the runner's scoreboard
# counts, on both clients' scoreboards; then it shoots the Green guard, throws a grenade, digs
# and builds, and chats again. The round is staged in the flat arena of arena_map, with the
# spawns, the Green intel and the Blue base placed by server options, so that every walk is a
# held key stopped by the positions the server reports and every aim a computed mouse move.
#
#   A (Runner, Blue)   spawns at (241, 256), faces east; its base is 5 blocks behind it
#   Green intel        at (255, 256), ahead of the runner on its line
#   B (Guard, Green)   spawns at (267, 259), faces west, looking at the runner
#
# With E2E_SCREENSHOTS=DIR every step's screenshot is copied there as e2e_<step>.png (a relative
# DIR from the repository's top).
# Focus between the two windows follows clients.sh: the runner (A) takes its screenshots by a
# typed key while it has the focus, the guard (B) by a key sent to its window while it has not.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"
. "$(dirname "$0")/clients.sh"

LINE_Y=256
SPAWN_A=241 BASE_A=236 INTEL_B=255 SPAWN_B=267 GUARD_Y=259
BLUE="0 0 255"
SHOTS_OUT=""
if [ -n "${E2E_SCREENSHOTS:-}" ]; then
    # A relative directory is taken from the repository's top (ctest runs tests in the build
    # directory): E2E_SCREENSHOTS=docs/screenshots renews the README's pictures.
    case $E2E_SCREENSHOTS in
    /*) SHOTS_OUT=$E2E_SCREENSHOTS ;;
    *) SHOTS_OUT=$(cd "$(dirname "$0")/../.." && pwd)/$E2E_SCREENSHOTS ;;
    esac
    mkdir -p "$SHOTS_OUT" || gui_fail "cannot make $SHOTS_OUT"
fi

e2e_cleanup() {
    clients_stop
    server_stop
    gui_cleanup
}

# server_start [OPTIONS...]: the dedicated server in the arena, playing capture the flag.
server_start() {
    arena_launch --mode ctf "$@"
}

# player_x ID / player_y ID: where the server has player #ID (wire frame, one decimal).
player_x() {
    server_ask players "^.*#$1 " | sed 's/.* at \([0-9.-]*\) .*/\1/'
}
player_y() {
    server_ask players "^.*#$1 " | sed 's/.* at [0-9.-]* \([0-9.-]*\) .*/\1/'
}

# hurt ID: the server lists player #ID below full health.
hurt() {
    [ "$(player_field "$1" health)" -lt 100 ]
}

# log_has CLIENT TEXT: a line of CLIENT's log contains TEXT.
log_has() {
    eval "dir=\$DIR_$1"
    cat "$dir"/logs/*.log 2>/dev/null | grep -qF -- "$2"
}

# wait_log CLIENT TEXT: waits (bounded) for a line of CLIENT's log.
wait_log() {
    gui_poll "" "client $1 logging '$2'" log_has "$1" "$2"
}

# snap CLIENT STEP: a screenshot of CLIENT with its layout kept as $DIR_A/STEP.png (and
# e2e_STEP.png in E2E_SCREENSHOTS); its path in $SHOT.
snap() {
    screenshot_of "$1"
    SHOT="$DIR_A/$2.png"
    cp "$TAKEN" "$SHOT" || gui_fail "screenshot $TAKEN is missing"
    cp "$(gui_layout_of "$TAKEN")" "$(gui_layout_of "$SHOT")" || gui_fail "no layout beside $TAKEN"
    [ -z "$SHOTS_OUT" ] || cp "$TAKEN" "$SHOTS_OUT/e2e_$2.png"
}

# look DX DY: turns the runner's view by DX, DY pixels of mouse motion, in steps that keep the
# pointer inside the window (at most 300 pixels from its middle); the runner's screenshot that
# follows shows the view turned.
look() {
    dx=$1 dy=$2
    while [ "$dx" -ne 0 ] || [ "$dy" -ne 0 ]; do
        use_client A
        grab_input
        cx=$dx cy=$dy
        [ "$cx" -gt 300 ] && cx=300
        [ "$cx" -lt -300 ] && cx=-300
        [ "$cy" -gt 250 ] && cy=250
        [ "$cy" -lt -250 ] && cy=-250
        dx=$((dx - cx)) dy=$((dy - cy))
        mouse_steps "$cx" "$cy"
    done
    screenshot_of A
}

# passed KEY ID X: the server has player #ID past X, east of it when KEY walks forward (w), west
# when back; its x in $x.
passed() {
    x=$(player_x "$2")
    if [ "$1" = w ]; then
        python3 -c "import sys; sys.exit(0 if $x > $3 else 1)"
    else
        python3 -c "import sys; sys.exit(0 if $x < $3 else 1)"
    fi
}

# walk KEY ID TEXT STOP_X: holds KEY on the focused client until the runner's log shows TEXT;
# fails once player #ID has passed STOP_X without it, or after GUI_TIMEOUT seconds.
walk() {
    gui_keydown "$1"
    gui_poll_quiet "" walked_into "$@" || { gui_keyup "$1"; gui_fail "no '$3' while walking, at x $x"; }
    gui_keyup "$1"
}
walked_into() {
    log_has A "$3" && return 0
    ! passed "$1" "$2" "$4" || { gui_keyup "$1"; gui_fail "walked to x $x without '$3'"; }
    return 1
}

# walk_to KEY ID X: holds KEY on the focused client until player #ID has passed X.
walk_to() {
    gui_keydown "$1"
    gui_poll_quiet "" passed "$1" "$2" "$3" || { gui_keyup "$1"; gui_fail "did not walk past x $3, at x $x"; }
    gui_keyup "$1"
}

# settle ID: waits until the server's position of player #ID has stayed put for 1.5 s: a
# client reports its position at most once a second, the last one after it stopped.
settle() {
    settle_at="" settle_since=0
    gui_poll_quiet 12 settled "$1" || gui_fail "player #$1 did not come to rest: $settle_at"
}
# settled ID: the position of player #ID is the one of the last call, and has been for 1.5 s.
settled() {
    at="$(player_x "$1") $(player_y "$1")"
    if [ "$at" != "$settle_at" ]; then
        settle_at=$at settle_since=$(gui_now)
        return 1
    fi
    [ $(($(gui_now) - settle_since)) -ge 150 ]
}

# press BUTTON WHAT: holds the mouse BUTTON on the runner until the server has sent out a block
# change (a tool raised just now acts once it is up).
press() {
    changes=$(block_changes)
    xdotool mousedown "$1"
    gui_poll 5 "$2 reached no block of the server's map" changed_since "$changes"
    xdotool mouseup "$1"
}

# say CLIENT TEXT: CLIENT, which has the focus, sends TEXT as global chat.
say() {
    xdotool key t
    xdotool type --delay 60 -- "$2"
    xdotool key Return
}

gui_prepare
trap e2e_cleanup EXIT

server_start --spawn1 "$SPAWN_A,$LINE_Y" --spawn2 "$SPAWN_B,$GUARD_Y" \
    --base1 "$BASE_A,$LINE_Y" --intel2 "$INTEL_B,$LINE_Y" --capture-limit 3
join A Runner 1 Blue
join B Guard 2 Green
use_client A
gui_wait_log "Guard joined the Green team"
wait_log B "Runner joined the Blue team"
grab_input
snap A join_runner
snap B join_guard

# Global chat reaches both, with the sender's name and team.
say A "good luck"
wait_log A "Runner (Blue): good luck"
wait_log B "Runner (Blue): good luck"
snap A chat_runner
snap B chat_guard

# To the enemy intel: it is picked up by touch, which both hear of.
walk w 0 "Runner has the Green Intel" $((INTEL_B + 3))
wait_log B "Runner has the Green Intel"
server_wait "Runner has the intel of team 2"
snap A pickup_runner
snap B pickup_guard

# Back home, walking backwards: the capture.
gui_keydown Tab
snap A score_before
score_before=$SHOT
gui_keyup Tab
walk s 0 "Runner has captured the Green Intel" $((BASE_A - 2))
wait_log B "Runner has captured the Green Intel"
server_wait "Runner captures the intel: 1 to 0"
snap A capture_runner
snap B capture_guard
[ "$(player_field 0 kills)" = 10 ] || gui_fail "the server does not credit the capture"
# Out of the base's tent, where the runner stops a report (up to a second of walking) later.
walk_to w 0 $((BASE_A + 1))
settle 0
[ "$(cat "$DIR_A"/logs/*.log | grep -c "Runner has the Green Intel")" = 1 ] ||
    gui_fail "the runner walked on to the Green intel again"
gui_keydown Tab
snap A score_after
score_after=$SHOT
gui_keyup Tab
xdotool keydown --window "$WIN_B" Tab
snap B score_guard
xdotool keyup --window "$WIN_B" Tab
score_guard=$SHOT
# The Blue score at the top left quarter of the scoreboard reads 1 of 3 now, the same on both
# (drawn over the sky on both). Its box, 10 pixels around it, is the same on the three.
gui_box "$score_after" hud "team score" 1
blue_score="$((BOX_X - 10)) $((BOX_Y - 10)) $((BOX_W + 20)) $((BOX_H + 20))"
# shellcheck disable=SC2086
expect_pixels "$score_after" $blue_score "$BLUE" 50 "the Blue score on the scoreboard" 30
# shellcheck disable=SC2086
[ "$(count_pixels "$score_before" $blue_score "$BLUE" 30)" != "$(count_pixels "$score_after" $blue_score "$BLUE" 30)" ] ||
    gui_fail "the Blue score on the scoreboard did not change"
# shellcheck disable=SC2086
[ "$(count_pixels "$score_guard" $blue_score "$BLUE" 30)" = "$(count_pixels "$score_after" $blue_score "$BLUE" 30)" ] ||
    gui_fail "the guard's scoreboard does not show the runner's Blue score"

# A rifle shot at the guard's body: at the shipped view the body is 0.85 below the eye's line
# (four blocks away it is 0.21 radians down).
ax=$(player_x 0) ay=$(player_y 0) bx=$(player_x 1) by=$(player_y 1)
turn=$(python3 -c "import math; print(round(math.atan2($by - $ay, $bx - $ax) / ($SENSITIVITY / 5 * 0.002)))")
down=$(python3 -c "import math; print(round(math.atan2(0.85, math.hypot($bx - $ax, $by - $ay)) / ($SENSITIVITY / 5 * 0.002)))")
echo "aiming from $ax,$ay at $bx,$by: $turn, $down pixels" >&2
look "$turn" "$down"
snap A aim_runner
# A press and release within one frame fires nothing: the trigger is held until the hit.
xdotool mousedown 1
gui_poll 5 "the shot did not hurt the guard" hurt 1
xdotool mouseup 1
snap A shot_runner
snap B shot_guard

# A grenade, thrown 45 degrees to the left and half a radian down: it rolls to rest a few
# blocks away and blasts a crater. A throw that comes before the grenade is up throws nothing,
# so it is tried again.
gui_key 4
look "$(pixels_for -0.785)" "$(pixels_for 0.48)"
snap A grenade_runner
tries=0
while :; do
    changes=$(block_changes)
    xdotool mousedown 1
    screenshot_of A
    xdotool mouseup 1
    gui_poll_quiet 6 changed_since "$changes" && break
    tries=$((tries + 1))
    [ "$tries" -lt 3 ] || gui_fail "no grenade blast reached the server's map"
done
snap A crater_runner
snap B crater_guard

# The spade digs the ground to the right, then the block builds a row to the left of the hole.
gui_key 1
look "$(pixels_for 1.2)" "$(pixels_for 0.45)"
press 3 "the spade's dig"
snap A dig_runner
# Three blocks in a row on the ground four blocks ahead, within the build reach of five, in a
# colour two palette rows down from the grey one.
gui_key 2
xdotool key Down Down
look "$(pixels_for -0.75)" "$(pixels_for -0.4)"
press 1 "the first block"
for k in 2 3; do
    look "$(pixels_for 0.25)" 0
    press 1 "block $k"
done
snap A build_runner
snap B build_guard

# Last words, in both chats.
say A "gg"
wait_log A "Runner (Blue): gg"
wait_log B "Runner (Blue): gg"
snap A chat_end_runner
snap B chat_end_guard
[ "$(player_field 0 health)" -gt 0 ] || gui_fail "the runner died on the way"

exit 0
