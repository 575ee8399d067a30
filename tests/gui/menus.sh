#!/bin/sh
# The menu screens driven like a player: menus.sh CASE
# Positions are window pixels of the 800 x 600 window at the harness's default settings.
# With MENU_SCREENSHOTS=DIR the screenshots of the three menus are copied there.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"

HTTP_PID=""
TEXT="230 230 230"

menus_cleanup() {
    [ -n "$HTTP_PID" ] && kill "$HTTP_PID" 2>/dev/null && wait "$HTTP_PID" 2>/dev/null
    server_stop
    gui_cleanup
}

menus_prepare() {
    gui_prepare
    trap menus_cleanup EXIT
}

# http_port_known: the loopback HTTP server has printed its port, now in $HTTP_PORT.
http_port_known() {
    HTTP_PORT=$(head -n 1 "$GUI_DIR/http.txt" 2>/dev/null | grep -x '[0-9][0-9]*')
}

# http_start: the loopback HTTP server on $GUI_DIR/www; its port in $HTTP_PORT, and the
# client's three service addresses pointed at it.
http_start() {
    mkdir -p "$GUI_DIR/www"
    python3 "$CRAGFIRE_SOURCE_DIR/tests/support/http_server.py" "$GUI_DIR/www" >"$GUI_DIR/http.txt" 2>&1 &
    HTTP_PID=$!
    gui_poll 10 "the HTTP server's port" http_port_known
    gui_set serverlist_url "http://127.0.0.1:$HTTP_PORT/serverlist.json"
    gui_set version_url "http://127.0.0.1:$HTTP_PORT/cf/version/"
    gui_set news_url "http://127.0.0.1:$HTTP_PORT/cf/news/"
}

# server_start NAME [OPTIONS...]: the dedicated server, named NAME in its LAN answers.
server_start() {
    name=$1
    shift
    server_launch --name "$name" "$@"
}

# player_height: the height of player #0's feet as the server runs them (its z counts down).
player_height() {
    server_ask players "#0 .* at " | sed 's/.* at [-0-9.]* [-0-9.]* \([-0-9.]*\).*/-\1/'
}

# rise_while_held KEY SAMPLES: how far (in tenths of a block) player #0 rises above where it
# stood while KEY is held, over at most SAMPLES positions; jumps repeat while a jump key is held.
rise_while_held() {
    rest=$(player_height) || return 1
    top=$rest
    gui_keydown "$1"
    i=0
    while [ "$i" -lt "$2" ]; do
        h=$(player_height) || return 1
        top=$(awk -v a="$top" -v b="$h" 'BEGIN { print (b > a) ? b : a }')
        awk -v a="$top" -v b="$rest" 'BEGIN { exit !(a - b >= 0.5) }' && break
        i=$((i + 1))
    done
    gui_keyup "$1"
    sleep 1  # landed again
    awk -v a="$top" -v b="$rest" 'BEGIN { printf "%d\n", 10 * (a - b) + 0.5 }'
}

# wait_title TEXT: the window's title becomes TEXT.
wait_title() {
    gui_poll_quiet 5 title_is "$1" || gui_fail "window title '$(xdotool getwindowname "$GUI_WIN")', expected '$1'"
}
title_is() {
    [ "$(xdotool getwindowname "$GUI_WIN")" = "$1" ]
}

# team_selection_shown: a screenshot with the red "Press 1 to join ..." line; waits for it.
team_selection_shown() {
    gui_poll 10 "the team selection after joining" shot_has_red_line
}
shot_has_red_line() {
    shot=$(gui_screenshot) || exit 1
    gui_box_try "$shot" hud prompt 3 || return 1
    gui_box_span "$shot" hud prompt 1 prompt 3
    [ "$(count_pixels "$shot" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 0 0" 60)" -gt 200 ]
}

# join_team: the first team and the rifle, chosen with keys 1 and 1; the server sees it.
join_team() {
    team_selection_shown
    gui_key 1
    gui_key 1
    server_wait "joined team 0"
}

