# Harness for tests that run the client under X (Xvfb), sourced by the scripts in tests/gui/.
#
#   . "$(dirname "$0")/harness.sh"
#   gui_prepare                 # fresh run directory $GUI_DIR: config.ini copied, data dirs linked
#   gui_set vsync 0             # optional: change a [client] key of the copied config.ini
#   gui_start [ARGS...]         # client started in $GUI_DIR; $GUI_PID, console output in $GUI_CONSOLE
#   gui_window                  # waits for its window: $GUI_WIN
#   gui_ready                   # gui_window, then waits until it handles input
#   gui_wait_log "Game started!"        # waits (bounded) for a line of the day's log file
#   gui_poll SECONDS WHAT CMD...  # runs CMD until it succeeds; after SECONDS fails with WHAT
#   gui_poll_quiet SECONDS CMD... # the same loop, but a timeout only returns 1
#   gui_key F5 / gui_keydown w / gui_keyup w / gui_type "text" / gui_click X Y [BUTTON]
#   shot=$(gui_screenshot) || exit 1   # presses the screenshot key, prints the new PNG's path
#   gui_shot_until SECONDS CHECK...    # screenshots ($GUI_SHOT) until CHECK's expect_* pass
#   gui_probe "$shot" X Y       # prints "r g b a" (gui_probe FILE: "width height")
#   changed_points SHOT1 SHOT2  # how many of 48 points spread over the view differ
#   gui_table_row N [SHIFT] / gui_table_box N [SHIFT]   # where the browser's table row N is
#   gui_box SHOT KIND NAME [N]  # where the client drew a HUD box or menu text: $BOX_X, _Y, _W, _H
#   (gui_box_try, gui_box_after, gui_box_span, gui_crosshair: see there)
#   gui_click_text SHOT TEXT [N] / gui_click_shown TEXT [N] / gui_click_search SHOT
#   count_pixels / expect_pixels / expect_no_pixels   # pixels of a screenshot near a colour
#   gui_second_dir DIR          # a run directory for another client, sharing config and data
#   gui_close; gui_wait_exit    # WM_DELETE_WINDOW, then waits; the exit status is in $GUI_STATUS
#   gui_fail "message"          # reports, shows the client's console output, exits 1
# Timeouts are in seconds (GUI_TIMEOUT, default 20; an empty SECONDS means GUI_TIMEOUT). The
# client is stopped and the directory removed at exit (GUI_KEEP=1 keeps it). Set by the CMake fragment (harness.cmake):
# CRAGFIRE_BIN, CRAGFIRE_RUN_DIR, PNG_PROBE, X_CLOSE, X_POINTER and, when built,
# CRAGFIRE_SERVER_BIN.

GUI_TIMEOUT=${GUI_TIMEOUT:-20}
GUI_DIR=""
GUI_PID=""
GUI_WIN=""
GUI_STATUS=""

gui_fail() {
    echo "FAIL: $*" >&2
    if [ -n "$GUI_CONSOLE" ] && [ -f "$GUI_CONSOLE" ]; then
        echo "--- client console (last 40 lines):" >&2
        tail -n 40 "$GUI_CONSOLE" >&2
    fi
    exit 1
}

gui_cleanup() {
    if gui_alive; then
        kill "$GUI_PID" 2>/dev/null
        wait "$GUI_PID" 2>/dev/null
    fi
    if [ -n "$GUI_DIR" ] && [ -z "${GUI_KEEP:-}" ]; then
        rm -rf "$GUI_DIR"
    fi
}

gui_prepare() {
    for tool in "$CRAGFIRE_BIN" "$PNG_PROBE" "$X_CLOSE" "$X_POINTER"; do
        [ -x "$tool" ] || gui_fail "tool missing: '$tool' (run through ctest)"
    done
    GUI_DIR=$(mktemp -d "${TMPDIR:-/tmp}/cragfire-gui.XXXXXX") || gui_fail "no temporary directory"
    trap gui_cleanup EXIT
    trap 'exit 1' INT TERM
    cp "$CRAGFIRE_RUN_DIR/config.ini" "$GUI_DIR/config.ini" || gui_fail "no config.ini in $CRAGFIRE_RUN_DIR"
    for data in png kv6 wav fonts; do
        if [ -e "$CRAGFIRE_RUN_DIR/$data" ]; then
            ln -s "$CRAGFIRE_RUN_DIR/$data" "$GUI_DIR/$data"
        fi
    done
    GUI_CONSOLE="$GUI_DIR/console.txt"
    gui_set show_news 0
    # The shipped file asks the whole local network; a test asks this machine only.
    gui_set lan_address 127.0.0.1
    # Each screenshot comes with where the frame placed its texts and boxes (gui_box).
    gui_set screenshot_layout 1
}

