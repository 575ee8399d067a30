#!/bin/sh
# Fatal errors at start-up: a missing model, a missing font and a sound file that does not
# decode each end the client with its message and status 1, whatever threads are running
# (no abort, no core dump).
. "$(dirname "$0")/harness.sh"

# own_copy DATA: the run directory's DATA becomes a copy of its own, to break one file of it.
own_copy() {
    rm "$GUI_DIR/$1"
    cp -r "$CRAGFIRE_RUN_DIR/$1" "$GUI_DIR/$1" || gui_fail "cannot copy $1"
}

# expect_fatal TEXT: the client ends by itself with status 1 and TEXT in its console and log.
expect_fatal() {
    gui_start
    gui_wait_exit
    [ "$GUI_STATUS" = 1 ] || gui_fail "exit status $GUI_STATUS, expected 1"
    grep -qF "$1" "$GUI_CONSOLE" || gui_fail "no '$1' on the console"
    gui_log_text | grep -qF "$1" || gui_fail "no '$1' in the log file"
    if grep -q "terminate called\|Aborted" "$GUI_CONSOLE"; then
        gui_fail "the client aborted"
    fi
}

case_missing_model() {
    gui_prepare
    own_copy kv6
    rm "$GUI_DIR/kv6/cp.kv6"
    expect_fatal "ERROR: failed to open 'kv6/cp.kv6', exiting"
}

case_missing_font() {
    gui_prepare
    own_copy fonts
    rm "$GUI_DIR/fonts/Fixedsys.ttf"
    expect_fatal "ERROR: failed to open 'fonts/Fixedsys.ttf', exiting"
}

case_undecodable_sound() {
    gui_prepare
    own_copy wav
    printf 'RIFF\004\000\000\000WAVEjunk that is no sound at all' >"$GUI_DIR/wav/beep1.wav"
    expect_fatal "Could not load sound wav/beep1.wav"
}

"case_$1"
