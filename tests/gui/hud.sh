#!/bin/sh
# The in-game screen against our dedicated server, driven like a player: hud.sh CASE
# Positions are window pixels of the 800 x 600 window, row 0 at the top; where the HUD drew a
# thing comes from the layout beside each screenshot (gui_box). With HUD_SCREENSHOTS=DIR the
# screenshots are copied there.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"

CLIP_PID=""
GAME_PORT=""

hud_cleanup() {
    [ -n "$CLIP_PID" ] && kill "$CLIP_PID" 2>/dev/null && wait "$CLIP_PID" 2>/dev/null
    server_stop
    gui_cleanup
}

hud_prepare() {
    gui_prepare
    trap hud_cleanup EXIT
    # Leaving the game opens the server browser: its services answer nowhere but here.
    gui_set serverlist_url "http://127.0.0.1:9/serverlist.json"
    gui_set version_url "http://127.0.0.1:9/version/"
    gui_set news_url "http://127.0.0.1:9/news/"
}

# server_start [ARGS...]: the dedicated server, without LAN answers.
server_start() {
    server_launch --lan no "$@"
}

# expect_pixel SHOT X Y "R G B" WHAT [TOLERANCE]: the one pixel is near the colour.
expect_pixel() {
    expect_pixels "$1" "$2" "$3" 1 1 "$4" 1 "$5" "${6:-8}"
}

# expect_box SHOT PART N "R G B" MIN WHAT [TOLERANCE]: at least MIN such pixels in the Nth HUD
# box of PART; the box stays in $BOX_*.
expect_box() {
    gui_box "$1" hud "$2" "$3"
    expect_pixels "$1" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "$4" "$5" "$6" "${7:-40}"
}

keep_screenshot() {
    if [ -n "${HUD_SCREENSHOTS:-}" ] && [ -n "$2" ]; then
        cp "$1" "$HUD_SCREENSHOTS/$2.png"
    fi
}

# shot NAME CHECK...: screenshots until CHECK (expect_* on "$s") passes on one, within 10 s;
# that one is kept as NAME.png (none for an empty NAME), its path in $s.
shot() {
    shot_name=$1
    shift
    gui_shot_until 10 shot_check "$@"
    s=$GUI_SHOT
    keep_screenshot "$s" "$shot_name"
}
shot_check() {
    s=$GUI_SHOT
    "$@"
}

connect() {
    gui_start "-cgf://127.0.0.1:$GAME_PORT"
    gui_window
    gui_wait_log "Connection to cgf://127.0.0.1:$GAME_PORT successful"
}

# The loading screen during a slow download: the server is stopped part of the way through, so
# the bar stands still for the screenshot, then carries on.
case_loading() {
    hud_prepare
    "$NOISY_MAP" "$GUI_DIR/noisy.vxl" 24 || gui_fail "no map written"
    server_start --map "$GUI_DIR/noisy.vxl"
    gui_start "-cgf://127.0.0.1:$GAME_PORT"
    gui_window
    gui_wait_log "map crc32"  # the download has begun: the server streams it fast
    kill -STOP "$SERVER_PID"
    gui_wait_log "Connection to cgf://127.0.0.1:$GAME_PORT successful"
    # How much has come by the stop depends on the machine: until the bar shows some of it, the
    # server runs on in short steps.
    bar_moved() {
        s=$(gui_screenshot) || exit 1
        gui_box_try "$s" hud "loading bar" &&
            [ "$(count_pixels "$s" "$BOX_X" $((BOX_Y - 10)) "$BOX_W" $((BOX_H + 20)) "255 255 50" 10)" -ge 40 ] &&
            return 0
        kill -CONT "$SERVER_PID"
        sleep 0.02
        kill -STOP "$SERVER_PID"
        return 1
    }
    gui_poll 30 "progress of the download on the bar" bar_moved
    loading_drawn() {
        # The bar (440 x 20 at the window's middle, a quarter of the height up), 10 pixels around.
        gui_box "$s" hud "loading bar"
        expect_pixel "$s" $((BOX_X + 2)) "$BOX_MY" "255 255 50" "the received part starts the bar"
        expect_pixel "$s" $((BOX_X + BOX_W - 3)) "$BOX_MY" "68 68 68" "the missing part ends it"
        expect_pixels "$s" "$BOX_X" $((BOX_Y - 10)) "$BOX_W" $((BOX_H + 20)) "255 255 50" 40 "received part" 10
        gui_box "$s" hud "loading text"
        expect_pixels "$s" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "69 69 69" 20 "the 'Loading Map' line"
        expect_no_pixels "$s" 300 200 200 100 "255 0 0" "nothing of the game while loading" 30
    }
    shot loading-screen loading_drawn
    gui_box "$s" hud "loading bar"
    bar="$BOX_X $((BOX_Y - 10)) $BOX_W $((BOX_H + 20))"
    kill -CONT "$SERVER_PID"
    gui_wait_log "map data was" 60
    # shellcheck disable=SC2086
    bar_gone() { expect_no_pixels "$s" $bar "255 255 50" "the bar is gone once the map is in" 10; }
    shot "" bar_gone
    gui_close
    gui_wait_exit
}

