#!/bin/sh
# The server browser against our list service and servers on loopback, driven like a player:
# browser.sh CASE
#   favourite  a starred server is first after a restart and pinged although no list names it
#              any more ("not listed"); a favourite added by address shows too
#   table      filters hide rows, a header click sorts and a second reverses, a flood of ping
#              answers does not reorder the rows; the views
#   details    the details panel lists the players of a server with two clients on it; copy
#              address puts cgf://HOST:PORT on the clipboard; a double click joins and the
#              visit shows in the History view
#   controls   Esc cancels a rebinding, a duplicate key is flagged on both rows and reset
#              clears it
# With MENU_SCREENSHOTS=DIR the screenshots of the views are copied there.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"
. "$(dirname "$0")/list_service.sh"

EXTRA_PIDS=""
TEXT="230 230 230"

browser_cleanup() {
    for pid in $EXTRA_PIDS; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    server_stop
    list_stop
    gui_cleanup
}

keep_screenshot() {
    [ -z "${MENU_SCREENSHOTS:-}" ] || cp "$1" "$MENU_SCREENSHOTS/$2.png"
}

# shot_until WHAT COMMAND...: screenshots (each in $SHOT) until COMMAND succeeds. Bounded.
shot_until() {
    what=$1
    shift
    gui_poll_quiet 15 shot_shows "$@" || gui_fail "$what ($SHOT)"
}
# shot_shows COMMAND...: a new screenshot in $SHOT, then COMMAND.
shot_shows() {
    SHOT=$(gui_screenshot) || exit 1
    "$@"
}

# lan_elsewhere: the client's LAN query goes to loopback ports where no server listens, so that
# servers of tests running beside this one do not join its table.
lan_elsewhere() { gui_set lan_port "$(free_udp_port)"; }

# clear_box: empties the focused text box.
clear_box() { gui_focus; xdotool key --repeat 16 --delay 30 BackSpace; }

# http_port_known: the loopback HTTP server has printed its port, now in $HTTP_PORT.
http_port_known() {
    HTTP_PORT=$(head -n 1 "$GUI_DIR/http.txt" 2>/dev/null | grep -x '[0-9][0-9]*')
}

# http_start: the loopback HTTP server on $GUI_DIR/www as the list service ($HTTP_PORT).
http_start() {
    mkdir -p "$GUI_DIR/www"
    python3 "$CRAGFIRE_SOURCE_DIR/tests/support/http_server.py" "$GUI_DIR/www" >"$GUI_DIR/http.txt" 2>&1 &
    EXTRA_PIDS="$EXTRA_PIDS $!"
    gui_poll 10 "the HTTP server's port" http_port_known
    gui_set serverlist_url "http://127.0.0.1:$HTTP_PORT/serverlist.json"
    gui_set version_url "http://127.0.0.1:$HTTP_PORT/cf/version/"
    gui_set news_url "http://127.0.0.1:$HTTP_PORT/cf/news/"
}

# responders_start DELAY_MS...: ping answers on loopback ports ($RESPONDER_PORTS), held back
# until responders_go.
responders_start() {
    python3 "$CRAGFIRE_SOURCE_DIR/tests/support/ping_responder.py" "$GUI_DIR/go" "$@" >"$GUI_DIR/responder.txt" 2>&1 &
    EXTRA_PIDS="$EXTRA_PIDS $!"
    gui_poll 10 "the ping responders' ports" responder_ports_known
}
responder_ports_known() {
    RESPONDER_PORTS=$(head -n 1 "$GUI_DIR/responder.txt" 2>/dev/null) && [ -n "$RESPONDER_PORTS" ]
}
responders_go() { touch "$GUI_DIR/go"; }

# Table rows where the harness has them (gui_table_row); with the filters open the table starts
# $SHIFT_PX (60) pixels lower. row_top N: the top of row N's probe box (26 high).
SHIFT_PX=0
row_top() { gui_table_box "$1" "$SHIFT_PX"; }
# ping_is N COLOUR: row N's ping cell in $SHOT holds the colour.
ping_is() { [ "$(count_pixels "$SHOT" 632 "$(row_top "$1")" 58 26 "$2" 40)" -gt 5 ]; }
# row_has_text N: row N of $SHOT holds text in the name cell (bright or dimmed).
row_has_text() {
    top=$(row_top "$1")
    [ "$(count_pixels "$SHOT" 240 "$top" 180 26 "$TEXT" 40)" -gt 5 ] ||
        [ "$(count_pixels "$SHOT" 240 "$top" 180 26 "115 115 115" 30)" -gt 5 ]
}
no_row() { ! row_has_text "$1"; }
GREEN="0 255 0"
YELLOW="255 255 0"
RED="255 0 0"

