#!/bin/sh
# Start-up, command line, screenshot and window tests of the client: foundation.sh CASE
. "$(dirname "$0")/harness.sh"

# --help prints the two usage lines and exits 0 without a display.
case_help() {
    gui_prepare
    out=$(cd "$GUI_DIR" && env -u DISPLAY "$CRAGFIRE_BIN" --help 2>&1) || gui_fail "--help exited with $?"
    echo "$out" | grep -qF "Usage: client                     [server browser]" || gui_fail "first usage line: $out"
    echo "$out" | grep -qF "       client -cgf://<ip>:<port>  [custom address]" || gui_fail "second usage line: $out"
    echo "$out" | grep -q "Game started!" && gui_fail "--help went on to start the game"
    return 0
}

# A first argument that is not a reachable address fails with status 1 and the message.
case_bad_address() {
    gui_prepare
    gui_start not-an-address
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "exit status $GUI_STATUS, expected 1"
    gui_log_text | grep -qF "Error: Connection failed (use --help for instructions)" || gui_fail "no error line"
}

# Without a display the window library cannot start: a fatal line and status 1, no hang.
case_no_display() {
    gui_prepare
    (cd "$GUI_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY "$CRAGFIRE_BIN" >"$GUI_CONSOLE" 2>&1 </dev/null)
    status=$?
    [ "$status" = 1 ] || gui_fail "exit status $status, expected 1"
    # Logged as an error: the library's errors are not what ends the program.
    grep -q "ERROR.*Major error occured: \[[0-9]*\] " "$GUI_CONSOLE" || gui_fail "the library's error was not logged"
    grep -q "FATAL.*GLFW3 init failed" "$GUI_CONSOLE" || gui_fail "no 'GLFW3 init failed'"
}

# The client creates its directories, logs the start and the GL strings, keeps running its
# frame loop (it answers keys), and exits 0 when the window is closed.
case_start_and_close() {
    gui_prepare
    gui_start
    gui_wait_log "Game started!"
    gui_wait_log "Version: "
    for dir in logs cache screenshots; do
        [ -d "$GUI_DIR/$dir" ] || gui_fail "no $dir directory"
    done
    [ -f "$GUI_DIR/logs/$(date +%m-%d-%Y).log" ] || gui_fail "no log file named by the date"
    for line in "Vendor: " "Renderer: " "Version: "; do
        gui_log_text | grep -q "INFO  src/main.cpp:[0-9]*: $line." || gui_fail "no '$line' line"
    done
    gui_window
    gui_screenshot >/dev/null || exit 1  # its frame loop answers a key
    gui_alive || gui_fail "client ended on its own"
    gui_close
    gui_wait_exit
    [ "$GUI_STATUS" = 0 ] || gui_fail "exit status $GUI_STATUS after closing the window"
}

# F5 saves screenshots/<seconds>.png: the window's size, every pixel opaque.
case_screenshot() {
    gui_prepare
    gui_start
    gui_window
    shot=$(gui_screenshot) || exit 1
    case "$(basename "$shot")" in
        [0-9]*.png) ;;
        *) gui_fail "screenshot name $shot" ;;
    esac
    [ "$(dirname "$shot")" = "$GUI_DIR/screenshots" ] || gui_fail "screenshot not in screenshots/: $shot"
    [ "$(gui_probe "$shot")" = "800 600" ] || gui_fail "screenshot size $(gui_probe "$shot")"
    [ "$(gui_probe "$shot" opaque)" = 0 ] || gui_fail "screenshot has translucent pixels"
    gui_close
    gui_wait_exit
}

# F11 switches to fullscreen at the monitor's size and back to an 800 x 600 window.
case_fullscreen() {
    gui_prepare
    gui_start
    gui_window
    screen=$(xdotool getdisplaygeometry)
    fullscreen_shot() {
        [ "$(gui_probe "$GUI_SHOT")" = "$screen" ] || gui_fail "fullscreen shot $(gui_probe "$GUI_SHOT"), screen $screen"
    }
    windowed_shot() {
        [ "$(gui_probe "$GUI_SHOT")" = "800 600" ] || gui_fail "windowed shot $(gui_probe "$GUI_SHOT")"
    }
    gui_key F11
    gui_shot_until 5 fullscreen_shot
    gui_key F11
    gui_shot_until 5 windowed_shot
    gui_close
    gui_wait_exit
    [ "$GUI_STATUS" = 0 ] || gui_fail "exit status $GUI_STATUS"
}

"case_$1"