# Team and weapon selection, then the scoreboard, the map overview, the minimap, the quit
# question and the network graph of a player who joined; Y leaves for the server browser.
case_screens() {
    hud_prepare
    server_start
    connect
    gui_wait_log "map data was"
    drawn_team_selection() {
        # Prompts in red: "Press 1 to join Blue" at a quarter of the width, the spectator's in
        # the middle.
        expect_box "$s" prompt 1 "255 0 0" 40 "team prompt"
        expect_box "$s" prompt 2 "255 0 0" 40 "spectator prompt"
        expect_box "$s" controls 1 "255 255 0" 40 "the CONTROLS heading"
        expect_box "$s" "team score" 1 "0 0 255" 100 "Blue's score" 60
        # A player of each team, in its colour, left and right.
        expect_pixels "$s" 40 360 300 240 "0 0 140" 5000 "Blue's player" 45
        expect_pixels "$s" 460 360 300 240 "0 140 0" 5000 "Green's player" 45
        expect_no_pixels "$s" 460 360 300 240 "0 0 140" "Blue's colour on the right" 45
    }
    shot team-selection drawn_team_selection
    gui_key 1
    drawn_weapon_selection() {
        # Just under the turning guns, the three side by side.
        gui_box_span "$s" hud prompt 1 prompt 3
        expect_pixels "$s" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 0 0" 100 "weapon prompts"
    }
    shot weapon-selection drawn_weapon_selection
    gui_key 1
    gui_wait_log "joined the Blue team"

    gui_keydown Tab
    drawn_scoreboard() {
        expect_box "$s" "team score" 1 "0 0 255" 100 "Blue's score" 60
        expect_box "$s" "team score" 2 "0 255 0" 100 "Green's score" 60
        # The only player's row: name, id and score.
        gui_box_span "$s" hud "score name" 1 score 1
        expect_pixels "$s" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 255 0" 20 "own name in yellow" 30
    }
    shot scoreboard drawn_scoreboard
    gui_keyup Tab

    gui_key m
    drawn_map_overview() {
        expect_box "$s" "map overview" 1 "0 255 255" 20 "own marker in cyan" 60
    }
    shot map-overview drawn_map_overview
    gui_key m

    drawn_minimap() {
        # The frame (the second minimap box, after the cell name under it) and inside it.
        gui_box "$s" hud minimap 2
        expect_pixel "$s" "$BOX_X" "$BOX_Y" "0 0 0" "the minimap's black border"
        expect_pixels "$s" $((BOX_X + 1)) $((BOX_Y + 1)) $((BOX_W - 2)) $((BOX_H - 2)) "0 255 255" 5 "own marker in cyan" 60
    }
    shot minimap drawn_minimap
    # Where they were, for the hidden HUD: the minimap's frame with 6 pixels around it.
    gui_box "$s" hud minimap 2
    minimap="$((BOX_X - 6)) $((BOX_Y - 6)) $((BOX_W + 12)) $((BOX_H + 12))"
    gui_box "$s" hud health
    health="$BOX_X $BOX_Y $BOX_W $BOX_H"
    gui_crosshair "$s"
    crosshair="$BOX_X $BOX_Y $BOX_W $BOX_H"

    # F6 hides the whole 2D HUD: no minimap frame, no health, no crosshair.
    gui_key F6
    # shellcheck disable=SC2086
    drawn_hud_hidden() {
        expect_no_pixels "$s" $minimap "0 0 0" "the minimap with the HUD hidden" 10
        expect_no_pixels "$s" $health "255 255 255" "the health with the HUD hidden" 10
        expect_no_pixels "$s" $crosshair "143 143 143" "the crosshair with the HUD hidden" 10
    }
    shot "" drawn_hud_hidden
    gui_key F6

    gui_key Escape
    drawn_exit_prompt() {
        expect_box "$s" "exit prompt" 1 "255 0 0" 200 "EXIT GAME? Y/N"
    }
    shot exit-prompt drawn_exit_prompt
    gui_key n
    gui_key F12
    drawn_network_graph() {
        # The frame is the 162 x 162 square less the 160 x 160 inside it; the ping line under it.
        gui_box "$s" hud "network graph"
        expect_pixels "$s" "$BOX_X" $((BOX_Y - 2)) $((BOX_W + 1)) 5 "0 0 0" 150 "the graph frame's top" 10
        expect_pixels "$s" "$BOX_X" $((BOX_Y + BOX_H - 3)) $((BOX_W + 1)) 5 "0 0 0" 150 "the graph frame's bottom" 10
        expect_pixels "$s" $((BOX_X + 2)) $((BOX_Y + 3)) $((BOX_W - 4)) $((BOX_H - 7)) "0 255 0" 40 "the bar of the download received" 30
        expect_pixels "$s" $((BOX_X + 1)) $((BOX_Y + BOX_H + 1)) 150 20 "255 0 0" 10 "the ping line" 60
    }
    shot network-graph drawn_network_graph
    gui_key F12

    gui_key Escape
    gui_key y
    in_browser() { [ "$(xdotool getwindowname "$GUI_WIN")" = "Cragfire v0.1.4" ]; }
    gui_poll 5 "Y leaving for the server browser" in_browser
    gui_close
    gui_wait_exit
}