# A 96 x 64 news picture: a diagonal colour gradient, written by Python's own zlib.
news_picture_base64() {
    python3 - <<'EOF'
import base64, struct, zlib
w, h = 96, 64
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (60 + 2 * x, 40 + 3 * y, 160, 255)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
print(base64.b64encode(png).decode())
EOF
}

keep_screenshot() {
    if [ -n "${MENU_SCREENSHOTS:-}" ]; then
        cp "$1" "$MENU_SCREENSHOTS/$2.png"
    fi
}

# ping_shown Y: a screenshot (its path) whose server row at Y shows a green ping; waits for it.
ping_shown() {
    gui_poll 10 "a measured ping in the row at y $1" shot_has_ping "$1" >&2
    echo "$shot"
}
shot_has_ping() {
    shot=$(gui_screenshot) || exit 1
    [ "$(count_pixels "$shot" 630 "$1" 60 26 "0 255 0" 30)" -gt 5 ]
}

# The browser lists the servers of the list (sorted) and the local server found by LAN
# discovery first, shows the news, and filters the table by what is typed in the address box;
# a news tile with a server address joins that server.
case_browser() {
    menus_prepare
    http_start
    server_start "Loop server"
    dead=$(free_udp_port)
    www="$GUI_DIR/www"
    cat >"$www/serverlist.json" <<EOF
[{"name": "Quiet hills", "players_current": 2, "players_max": 16, "map": "hills", "game_mode": "tc",
  "identifier": "cgf://16777343:$dead", "country": "FR"},
 {"name": "Loop server", "players_current": 5, "players_max": 32, "map": "generated-1", "game_mode": "ctf",
  "identifier": "cgf://16777343:$GAME_PORT", "country": "DE"},
 {"name": "Empty arena", "players_current": 0, "players_max": 32, "map": "arena", "game_mode": "ctf",
  "identifier": "cgf://16777343:$dead", "country": "US"},
 {"name": "Full house", "players_current": 16, "players_max": 16, "map": "castle", "game_mode": "ctf",
  "identifier": "cgf://16777343:$dead", "country": "GB"}]
EOF
    mkdir -p "$www/cf/version" "$www/cf/news"
    printf 'v0.1.4' >"$www/cf/version/index.html"
    picture=$(news_picture_base64)
    cat >"$www/cf/news/index.html" <<EOF
[{"caption": "Welcome to Cragfire", "url": "http://127.0.0.1:1/", "tilesize": 1.5, "color": 65535,
  "image": "$picture"},
 {"caption": "Play on the loop", "url": "cgf://16777343:$GAME_PORT", "tilesize": 1, "color": 16777215}]
EOF
    gui_start
    gui_ready
    gui_wait_log "Server list: 4 servers, 23 players"
    gui_wait_log "Found local server 'Loop server'"
    gui_wait_log "newest game version: v0.1.4"
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 760 580  # no hovered cell in the picture
    # Our listed server (third row) answers its "HELLO": a ping, green below 110 ms.
    shot=$(ping_shown "$(gui_table_box 3 "$GUI_TABLE_NEWS")") || exit 1
    keep_screenshot "$shot" server-browser
    # News tiles: the picture's colours in the panel.
    [ "$(count_pixels "$shot" 100 35 600 180 "100 100 160" 30)" -gt 500 ] || gui_fail "no news picture"
    # Five rows: the local server, then by players: Full house, Loop server, Quiet hills, Empty arena.
    for row in 1 2 3 4 5; do
        y=$(gui_table_box "$row" "$GUI_TABLE_NEWS")
        [ "$(count_pixels "$shot" 120 "$y" 560 26 "115 115 115" 30)$(count_pixels "$shot" 120 "$y" 560 26 "$TEXT" 30)" != 00 ] ||
            gui_fail "row $row is empty"
    done
    [ "$(count_pixels "$shot" 120 "$(gui_table_box 6 "$GUI_TABLE_NEWS")" 560 26 "$TEXT" 60)" = 0 ] || gui_fail "a sixth row"
    # The local server's ping is green too (dimmed: no players yet); the silent ones show "?".
    [ "$(count_pixels "$shot" 630 "$(gui_table_box 1 "$GUI_TABLE_NEWS")" 60 26 "0 127 0" 30)" -gt 5 ] ||
        gui_fail "no green ping on the local row"
    for row in 2 4 5; do
        y=$(gui_table_box "$row" "$GUI_TABLE_NEWS")
        [ "$(count_pixels "$shot" 630 "$y" 60 26 "0 255 0" 80)" = 0 ] || gui_fail "a silent server has a ping (y $y)"
    done
    # Typing filters the table to the rows holding the text.
    gui_click_search "$shot"
    gui_type "hills"
    shot=$(gui_screenshot) || exit 1
    y1=$(gui_table_box 1 "$GUI_TABLE_NEWS") y2=$(gui_table_box 2 "$GUI_TABLE_NEWS")
    [ "$(count_pixels "$shot" 120 "$y1" 560 26 "$TEXT" 30)" -gt 20 ] || gui_fail "the matching row is missing"
    [ "$(count_pixels "$shot" 120 "$y2" 560 26 "$TEXT" 60)" = 0 ] || gui_fail "the filter left other rows"
    [ "$(count_pixels "$shot" 120 "$y2" 560 26 "115 115 115" 60)" = 0 ] || gui_fail "the filter left other rows"
    # A news tile whose address is a server joins it, its caption in the title; the caption is
    # part of the tile (this one has no picture: its caption is what a player sees to click).
    gui_click_text "$shot" "Play on the loop"
    gui_wait_log "Connecting to 127.0.0.1 at port $GAME_PORT"
    wait_title "Cragfire v0.1.4 - Play on the loop"
    gui_close
    gui_wait_exit
}