# gui_second_dir DIR: a run directory for another client inside $GUI_DIR, with the same
# config.ini and data.
gui_second_dir() {
    mkdir -p "$1"
    cp "$GUI_DIR/config.ini" "$1/"
    for data in png kv6 wav fonts; do
        [ -e "$GUI_DIR/$data" ] && ln -s "$(readlink "$GUI_DIR/$data")" "$1/$data"
    done
}

# gui_set KEY VALUE: the [client] entry KEY of the copied config.ini, added when missing.
gui_set() {
    file="$GUI_DIR/config.ini"
    if grep -q "^$1 *=" "$file"; then
        sed -i "s|^$1 *=.*|$1 = $2|" "$file"
    else
        sed -i "s|^\[client\]\r*\$|&\n$1 = $2|" "$file"
    fi
}

gui_start() {
    (cd "$GUI_DIR" && ALSOFT_DRIVERS=null exec "$CRAGFIRE_BIN" "$@" >"$GUI_CONSOLE" 2>&1 </dev/null) &
    GUI_PID=$!
}

# True while the client runs (an ended client not yet waited for is a zombie: not running).
gui_alive() {
    [ -n "$GUI_PID" ] || return 1
    state=$(sed 's/.*) //' "/proc/$GUI_PID/stat" 2>/dev/null | cut -c 1)
    [ -n "$state" ] && [ "$state" != Z ]
}

