#!/bin/sh
# The browser and our list service, driven like a player: list.sh CASE
#   browser  a server registered with a cragfire-list on loopback (LAN discovery off, so the
#            list is the only way to find it) shows in the browser with a measured ping, and
#            clicking its row joins it
# With MENU_SCREENSHOTS=DIR the browser's screenshot is copied there.
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"
. "$(dirname "$0")/list_service.sh"


list_cleanup() {
    server_stop
    list_stop
    gui_cleanup
}

case_browser() {
    gui_prepare
    trap list_cleanup EXIT
    list_start
    server_launch --name "Listed server" --lan no --register "http://127.0.0.1:$LIST_PORT" --register-period 2
    list_wait "Listed cgf://16777343:$GAME_PORT"
    gui_start
    gui_ready
    gui_wait_log "Server list: 1 servers"
    gui_focus
    xdotool mousemove --window "$GUI_WIN" 760 580
    # The one row (no news above the table) shows the server's name and a green ping, both
    # dimmed as the server has no players yet.
    dim_ping_shown() {
        shot=$(gui_screenshot) || exit 1
        [ "$(count_pixels "$shot" 630 "$(gui_table_box 1)" 60 26 "0 127 0" 30)" -gt 5 ]
    }
    gui_poll_quiet 10 dim_ping_shown || {
        [ -z "${MENU_SCREENSHOTS:-}" ] || cp "$shot" "$MENU_SCREENSHOTS/failed.png"
        gui_fail "no measured ping in the listed server's row ($shot)"
    }
    [ "$(count_pixels "$shot" 250 "$(gui_table_box 1)" 120 26 "128 128 128" 40)" -gt 100 ] || gui_fail "no name in the row ($shot)"
    [ -z "${MENU_SCREENSHOTS:-}" ] || cp "$shot" "$MENU_SCREENSHOTS/server-browser-list-service.png"
    gui_double_click 300 "$(gui_table_row 1)"
    gui_wait_log "Connecting to 127.0.0.1 at port $GAME_PORT"
    server_wait "connected from 127.0.0.1"
    gui_wait_log "map data was"
    gui_close
    gui_wait_exit
}

case "$1" in
browser) case_browser ;;
*) gui_fail "unknown case '$1'" ;;
esac
exit 0