# A server that does not answer keeps the browser on screen with the reason in a notice.
# Clicking our server's row joins it: connected, the map downloaded, the team selection shown.
# The quit question (Escape, then Y) leaves the game for the browser, which lists again.
case_join() {
    menus_prepare
    # Each Refresh asks the LAN again: the LAN servers of tests running beside this one would
    # join the table, so the query goes where no server listens.
    gui_set lan_port "$(free_udp_port)"
    http_start
    server_start "Loop server" --lan no
    dead=$(free_udp_port)
    cat >"$GUI_DIR/www/serverlist.json" <<EOF
[{"name": "Quiet hills", "players_current": 9, "players_max": 16, "map": "hills", "game_mode": "tc",
  "identifier": "cgf://16777343:$dead", "country": "FR"},
 {"name": "Loop server", "players_current": 5, "players_max": 32, "map": "generated-1", "game_mode": "ctf",
  "identifier": "cgf://16777343:$GAME_PORT", "country": "DE"}]
EOF
    gui_start
    gui_ready
    gui_wait_log "Server list: 2 servers"
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 760 580
    ping_shown "$(gui_table_box 2)" >/dev/null || exit 1  # our server, second by players (no news above the table)
    gui_double_click 300 "$(gui_table_row 1)"
    gui_wait_log "Connecting to 127.0.0.1 at port $dead"
    xdotool mousemove --window "$GUI_WIN" 760 580
    gui_wait_log "Joining 127.0.0.1 at port $dead failed after 2 attempts"
    shot=$(gui_screenshot) || exit 1
    [ "$(count_pixels "$shot" 255 300 290 45 "50 50 50" 4)" -gt 5000 ] || gui_fail "no disconnect notice"
    wait_title "Cragfire v0.1.4"
    gui_double_click 300 "$(gui_table_row 2)"
    gui_wait_log "Connecting to 127.0.0.1 at port $GAME_PORT"
    server_wait "connected from 127.0.0.1"
    gui_wait_log "map data was"
    wait_title "Cragfire v0.1.4 - Loop server"
    join_team
    gui_key Escape
    shot=$(gui_screenshot) || exit 1
    gui_box "$shot" hud "exit prompt"
    [ "$(count_pixels "$shot" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 0 0" 60)" -gt 500 ] || gui_fail "no quit question"
    gui_key y
    server_wait ") left"
    wait_title "Cragfire v0.1.4"
    gui_poll 5 "the browser fetching the list again" gui_log_count_at_least 2 "Server list: 2 servers"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot=$(ping_shown "$(gui_table_box 2)") || exit 1
    # The browser's own tab, yellow: the menus are back in front.
    gui_box "$shot" ui Servers
    [ "$(count_pixels "$shot" "$BOX_X" "$BOX_Y" "$BOX_W" "$BOX_H" "255 255 0" 60)" -gt 50 ] || gui_fail "the browser is not shown"
    gui_close
    gui_wait_exit
}

