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

LIST_PID=""
EXTRA_PIDS=""
TEXT="230 230 230"

browser_cleanup() {
    for pid in $EXTRA_PIDS; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    server_stop
    [ -n "$LIST_PID" ] && kill "$LIST_PID" 2>/dev/null && wait "$LIST_PID" 2>/dev/null
    gui_cleanup
}

keep_screenshot() {
    [ -z "${MENU_SCREENSHOTS:-}" ] || cp "$1" "$MENU_SCREENSHOTS/$2.png"
}

list_start() {
    LIST_PORT=$(free_udp_port)
    printf 'v0.1.4' >"$GUI_DIR/version.txt"
    "$CRAGFIRE_LIST_BIN" --bind 127.0.0.1 --port "$LIST_PORT" --allow-private --expiry 20 \
        --version-file "$GUI_DIR/version.txt" >"$GUI_DIR/list.txt" 2>&1 &
    LIST_PID=$!
    list_wait "Listening on HTTP port $LIST_PORT"
    gui_set serverlist_url "http://127.0.0.1:$LIST_PORT/serverlist.json"
    gui_set version_url "http://127.0.0.1:$LIST_PORT/cf/version/"
    gui_set news_url "http://127.0.0.1:$LIST_PORT/cf/news/"
}

list_wait() {
    i=0
    while ! grep -qF -- "$1" "$GUI_DIR/list.txt" 2>/dev/null; do
        kill -0 "$LIST_PID" 2>/dev/null || { cat "$GUI_DIR/list.txt" >&2; gui_fail "the list service ended"; }
        i=$((i + 1))
        [ "$i" -le $((GUI_TIMEOUT * 10)) ] || { cat "$GUI_DIR/list.txt" >&2; gui_fail "no list line '$1'"; }
        sleep 0.1
    done
}

# shot_until WHAT COMMAND...: screenshots (each in $SHOT) until COMMAND succeeds. Bounded.
shot_until() {
    what=$1
    shift
    i=0
    while :; do
        SHOT=$(gui_screenshot) || exit 1
        "$@" && return 0
        i=$((i + 1))
        [ "$i" -le 25 ] || gui_fail "$what ($SHOT)"
        sleep 0.3
    done
}

# http_start: the loopback HTTP server on $GUI_DIR/www as the list service ($HTTP_PORT).
http_start() {
    mkdir -p "$GUI_DIR/www"
    python3 "$CRAGFIRE_SOURCE_DIR/tests/support/http_server.py" "$GUI_DIR/www" >"$GUI_DIR/http.txt" 2>&1 &
    EXTRA_PIDS="$EXTRA_PIDS $!"
    i=0
    while ! HTTP_PORT=$(head -n 1 "$GUI_DIR/http.txt" 2>/dev/null | grep -x '[0-9]*') || [ -z "$HTTP_PORT" ]; do
        i=$((i + 1))
        [ "$i" -le 100 ] || gui_fail "the HTTP server did not start"
        sleep 0.1
    done
    gui_set serverlist_url "http://127.0.0.1:$HTTP_PORT/serverlist.json"
    gui_set version_url "http://127.0.0.1:$HTTP_PORT/cf/version/"
    gui_set news_url "http://127.0.0.1:$HTTP_PORT/cf/news/"
}

# responders_start DELAY_MS...: ping answers on loopback ports ($RESPONDER_PORTS), held back
# until responders_go.
responders_start() {
    python3 "$CRAGFIRE_SOURCE_DIR/tests/support/ping_responder.py" "$GUI_DIR/go" "$@" >"$GUI_DIR/responder.txt" 2>&1 &
    EXTRA_PIDS="$EXTRA_PIDS $!"
    i=0
    while ! RESPONDER_PORTS=$(head -n 1 "$GUI_DIR/responder.txt" 2>/dev/null) || [ -z "$RESPONDER_PORTS" ]; do
        i=$((i + 1))
        [ "$i" -le 100 ] || gui_fail "the ping responders did not start"
        sleep 0.1
    done
}
responders_go() { touch "$GUI_DIR/go"; }

# Table rows: the first is centred at y 142, one every 30 pixels; with the filters open the
# table starts $SHIFT_PX (60) pixels lower. row_top N: the top of row N's probe box (26 high).
SHIFT_PX=0
row_top() { echo $((128 + ($1 - 1) * 30 + SHIFT_PX)); }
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
    gui_click 658 112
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
    gui_click 658 112
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot_until "no reversed ping order" pings_are "$RED" "$YELLOW" "$GREEN"
    grep -q "^browser_sort *= *ping" "$GUI_DIR/config.ini" && grep -q "^browser_sort_reverse *= *1" "$GUI_DIR/config.ini" ||
        gui_fail "the sort is not remembered: $(grep '^browser_sort' "$GUI_DIR/config.ini")"
    # And again: fastest first; the two silent ones after them.
    gui_click 658 112
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot_until "no ascending ping order" pings_are "$GREEN" "$YELLOW" "$RED"
    row_has_text 5 || gui_fail "a silent server is missing ($SHOT)"
    # The search, in capitals: one row.
    gui_click 300 47
    gui_type "FULL"
    shot_until "the search did not narrow the table" no_row 2
    row_has_text 1 || gui_fail "the search hid the match ($SHOT)"
    gui_key ctrl+a BackSpace BackSpace BackSpace BackSpace
    shot_until "the search was not cleared" row_has_text 5
    # The filters: hide empty and full. Five rows, then three.
    gui_click 525 77
    SHIFT_PX=60
    shot_until "no filters shown" row_has_text 5
    gui_click 130 107
    gui_click 275 107
    xdotool mousemove --window "$GUI_WIN" 760 580
    shot_until "the filters left the empty and full servers" no_row 4
    pings_are "$GREEN" "$YELLOW" "$RED" || gui_fail "the filters hid the wrong rows ($SHOT)"
    keep_screenshot "$SHOT" browser-filters
    grep -q "^filter_hide_empty *= *1" "$GUI_DIR/config.ini" && grep -q "^filter_hide_full *= *1" "$GUI_DIR/config.ini" ||
        gui_fail "the filters are not saved: $(grep '^filter_' "$GUI_DIR/config.ini")"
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