# pings_are COLOUR...: the ping colours of rows 1, 2, ... of $SHOT in order ("-" skips a row).
pings_are() {
    n=1
    for colour in "$@"; do
        [ "$colour" = - ] || ping_is "$n" "$colour" || return 1
        n=$((n + 1))
    done
}

# Five servers: three answer (held back until the test has sorted), two never do. Sorting by
# ping before the answers come keeps the default order (by players); the answers change the
# rows in place; each click on the header then sorts, the second reversed. The search ignores
# case; the filters hide empty and full servers and are saved in config.ini.
case_table() {
    gui_prepare
    trap browser_cleanup EXIT
    lan_elsewhere
    http_start
    responders_start 120 250 20
    set -- $RESPONDER_PORTS
    dead=$(free_udp_port)
    dead2=$(free_udp_port)
    cat >"$GUI_DIR/www/serverlist.json" <<EOF
[{"name": "Alpha", "players_current": 9, "players_max": 16, "map": "hills", "game_mode": "ctf",
  "identifier": "cgf://16777343:$1", "country": "FR"},
 {"name": "Bravo", "players_current": 5, "players_max": 16, "map": "arena", "game_mode": "tc",
  "identifier": "cgf://16777343:$2", "country": "DE"},
 {"name": "Charlie", "players_current": 1, "players_max": 16, "map": "castle", "game_mode": "ctf",
  "identifier": "cgf://16777343:$3", "country": "US"},
 {"name": "Deserted", "players_current": 0, "players_max": 16, "map": "dunes", "game_mode": "ctf",
  "identifier": "cgf://16777343:$dead", "country": "GB"},
 {"name": "Full house", "players_current": 16, "players_max": 16, "map": "beach", "game_mode": "ctf",
  "identifier": "cgf://16777343:$dead2", "country": "NL"}]
EOF
    gui_start
    gui_ready
    gui_wait_log "Server list: 5 servers"
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 760 580
    # Ping, before any answer: the default order stays (Full, Alpha, Bravo, Charlie, Deserted).
    # The header's text gains the order's arrow, so its place is kept.
    SHOT=$(gui_screenshot) || exit 1
    gui_box "$SHOT" ui Ping
    ping_x=$BOX_MX ping_y=$BOX_MY
    gui_click "$ping_x" "$ping_y"
    gui_wait_log "Server table sorted by ping"
    xdotool mousemove --window "$GUI_WIN" 760 580
    responders_go
    # Every answer arrives (resent pings included), each row in its place.
    shot_until "the answers did not arrive in place" pings_are - "$YELLOW" "$RED" "$GREEN"
    keep_screenshot "$SHOT" browser-internet
    for extra in 1 2 3 4; do
        sleep 0.3
        SHOT=$(gui_screenshot) || exit 1
        pings_are - "$YELLOW" "$RED" "$GREEN" || gui_fail "the answers reordered the table ($SHOT)"
    done
    # Ping again: the same column reverses (answered first, slowest first).
    gui_click "$ping_x" "$ping_y"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot_until "no reversed ping order" pings_are "$RED" "$YELLOW" "$GREEN"
    grep -q "^browser_sort *= *ping" "$GUI_DIR/config.ini" && grep -q "^browser_sort_reverse *= *1" "$GUI_DIR/config.ini" ||
        gui_fail "the sort is not remembered: $(grep '^browser_sort' "$GUI_DIR/config.ini")"
    # And again: fastest first; the two silent ones after them.
    gui_click "$ping_x" "$ping_y"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot_until "no ascending ping order" pings_are "$GREEN" "$YELLOW" "$RED"
    row_has_text 5 || gui_fail "a silent server is missing ($SHOT)"
    # The search, in capitals: one row.
    gui_click_search "$SHOT"
    gui_type "FULL"
    shot_until "the search did not narrow the table" no_row 2
    row_has_text 1 || gui_fail "the search hid the match ($SHOT)"
    clear_box
    shot_until "the search was not cleared" row_has_text 5
    # The filters: hide empty and full. Five rows, then three.
    gui_click_text "$SHOT" Filters
    SHIFT_PX=60
    shot_until "no filters shown" row_has_text 5
    gui_click_text "$SHOT" "Hide empty"
    gui_click_text "$SHOT" "Hide full"
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot_until "the filters left the empty and full servers" no_row 4
    pings_are "$GREEN" "$YELLOW" "$RED" || gui_fail "the filters hid the wrong rows ($SHOT)"
    keep_screenshot "$SHOT" browser-filters
    grep -q "^filter_hide_empty *= *1" "$GUI_DIR/config.ini" && grep -q "^filter_hide_full *= *1" "$GUI_DIR/config.ini" ||
        gui_fail "the filters are not saved: $(grep '^filter_' "$GUI_DIR/config.ini")"
    gui_close
    gui_wait_exit
}

