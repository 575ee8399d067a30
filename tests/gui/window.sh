#!/bin/sh
# The client's window: window.sh CASE
# saved_size: a saved size that does not fit (no number, 0, past the monitor) opens the default
# window with a warning; settings_size: a width of 0 applied in the settings menu is clamped and
# the client carries on; name_text: a name typed with a character outside ASCII is saved in the
# ASCII the fonts draw and the messages carry; quit: the server browser's Quit button ends the
# client.
# Positions are window pixels of the 800 x 600 window at the harness's default settings.
. "$(dirname "$0")/harness.sh"

# window_size_is W H: waits (bounded) until the client's window is W x H.
window_is() {
    xdotool getwindowgeometry "$GUI_WIN" 2>/dev/null | grep -q "Geometry: $1x$2\$"
}
window_size_is() {
    gui_poll_quiet 10 window_is "$1" "$2" ||
        gui_fail "window not $1 x $2: $(xdotool getwindowgeometry "$GUI_WIN" | grep Geometry)"
}

# config_has LINE: waits (bounded) until config.ini holds the line (a regular expression).
config_holds() {
    grep -q "$1" "$GUI_DIR/config.ini"
}
config_has() {
    gui_poll_quiet 10 config_holds "$1" ||
        gui_fail "config.ini never held '$1': $(grep -E '^(xres|yres|name)' "$GUI_DIR/config.ini")"
}

case_saved_size() {
    gui_prepare
    for xres in abc 0 99999; do
        rm -rf "$GUI_DIR/logs"
        gui_set xres "$xres"
        gui_start
        gui_window
        gui_wait_log "Window size"
        gui_log_text | grep -q "does not fit the monitor.*using 800x600" ||
            gui_fail "xres = $xres: no warning naming the default: $(gui_log_text | grep 'Window size')"
        window_size_is 800 600
        gui_ready
        gui_close
        gui_wait_exit
        [ "$GUI_STATUS" -eq 0 ] || gui_fail "xres = $xres: exit status $GUI_STATUS"
    done
}

case_settings_size() {
    gui_prepare
    gui_start
    gui_ready
    gui_click_shown Settings
    shot=$(gui_screenshot) || exit 1  # a frame after the click: the settings are in front
    # Shift-click turns the width's number field into a text box.
    gui_box_after "$shot" ui "Game width" 1
    gui_focus
    xdotool mousemove --window "$GUI_WIN" "$BOX_MX" "$BOX_MY" keydown shift click 1 keyup shift
    xdotool key --delay 40 BackSpace BackSpace BackSpace BackSpace 0 Return
    xdotool mousemove --window "$GUI_WIN" 400 300 click --repeat 20 --delay 30 5
    gui_click_shown "Apply changes"  # the panel scrolled down to it
    config_has "^xres *= *320"
    window_size_is 320 600
    gui_log_text | grep -q "Window size 0x600 does not fit the monitor, using 320x600" ||
        gui_fail "no warning for the clamped width: $(gui_log_text | grep 'Window size')"
    if gui_log_text | grep -q "X error"; then
        gui_fail "the X server refused a request: $(gui_log_text | grep 'X error')"
    fi
    gui_screenshot >/dev/null || exit 1  # still drawing frames
    gui_close
    gui_wait_exit
    [ "$GUI_STATUS" -eq 0 ] || gui_fail "exit status $GUI_STATUS"
}

case_name_text() {
    gui_prepare
    gui_start
    gui_ready
    gui_click_shown Settings
    # The Name box, in the column of the values (the mouse sensitivity's, for one).
    shot=$(gui_screenshot) || exit 1  # a frame after the click: the settings are in front
    gui_box_after "$shot" ui "Mouse sensitivity" 1
    x=$BOX_MX
    gui_box "$shot" ui Name
    gui_click "$x" "$BOX_MY"
    xdotool key --delay 40 BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
    gui_type "Zoë"
    xdotool mousemove --window "$GUI_WIN" 400 300 click --repeat 20 --delay 30 5
    gui_click_shown "Apply changes"
    config_has "^name *= *Zoe[[:space:]]*$"
    if LC_ALL=C grep -q "$(printf '[\200-\377]')" "$GUI_DIR/config.ini"; then
        gui_fail "config.ini holds a byte outside ASCII: $(grep '^name' "$GUI_DIR/config.ini" | od -c | head -2)"
    fi
    gui_close
    gui_wait_exit
}

case_quit() {
    gui_prepare
    gui_start
    gui_ready
    gui_click_shown Quit
    gui_wait_exit
    [ "$GUI_STATUS" -eq 0 ] || gui_fail "exit status $GUI_STATUS after Quit"
}

case "$1" in
saved_size | settings_size | name_text | quit) "case_$1" ;;
*) gui_fail "unknown case '$1'" ;;
esac