# A newer version (here the same text with a line break) opens the notice, which fits without
# scrolling; "Close" shuts it for the rest of the run, even when the list is fetched again.
case_version() {
    menus_prepare
    http_start
    mkdir -p "$GUI_DIR/www/cf/version"
    printf 'v0.1.4\n' >"$GUI_DIR/www/cf/version/index.html"
    printf '[]' >"$GUI_DIR/www/serverlist.json"
    gui_start
    gui_ready
    gui_wait_log "current game version"
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 760 580
    notice_body() { [ "$(count_pixels "$GUI_SHOT" 230 230 340 130 "50 50 50" 2)" -gt 20000 ]; }
    gui_shot_until 5 notice_body
    # The notice's body (50 grey) fills the middle; no scrollbar track (43 grey) in it, in any
    # of a few frames (a notice that overflows gains and loses its scrollbars frame by frame).
    for k in 1 2 3 4 5; do
        shot=$(gui_screenshot) || exit 1
        [ "$(count_pixels "$shot" 230 230 340 130 "50 50 50" 2)" -gt 20000 ] || gui_fail "no version notice"
        [ "$(count_pixels "$shot" 225 225 350 175 "43 43 43" 2)" = 0 ] || gui_fail "the notice scrolls"
        sleep 0.2
    done
    gui_click_text "$shot" Close
    gui_click_shown Refresh  # after a frame that has handled the input
    gui_wait_log "current game version" >/dev/null
    gui_poll 5 "Refresh fetching the version again" gui_log_count_at_least 2 "current game version"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot=$(gui_screenshot) || exit 1
    [ "$(count_pixels "$shot" 230 230 340 130 "50 50 50" 2)" -lt 2000 ] || gui_fail "the closed notice came back"
    gui_close
    gui_wait_exit
}

# The list service goes away: Refresh shows the list saved from its last answer, its rows as
# before, its counts in orange with "(old)" in the header line.
case_old_list() {
    menus_prepare
    gui_set lan_port "$(free_udp_port)"  # Refresh asks the LAN: no other test's server joins
    http_start
    dead=$(free_udp_port)
    cat >"$GUI_DIR/www/serverlist.json" <<EOF
[{"name": "Quiet hills", "players_current": 9, "players_max": 16, "map": "hills", "game_mode": "tc",
  "identifier": "cgf://16777343:$dead", "country": "FR"},
 {"name": "Far arena", "players_current": 5, "players_max": 32, "map": "arena", "game_mode": "ctf",
  "identifier": "cgf://16777343:$dead", "country": "DE"}]
EOF
    gui_start
    gui_ready
    gui_wait_log "Server list: 2 servers, 14 players"
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot=$(gui_screenshot) || exit 1
    [ "$(count_pixels "$shot" 300 5 400 25 "255 160 0" 60)" = 0 ] || gui_fail "a fresh list is marked old"
    kill "$HTTP_PID" && wait "$HTTP_PID" 2>/dev/null
    HTTP_PID=""
    gui_click_text "$shot" Refresh
    gui_wait_log "showing the saved list (old): 2 servers, 14 players"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot=$(gui_screenshot) || exit 1
    keep_screenshot "$shot" server-browser-old
    [ "$(count_pixels "$shot" 300 5 400 25 "255 160 0" 60)" -gt 50 ] || gui_fail "the saved list is not marked old"
    for row in 1 2; do
        y=$(gui_table_box "$row")
        [ "$(count_pixels "$shot" 120 "$y" 560 26 "$TEXT" 30)" -gt 20 ] || gui_fail "no saved row at y $y"
    done
    gui_close
    gui_wait_exit
}