# Cells of a table row: the star, the name (bright, dimmed or the "not listed" blue).
STAR_ON="255 210 0"
UNLISTED="150 170 255"
star_on() { [ "$(count_pixels "$SHOT" 222 "$(row_top "$1")" 26 26 "$STAR_ON" 40)" -gt 3 ]; }
unlisted() { [ "$(count_pixels "$SHOT" 240 "$(row_top "$1")" 180 26 "$UNLISTED" 40)" -gt 5 ]; }
# "no answer" is much wider than "?".
no_answer() { [ "$(count_pixels "$SHOT" 620 "$(row_top "$1")" 70 26 "$TEXT" 40)" -gt 60 ]; }

# second_server NAME OPTIONS...: another cragfire-server on a free port ($SECOND_PORT).
second_server() {
    SECOND_PORT=$(free_udp_port)
    name=$1
    shift
    "$CRAGFIRE_SERVER_BIN" --bind 127.0.0.1 --port "$SECOND_PORT" --name "$name" "$@" </dev/null \
        >"$GUI_DIR/server2.txt" 2>&1 &
    EXTRA_PIDS="$EXTRA_PIDS $!"
}

# A starred server (the search finds it, in capitals) and a favourite added by address; after a
# restart both lead the table, the listed one pinged; with no list service at all they are still
# shown, "not listed", and pinged: the one that answers gets its ping, the silent one "no answer".
case_favourite() {
    gui_prepare
    trap browser_cleanup EXIT
    lan_elsewhere
    list_start
    server_launch --name "Starred server" --lan no --register "http://127.0.0.1:$LIST_PORT" --register-period 2
    second_server "Another server" --lan no --register "http://127.0.0.1:$LIST_PORT" --register-period 2
    list_wait "Listed cgf://16777343:$GAME_PORT"
    list_wait "Listed cgf://16777343:$SECOND_PORT"
    dead=$(free_udp_port)
    gui_start
    gui_ready
    gui_wait_log "Server list: 2 servers"
    SHOT=$(gui_screenshot) || exit 1
    gui_click_search "$SHOT"
    gui_type "STARRED"
    shot_until "the search did not narrow the table" no_row 2
    gui_click_text "$SHOT" "*"  # the one row's star
    gui_wait_log "Favourite added: cgf://16777343:$GAME_PORT"
    gui_click_search "$SHOT"
    clear_box
    gui_type "127.0.0.1:$dead"
    gui_click_text "$SHOT" "Add favourite"
    gui_wait_log "Favourite added: cgf://127.0.0.1:$dead"
    gui_close
    gui_wait_exit
    grep -q "^cgf://16777343:$GAME_PORT	0	Starred server\$" "$GUI_DIR/favourites.txt" ||
        gui_fail "the star is not in favourites.txt: $(cat "$GUI_DIR/favourites.txt")"

    gui_start
    gui_ready
    gui_wait_log "Server list: 2 servers"
    xdotool mousemove --window "$GUI_WIN" 760 580
    first_pinged() { star_on 1 && ping_is 1 "0 127 0" && star_on 2 && unlisted 2 && ! star_on 3 && row_has_text 3; }
    shot_until "the favourites do not lead the table, pinged" first_pinged
    keep_screenshot "$SHOT" browser-favourites-first
    gui_close
    gui_wait_exit

    # No list service and no saved list: the favourites alone, pinged.
    list_stop
    rm -f "$GUI_DIR/cache/serverlist.json"
    gui_start
    gui_ready
    gui_wait_log "serverlist.json failed"
    xdotool mousemove --window "$GUI_WIN" 760 580
    alone() { unlisted 1 && unlisted 2 && ping_is 1 "$GREEN"; }  # the answered one first
    shot_until "the unlisted favourites are not shown and pinged" alone
    gui_click_text "$SHOT" Favourites  # the view
    xdotool mousemove --window "$GUI_WIN" 760 580
    GUI_TIMEOUT=30
    # The Favourites view sorts anew: the unmeasured one may come first now.
    silent_marked() { unlisted 1 && unlisted 2 && { { ping_is 1 "$GREEN" && no_answer 2; } || { ping_is 2 "$GREEN" && no_answer 1; }; }; }
    failed() { [ "$(count_pixels "$SHOT" 420 4 220 26 "255 96 96" 40)" -gt 20 ]; }
    failed || gui_fail "the header does not say the refresh failed ($SHOT)"
    gui_poll_quiet 30 shot_shows silent_marked || gui_fail "the silent favourite never shows 'no answer' ($SHOT)"
    keep_screenshot "$SHOT" browser-favourites
    gui_close
    gui_wait_exit
}