gui_log_text() {
    cat "$GUI_DIR"/logs/*.log 2>/dev/null
}

# Hundredths of a second since boot: the polls' deadlines are on this clock, so a slow command
# (a screenshot under load) does not stretch them.
gui_now() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}"
}

# gui_poll_quiet SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds (status 0).
# Returns 1 once SECONDS have passed, 2 as soon as the started client ($GUI_PID) has ended
# without COMMAND succeeding (tried once more after the end: the client may have ended, or
# logged, right after the last try). The deadline stays in the positional parameters, so a
# COMMAND that polls itself (a screenshot) cannot overwrite it.
gui_poll_quiet() {
    set -- "$(( $(gui_now) + ${1:-$GUI_TIMEOUT} * 100 ))" "$@"
    while ! gui_poll_skip2 "$@"; do
        [ -z "$GUI_PID" ] || gui_alive || { gui_poll_skip2 "$@" && return 0; return 2; }
        [ "$(gui_now)" -lt "$1" ] || return 1
        sleep 0.1
    done
}
gui_poll_skip2() {
    shift 2
    "$@"
}

# gui_poll SECONDS WHAT COMMAND...: gui_poll_quiet, failing with "WHAT within SECONDS s" on a
# timeout, or with "client ended while waiting: WHAT".
gui_poll() {
    gui_poll_quiet "$1" gui_poll_skip2 "$@" && return 0
    [ $? -eq 2 ] && gui_fail "client ended while waiting: $2"
    gui_fail "$2 within ${1:-$GUI_TIMEOUT} s"
}

gui_log_has() {
    gui_log_text | grep -qF -- "$1"
}

# gui_log_count_at_least N TEXT: N lines of the day's log file or more contain TEXT.
gui_log_count_at_least() {
    [ "$(gui_log_text | grep -cF -- "$2")" -ge "$1" ]
}

# gui_wait_log TEXT [TIMEOUT]: a line of the day's log file contains TEXT (fixed string).
gui_wait_log() {
    gui_poll "${2:-}" "no log line '$1'" gui_log_has "$1"
}

gui_find_window() {
    GUI_WIN=$(xdotool search --onlyvisible --pid "$GUI_PID" 2>/dev/null | head -n 1)
    [ -n "$GUI_WIN" ]
}

# gui_window [TIMEOUT]: the client's visible window, in $GUI_WIN.
gui_window() {
    gui_poll "${1:-}" "no window" gui_find_window
}

# gui_ready [TIMEOUT]: gui_window, then a screenshot: the client draws frames and handles input,
# so a click that follows is not lost in its start-up.
gui_ready() {
    gui_window "$@"
    gui_screenshot "$@" >/dev/null || exit 1
}

gui_focus() {
    xdotool windowfocus --sync "$GUI_WIN" >/dev/null 2>&1 || xdotool windowfocus "$GUI_WIN"
}

gui_key() { gui_focus; xdotool key --delay 60 "$@"; }
gui_keydown() { gui_focus; xdotool keydown "$@"; }
gui_keyup() { gui_focus; xdotool keyup "$@"; }
gui_type() { gui_focus; xdotool type --delay 60 -- "$1"; }

# gui_click X Y [BUTTON]: window coordinates; button 1 left, 2 middle, 3 right.
gui_click() {
    gui_focus
    xdotool mousemove --window "$GUI_WIN" "$1" "$2" click "${3:-1}"
}

# gui_double_click X Y: two left clicks in quick succession (a row of the server table joins).
gui_double_click() {
    gui_focus
    xdotool mousemove --window "$GUI_WIN" "$1" "$2" click --repeat 2 --delay 200 1
}

gui_screenshot_count() {
    gui_log_text | grep -c "Saved screenshot as"
}
gui_screenshot_saved() {
    [ "$(gui_screenshot_count)" -gt "$1" ]
}

# gui_screenshot [TIMEOUT]: presses F5 and prints the path of the PNG the client saved. Sets
# no variables, so that a caller's survive a call outside $(...).
gui_screenshot() {
    set -- "$(gui_screenshot_count)" "${1:-}"
    gui_key F5
    gui_poll "$2" "no screenshot" gui_screenshot_saved "$1"
    echo "$GUI_DIR/$(gui_log_text | grep "Saved screenshot as" | tail -n 1 | sed 's/.*Saved screenshot as //')"
}

# gui_shot_until SECONDS CHECK...: screenshots, each in $GUI_SHOT, until CHECK passes on one.
# CHECK is written with expect_pixels and gui_fail; while polling it runs in a subshell, where
# a failure only means "not yet". After SECONDS it runs once more on the last screenshot, so
# that a failure says which expectation was not met.
gui_shot_until() {
    shot_limit=$1
    shift
    gui_poll_quiet "$shot_limit" gui_shot_passes "$@" && return 0
    "$@"
}
gui_shot_passes() {
    GUI_SHOT=$(gui_screenshot) || exit 1
    ("$@") >/dev/null 2>&1
}

# The server browser's table in the 800 x 600 window: the first row centred at y
# GUI_TABLE_FIRST, one every GUI_TABLE_PITCH pixels; the news panel above the table moves it
# GUI_TABLE_NEWS lower (the open filters, 60).
GUI_TABLE_FIRST=142
GUI_TABLE_PITCH=30
GUI_TABLE_NEWS=186
# gui_table_row N [SHIFT]: the middle of row N, with the table SHIFT pixels lower (clicks go here).
gui_table_row() {
    echo $((GUI_TABLE_FIRST + ($1 - 1) * GUI_TABLE_PITCH + ${2:-0}))
}
# gui_table_box N [SHIFT]: the top of the 26 pixels of row N inside its borders (the probe box).
gui_table_box() {
    echo $(($(gui_table_row "$1" "${2:-0}") - 14))
}

# The layout the client wrote beside screenshot SHOT: lines "hud X Y W H PART" (the in-game
# HUD's boxes) and "ui X Y W H TEXT" (a menu's texts), window pixels from the top left.
gui_layout_of() {
    echo "${1%.png}.layout"
}

# gui_box_line SHOT KIND NAME N SKIP: "X Y W H" of the line SKIP lines of KIND after the Nth of
# KIND named NAME in SHOT's layout; status 1 without one.
gui_box_line() {
    awk -v kind="$2" -v name="$3" -v n="$4" -v skip="$5" '
        $1 != kind { next }
        found && skip-- == 0 { print $2, $3, $4, $5; ok = 1; exit }
        found { next }
        { t = $0; sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+ /, "", t) }
        t == name && ++k == n { found = 1; if (skip-- == 0) { print $2, $3, $4, $5; ok = 1; exit } }
        END { exit !ok }' "$(gui_layout_of "$1")" 2>/dev/null
}

# gui_box SHOT KIND NAME [N]: where the Nth (by default the first) HUD box (KIND hud, NAME its
# part: "health", "prompt", ...) or menu text (KIND ui, NAME the text) was drawn in SHOT:
# $BOX_X, $BOX_Y (top left), $BOX_W, $BOX_H, the middle in $BOX_MX, $BOX_MY. Fails without one
# (in a polled check: not yet).
gui_box() {
    gui_box_try "$@" || gui_fail "no $2 '$3' (number ${4:-1}) in the layout of $1"
}
# gui_box_try SHOT KIND NAME [N]: gui_box, but only status 1 without one.
gui_box_try() {
    gui_box_set "$(gui_box_line "$1" "$2" "$3" "${4:-1}" 0)"
}
# gui_box_after SHOT KIND NAME K: the same for the Kth line of KIND after the first named NAME
# (a binding row's key button follows its label: K 1; its Reset: K 2).
gui_box_after() {
    gui_box_set "$(gui_box_line "$1" "$2" "$3" 1 "$4")" || gui_fail "nothing $4 after $2 '$3' in the layout of $1"
}
# gui_box_span SHOT KIND NAME N NAME2 N2: the smallest box around the two (a row of texts).
gui_box_span() {
    gui_box "$1" "$2" "$3" "$4"
    span_x=$BOX_X span_y=$BOX_Y span_r=$((BOX_X + BOX_W)) span_b=$((BOX_Y + BOX_H))
    gui_box "$1" "$2" "$5" "$6"
    [ "$BOX_X" -ge "$span_x" ] || span_x=$BOX_X
    [ "$BOX_Y" -ge "$span_y" ] || span_y=$BOX_Y
    [ $((BOX_X + BOX_W)) -le "$span_r" ] || span_r=$((BOX_X + BOX_W))
    [ $((BOX_Y + BOX_H)) -le "$span_b" ] || span_b=$((BOX_Y + BOX_H))
    gui_box_set "$span_x $span_y $((span_r - span_x)) $((span_b - span_y))"
}
gui_box_set() {
    [ -n "$1" ] || return 1
    # shellcheck disable=SC2086
    set -- $1
    BOX_X=$1 BOX_Y=$2 BOX_W=$3 BOX_H=$4
    BOX_MX=$((BOX_X + BOX_W / 2)) BOX_MY=$((BOX_Y + BOX_H / 2))
}

# gui_crosshair SHOT: the crosshair's 16 x 16 at the middle of the window, in $BOX_*.
gui_crosshair() {
    gui_box_set "$(gui_probe "$1" | awk '{ print int(($1 - 16) / 2), int(($2 - 16) / 2), 16, 16 }')" ||
        gui_fail "unreadable screenshot $1"
}

# gui_click_text SHOT TEXT [N]: clicks the middle of the Nth menu text TEXT of SHOT's layout.
gui_click_text() {
    gui_box "$1" ui "$2" "${3:-1}"
    gui_click "$BOX_MX" "$BOX_MY"
}
# gui_click_shown TEXT [N]: the same on a new screenshot.
gui_click_shown() {
    gui_click_text "$(gui_screenshot)" "$@"
}
# gui_click_search SHOT: into the browser's search and address box, the row of the Join button
# halfway from the Internet tab's left to Join.
gui_click_search() {
    gui_box "$1" ui Internet
    set -- "$1" "$BOX_X"
    gui_box "$1" ui Join
    gui_click $((($2 + BOX_X) / 2)) "$BOX_MY"
}

gui_probe() {
    "$PNG_PROBE" "$@"
}

# changed_points SHOT1 SHOT2: how many of 48 points spread over the view (away from the HUD)
# differ.
changed_points() {
    points=""
    for y in 60 140 220 300 380 440; do
        for x in 50 150 250 350 450 550 650 750; do
            points="$points $x $y"
        done
    done
    # One decode of each screenshot for all 48 points; an unreadable one differs everywhere.
    # shellcheck disable=SC2086
    { gui_probe "$1" $points; echo -; gui_probe "$2" $points; } 2>/dev/null |
        awk '$0 == "-" { second = 1; next } !second { a[i++] = $0; next } { if ($0 != a[j++]) n++ }
             END { print (i == 48 && j == 48) ? n + 0 : 48 }'
}

gui_close() {
    "$X_CLOSE" "$GUI_WIN" || gui_fail "could not send the close request"
}

gui_ended() {
    ! gui_alive
}

# gui_wait_exit [TIMEOUT]: waits for the client to end; its exit status goes to $GUI_STATUS.
gui_wait_exit() {
    gui_poll "${1:-}" "client still running" gui_ended
    GUI_STATUS=0
    wait "$GUI_PID" || GUI_STATUS=$?
    GUI_PID=""
}

# Pixels of a screenshot near a colour, through PNG_COUNT (set by the test's CMake fragment).
# count_pixels SHOT X Y W H "R G B" [TOLERANCE]: how many in the rectangle.
count_pixels() {
    # shellcheck disable=SC2086
    "$PNG_COUNT" "$1" "$2" "$3" "$4" "$5" $6 "${7:-40}"
}

# expect_pixels SHOT X Y W H "R G B" MIN WHAT [TOLERANCE]: at least MIN such pixels.
expect_pixels() {
    n=$(count_pixels "$1" "$2" "$3" "$4" "$5" "$6" "${9:-40}")
    [ "$n" -ge "$7" ] || gui_fail "$8: $n pixels near ($6) in $4 x $5 at $2,$3, expected $7 ($1)"
}

# expect_no_pixels SHOT X Y W H "R G B" WHAT [TOLERANCE]: none.
expect_no_pixels() {
    n=$(count_pixels "$1" "$2" "$3" "$4" "$5" "$6" "${8:-40}")
    [ "$n" -eq 0 ] || gui_fail "$7: $n pixels near ($6) in $4 x $5 at $2,$3 ($1)"
}