# First person with the rifle, aiming down its sight, and the block tool with the palette.
case_tools() {
    hud_prepare
    server_start
    connect
    gui_wait_log "map data was"
    gui_key 1
    gui_key 1
    gui_wait_log "joined the Blue team"
    drawn_first_person_rifle() {
        gui_crosshair "$s"
        expect_pixels "$s" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "143 143 143" 10 "crosshair" 25
        expect_box "$s" health 1 "255 255 255" 100 "health 100 in white"
        expect_box "$s" "tool count" 1 "255 255 0" 100 "ammunition 10-50 in yellow"
        expect_no_pixels "$s" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 0 0" "a full magazine is not red" 30
    }
    shot first-person-rifle drawn_first_person_rifle

    gui_click 400 300 3
    drawn_aiming_down_sight() {
        # The sight's black surround fills the sides, its clear lens the middle; no crosshair.
        expect_pixels "$s" 0 0 110 500 "0 0 0" 50000 "the stretched left edge column" 10
        expect_pixels "$s" 690 160 110 380 "0 0 0" 38000 "the stretched right edge column" 10
        expect_pixels "$s" 130 294 180 12 "0 0 0" 500 "the reticle's left arm" 30
    }
    shot aiming-down-sight drawn_aiming_down_sight
    gui_click 400 300 3
    gui_key 2
    drawn_block_palette() {
        # The palette fills the bottom-right 64 x 64; shade 3 of the red row is (223, 0, 0).
        gui_box "$s" hud palette
        expect_pixel "$s" $((BOX_X + 26)) $((BOX_Y + 10)) "223 0 0" "palette cell" 12
        expect_box "$s" "tool count" 1 "255 255 0" 100 "block count in yellow"
    }
    shot block-palette drawn_block_palette
    gui_close
    gui_wait_exit
}

# Chat: the global chat key opens the line, a percent sign and "%s" go to the server and come back
# verbatim, Backspace and paste edit the line, and a long line stops at 128 characters. Then a
# change of weapon shows in the kill feed.
case_chat() {
    hud_prepare
    gui_set name Tester
    server_start
    connect
    gui_wait_log "map data was"
    gui_key 1
    gui_key 1
    gui_wait_log "joined the Blue team"
    gui_screenshot >/dev/null || exit 1  # a frame of the game that has handled input
    gui_key t
    gui_type "50% off %s today!x"
    gui_key BackSpace
    # xclip serves the clipboard in the foreground until it is stopped.
    printf ' pasted' | xclip -quiet -selection clipboard >/dev/null 2>&1 &
    CLIP_PID=$!
    clipboard_served() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = " pasted" ]; }
    gui_poll 5 "xclip serving the clipboard" clipboard_served
    # The paste acts when V is let go with Control still held.
    gui_keydown ctrl
    xdotool keydown v keyup v
    gui_keyup ctrl
    gui_key Return
    server_wait "<Tester> 50% off %s today! pasted"
    gui_wait_log "Tester (Blue): 50% off %s today! pasted"

    long=$(printf 'a%.0s' $(seq 1 130))
    gui_key t
    xdotool type --delay 15 -- "${long}bcd"
    gui_key Return
    server_wait "<Tester> $(printf 'a%.0s' $(seq 1 128))"
    grep -qF "$(printf 'a%.0s' $(seq 1 129))" "$GUI_DIR/server.txt" && gui_fail "more than 128 characters arrived"

    gui_key period
    gui_key 2  # a change of weapon kills: "Tester changed weapons" in the kill feed
    gui_wait_log "Tester changed weapons"
    gui_key t
    gui_type "gg"
    drawn_chat_kill_feed() {
        # The kill feed at the top left in red, the chat at the bottom left in white: the open
        # line down to the newest line above it.
        expect_box "$s" "kill feed" 1 "255 0 0" 20 "kill feed line"
        gui_box_span "$s" hud "chat input" 1 chat 1
        expect_pixels "$s" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 255 255" 30 "chat lines"
    }
    shot chat-kill-feed drawn_chat_kill_feed
    gui_key Escape
    gui_close
    gui_wait_exit
}

"case_$1"