# A server with two bots on it: its details list both with their scores; "Copy address" puts
# cgf://127.0.0.1:PORT on the clipboard; a double click joins, and the visit is in the History.
case_details() {
    gui_prepare
    trap browser_cleanup EXIT
    lan_elsewhere
    list_start
    server_launch --name "Busy server" --lan no --bots 2 --register "http://127.0.0.1:$LIST_PORT" --register-period 1
    list_wait "Listed cgf://16777343:$GAME_PORT"
    two_listed() {
        python3 -c "import json,sys,urllib.request; d=json.load(urllib.request.urlopen('http://127.0.0.1:$LIST_PORT/servers.json')); sys.exit(0 if len(d['servers'][0]['players']) == 2 else 1)" 2>/dev/null
    }
    gui_poll 10 "the list naming the two players" two_listed
    gui_start
    gui_ready
    gui_wait_log "Server details: 1 servers"
    gui_click 300 "$(gui_table_row 1)"
    xdotool mousemove --window "$GUI_WIN" 760 580
    # The players' row of the panel: two names side by side, each with its score.
    two_players() { [ "$(count_pixels "$SHOT" 400 503 200 26 "$TEXT" 40)" -gt 20 ] && [ "$(count_pixels "$SHOT" 112 503 150 26 "$TEXT" 40)" -gt 20 ]; }
    shot_until "the details do not show two players" two_players
    keep_screenshot "$SHOT" browser-details
    gui_click_text "$SHOT" "Copy address"
    gui_wait_log "Copied cgf://127.0.0.1:$GAME_PORT to the clipboard"
    clipboard_has() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "cgf://127.0.0.1:$GAME_PORT" ]; }
    gui_poll_quiet 5 clipboard_has || gui_fail "the clipboard holds '$(xclip -o -selection clipboard 2>&1)'"
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 300 "$(gui_table_row 1)" click --repeat 2 --delay 200 1
    gui_wait_log "Connecting to 127.0.0.1 at port $GAME_PORT"
    gui_wait_log "map data was"
    visited() { grep -q "^cgf://16777343:$GAME_PORT	[0-9]*	Busy server\$" "$GUI_DIR/history.txt" 2>/dev/null; }
    gui_poll_quiet 5 visited || gui_fail "the visit is not in history.txt: $(cat "$GUI_DIR/history.txt" 2>&1)"
    gui_close
    gui_wait_exit
    gui_start
    gui_ready
    gui_wait_log "Server list: 1 servers"
    gui_click_shown History
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot_until "the History view does not show the visit" row_has_text 1
    gui_click 300 "$(gui_table_row 1)"
    xdotool mousemove --window "$GUI_WIN" 760 580
    last_visit() { [ "$(count_pixels "$SHOT" 500 473 190 26 "$TEXT" 40)" -gt 40 ]; }
    shot_until "the details show no last visit" last_visit
    keep_screenshot "$SHOT" browser-history
    gui_close
    gui_wait_exit
}

# binding_label_flagged Y: the label of the binding row whose middle is at Y is drawn in the
# duplicate colour (the label cell: 280 pixels from the left of the labels).
binding_label_flagged() { [ "$(count_pixels "$SHOT" $((LABEL_X - 5)) $(($1 - 13)) 280 26 "255 150 0" 40)" -gt 10 ]; }
config_key() { grep "^$1 *=" "$GUI_DIR/config.ini" | sed 's/.*= *//' | tr -d '\r'; }