# Typing the path of a map file and pressing Join opens it offline, the path in the title.
case_map_file() {
    menus_prepare
    "$CRAGFIRE_MAPGEN_BIN" 5 "$GUI_DIR/island.vxl" >/dev/null || gui_fail "no map generated"
    gui_start
    gui_ready
    shot=$(gui_screenshot) || exit 1
    gui_click_search "$shot"
    gui_type "$GUI_DIR/island.vxl"
    gui_click_text "$shot" Join
    wait_title "Cragfire v0.1.4 - $GUI_DIR/island.vxl"
    gui_close
    gui_wait_exit
}

# Text in the address box that is neither an address nor a map file is refused with the reason
# under the box, until the text changes; HOST:PORT without the scheme joins that server.
case_address() {
    menus_prepare
    server_start "Loop server" --lan no
    gui_start
    gui_ready
    gui_click_search "$(gui_screenshot)"
    gui_type "hills"
    gui_key Return
    gui_wait_log "Not joining 'hills'"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot=$(gui_screenshot) || exit 1
    keep_screenshot "$shot" address-refused
    expect_pixels "$shot" 100 62 600 30 "255 96 96" 150 "no reason under the address box" 30
    gui_click_search "$(gui_screenshot)"
    gui_key BackSpace
    shot=$(gui_screenshot) || exit 1
    expect_no_pixels "$shot" 100 62 600 30 "255 96 96" "the reason stays after the text changed" 30
    for i in 1 2 3 4; do
        xdotool key BackSpace
    done
    gui_type "127.0.0.1:$GAME_PORT"
    gui_key Return
    gui_wait_log "Connecting to 127.0.0.1 at port $GAME_PORT"
    server_wait "connected from 127.0.0.1"
    gui_wait_log "map data was"
    gui_close
    gui_wait_exit
}

# open_map PATH: the map file typed into the address box and opened offline.
open_map() {
    gui_click_search "$(gui_screenshot)"
    gui_type "$1"
    gui_key Return
    wait_title "Cragfire v0.1.4 - $1"
}

# leave: Escape and Y, back in the browser.
leave() {
    gui_key Escape
    gui_screenshot >/dev/null || exit 1  # a frame that has handled the input
    gui_key y
    wait_title "Cragfire v0.1.4"
}

# minimap_settled: screenshots until the minimap is the same on two in a row; the last in $SHOT.
minimap_settled() {
    SHOT=$(gui_screenshot) || exit 1
    gui_poll 10 "the minimap settling" minimap_same
}
minimap_same() {
    last=$SHOT
    SHOT=$(gui_screenshot) || exit 1
    [ "$("$PNG_DIFF" "$last" "$SHOT" 650 10 145 140 12)" -eq 0 ]
}

# A map file opened after a game on our server shows nothing of that game: its minimap is the
# one of the same map opened before any server was joined (no intel, base or player markers).
case_offline() {
    menus_prepare
    server_start "Loop server" --lan no --intel1 250,250 --base1 256,260 --spawn1 256,256
    "$CRAGFIRE_MAPGEN_BIN" 1 "$GUI_DIR/island.vxl" >/dev/null || gui_fail "no map generated"
    gui_start
    gui_ready
    open_map "$GUI_DIR/island.vxl"
    minimap_settled
    before=$SHOT
    keep_screenshot "$before" offline-before
    leave
    gui_click_search "$(gui_screenshot)"
    gui_type "cgf://127.0.0.1:$GAME_PORT"
    gui_key Return
    server_wait "connected from 127.0.0.1"
    gui_wait_log "map data was"
    join_team
    shot=$(gui_screenshot) || exit 1
    keep_screenshot "$shot" offline-in-game
    leave
    open_map "$GUI_DIR/island.vxl"
    minimap_settled
    after=$SHOT
    keep_screenshot "$after" offline-after
    n=$("$PNG_DIFF" "$before" "$after" 650 10 145 140 12) || gui_fail "screenshots not compared"
    [ "$n" -le 20 ] || gui_fail "the minimap differs in $n pixels from the one before the game ($before, $after)"
    gui_close
    gui_wait_exit
}

# A new name applied in the settings is written to config.ini; keys the client does not know
# stay in the file.
case_settings() {
    menus_prepare
    gui_set unknown_client_key 42
    printf '\r\n[elsewhere]\r\nkept = yes\r\n' >>"$GUI_DIR/config.ini"
    gui_start
    gui_ready
    gui_click_shown Settings
    # The Name box, in the column of the values (the mouse sensitivity's, for one).
    shot=$(gui_screenshot) || exit 1  # a frame that has handled the input
    gui_box_after "$shot" ui "Mouse sensitivity" 1
    x=$BOX_MX
    gui_box "$shot" ui Name
    gui_click "$x" "$BOX_MY"
    for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
        xdotool key BackSpace
    done
    gui_type "Tester"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot=$(gui_screenshot) || exit 1
    keep_screenshot "$shot" settings
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 400 300 click --repeat 20 --delay 30 5
    gui_click_shown "Apply changes"  # after a frame that has handled the input
    gui_poll_quiet 5 grep -q "^name *= Tester" "$GUI_DIR/config.ini" ||
        gui_fail "config.ini was not written with the new name: $(grep '^name' "$GUI_DIR/config.ini")"
    grep -q "^unknown_client_key *= 42" "$GUI_DIR/config.ini" || gui_fail "an unknown client key was lost"
    grep -q "^kept *= yes" "$GUI_DIR/config.ini" || gui_fail "an unknown section was lost"
    gui_close
    gui_wait_exit
}

# Selecting the jump binding and pressing a key stores that key in config.ini at once; in game
# (our server, joined through the address box and Enter) the new key jumps and the old does not.
case_controls() {
    menus_prepare
    server_start "Loop server" --lan no
    gui_start
    gui_ready
    gui_click_shown Controls
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot=$(gui_screenshot) || exit 1
    keep_screenshot "$shot" controls
    # Close the Block, Game and Information headers: Movement's rows come up. Each click is on
    # a screenshot after the one before: the client has handled it, so the click meets the new
    # layout even on a slow machine.
    for header in Block Game Information; do
        gui_click_shown "$header"
    done
    # A key typed in the same frame as the click that selects the row is not yet taken for the
    # binding; a slow frame can merge them, so the key is typed again until it is stored.
    shot=$(gui_screenshot) || exit 1
    gui_box_after "$shot" ui Jump 1  # its key button
    gui_click "$BOX_MX" "$BOX_MY"
    rebound=""
    for attempt in 1 2 3; do
        sleep 0.3
        gui_key j
        gui_poll_quiet 2 grep -q "^jump *= 74" "$GUI_DIR/config.ini" && rebound=1 && break
    done
    [ -n "$rebound" ] || gui_fail "jump not rebound: $(grep '^jump' "$GUI_DIR/config.ini")"
    gui_click_shown Servers
    shot=$(gui_screenshot) || exit 1  # a frame that has handled the input
    gui_click_search "$shot"
    gui_type "cgf://127.0.0.1:$GAME_PORT"
    gui_key Return
    server_wait "connected from 127.0.0.1"
    gui_wait_log "map data was"
    join_team
    sleep 2  # spawned and standing
    rise=$(rise_while_held space 10) || exit 1
    [ "$rise" -lt 3 ] || gui_fail "the old jump key still jumps ($rise tenths of a block)"
    rise=$(rise_while_held j 30) || exit 1
    [ "$rise" -ge 5 ] || gui_fail "the new jump key does not jump ($rise tenths of a block)"
    gui_close
    gui_wait_exit
}

"case_$1"