# wait_config KEY VALUE: config.ini holds the value (bounded).
wait_config() {
    gui_poll_quiet 5 config_is "$1" "$2" || gui_fail "$1 is '$(config_key "$1")', not '$2'"
}

# press_for_binding LABEL KEY CHECK...: clicks the key button of the binding row LABEL (where
# $SHOT's layout has it), then types KEY until CHECK succeeds (a key typed in the frame of the
# click is not yet taken; a slow frame merges them). No screenshot meanwhile: its key would be
# bound.
press_for_binding() {
    gui_box_after "$SHOT" ui "$1" 1
    y=$BOX_MY key=$2
    shift 2
    gui_click "$BOX_MX" "$y"
    for attempt in 1 2 3; do
        sleep 0.3
        gui_key "$key"
        gui_poll_quiet 2 "$@" && { xdotool mousemove --window "$GUI_WIN" 760 580; return 0; }
    done
    gui_fail "key $key for the binding at y $y: $*"
}
config_is() { [ "$(config_key "$1")" = "$2" ]; }
logged() { gui_log_text | grep -qF -- "$1"; }

# Esc while waiting for a key cancels; a key used by another binding flags both rows; the row's
# Reset clears it; "Reset all to defaults" puts every binding back.
case_controls() {
    gui_prepare
    trap browser_cleanup EXIT
    # For the README's picture of the LAN view only: a server answering the LAN query, when a LAN
    # port is free (parallel tests may hold them all; the LAN itself is tested elsewhere).
    [ -z "${MENU_SCREENSHOTS:-}" ] || second_server "Local party"
    gui_start
    gui_ready
    if [ -n "${MENU_SCREENSHOTS:-}" ]; then
        gui_poll_quiet 5 gui_log_has "Found local server 'Local party'"
        gui_click_shown LAN
        xdotool mousemove --window "$GUI_WIN" 760 580
        keep_screenshot "$(gui_screenshot)" browser-lan
    fi
    SHOT=$(gui_screenshot) || exit 1
    gui_box "$SHOT" ui Controls
    gui_click "$BOX_MX" "$BOX_MY"
    # Close the Block, Game and Information headers: Movement's rows come up.
    for header in Block Game Information; do
        SHOT=$(gui_screenshot) || exit 1
        gui_box "$SHOT" ui "$header"
        gui_click "$BOX_MX" "$BOX_MY"
    done
    SHOT=$(gui_screenshot) || exit 1
    gui_box "$SHOT" ui Jump
    jump=$BOX_MY LABEL_X=$BOX_X
    gui_box "$SHOT" ui Forward
    forward=$BOX_MY
    gui_box_after "$SHOT" ui Jump 2
    jump_reset=$BOX_MX
    press_for_binding Jump Escape logged "Rebinding of jump cancelled"
    [ "$(config_key jump)" = 32 ] || gui_fail "Escape was bound: jump = $(config_key jump)"
    press_for_binding Jump w config_is jump 87
    xdotool mousemove --window "$GUI_WIN" 760 580
    both() { binding_label_flagged "$forward" && binding_label_flagged "$jump"; }
    shot_until "the duplicate is not flagged on both rows" both
    keep_screenshot "$SHOT" browser-controls-duplicate
    gui_click "$jump_reset" "$jump"  # Jump's Reset
    wait_config jump 32
    neither() { ! binding_label_flagged "$forward" && ! binding_label_flagged "$jump"; }
    shot_until "the flags stay after the reset" neither
    # Two bindings changed, then all reset at once (the button under the last row).
    press_for_binding Jump j config_is jump 74
    press_for_binding Backward k config_is move_backward 75
    # Close Tools & Weapons: the button is under the last row.
    SHOT=$(gui_screenshot) || exit 1
    gui_box "$SHOT" ui "Tools & Weapons"
    gui_click "$BOX_MX" "$BOX_MY"
    SHOT=$(gui_screenshot) || exit 1
    gui_box "$SHOT" ui "Reset all to defaults"
    gui_click "$BOX_MX" "$BOX_MY"
    gui_wait_log "Every binding reset to its default"
    wait_config jump 32
    wait_config move_backward 83
    gui_close
    gui_wait_exit
}

case "$1" in
favourite) case_favourite ;;
table) case_table ;;
details) case_details ;;
controls) case_controls ;;
*) gui_fail "unknown case '$1'" ;;
esac
exit 0
