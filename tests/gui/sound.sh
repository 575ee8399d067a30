#!/bin/sh
# The client's sound on our dedicated server on loopback, with OpenAL Soft configured through
# ALSOFT_CONF (the client itself never chooses a device): sound.sh CASE
#   volume    with vol 0 in config.ini the device writes everything the client plays to a WAV
#             file: joining (the intro) and a tool switch record silence; three presses of the
#             volume key, and the next tool switch is heard
#   nodevice  every backend is disabled: the client warns that it has no sound device and plays
#             on (joins, switches tools, takes a screenshot, ends cleanly)
. "$(dirname "$0")/harness.sh"
. "$(dirname "$0")/server.sh"

CASE=${1:?usage: sound.sh volume|nodevice}
RECORDING=""
# Float stereo at 44100 Hz: bytes of the recording per second.
BYTES_PER_SECOND=352800

sound_cleanup() {
    server_stop
    gui_cleanup
}

server_start() {
    arena_launch --spawn1 250,256 --spawn2 254,256
}

# sound_start CONF ARGS...: the client with OpenAL Soft's configuration file CONF (the harness's
# gui_start would pick the null device).
sound_start() {
    conf=$1
    shift
    (cd "$GUI_DIR" && exec env -u ALSOFT_DRIVERS ALSOFT_CONF="$conf" "$CRAGFIRE_BIN" "$@" \
        >"$GUI_CONSOLE" 2>&1 </dev/null) &
    GUI_PID=$!
}

# join: connects, takes the first team with the rifle and waits for the server to place it.
join() {
    gui_window
    gui_wait_log "map data was"
    gui_key 1
    gui_key 1
    gui_wait_log "Listener joined the Blue team"
    server_wait "Listener joined team"
}

recording_size() {
    stat -c %s "$RECORDING" 2>/dev/null || echo 0
}

recorded_at_least() {
    [ "$(recording_size)" -ge "$1" ]
}

# wait_recorded TENTHS: the recording has grown by that many tenths of a second from now.
wait_recorded() {
    target=$(( $(recording_size) + $1 * BYTES_PER_SECOND / 10 ))
    gui_poll "" "the recording growing to $target bytes" recorded_at_least "$target"
}

# peak FROM TO: the loudest sample recorded between two sizes of the file ("-" for its end).
peak() {
    if [ "$2" = - ]; then
        "$WAV_LEVELS" "$RECORDING" "$1" | cut -d' ' -f1
    else
        "$WAV_LEVELS" "$RECORDING" "$1" "$2" | cut -d' ' -f1
    fi
}

# above A B: the decimal A is greater than B.
above() {
    python3 -c "import sys; sys.exit(0 if $1 > $2 else 1)"
}

gui_prepare
trap sound_cleanup EXIT
gui_set name Listener
server_start

case "$CASE" in
volume)
    gui_set vol 0
    RECORDING="$GUI_DIR/recording.wav"
    printf '[general]\ndrivers = wave\nchannels = stereo\nsample-type = float32\nfrequency = 44100\nhrtf = false\ndither = false\n[wave]\nfile = %s\n' \
        "$RECORDING" >"$GUI_DIR/alsoft.conf"
    sound_start "$GUI_DIR/alsoft.conf" "-cgf://127.0.0.1:$GAME_PORT"
    join
    [ -s "$RECORDING" ] || gui_fail "the client's sound went elsewhere than the recording"
    gui_key 2                              # the block: a tool switch at volume 0
    gui_screenshot >/dev/null || exit 1    # the key was handled
    wait_recorded 3
    silent_until=$(recording_size)
    gui_key KP_Add KP_Add KP_Add
    gui_screenshot >/dev/null || exit 1
    raised=$(recording_size)
    gui_key 1                              # the spade: a tool switch at volume 3
    gui_screenshot >/dev/null || exit 1
    wait_recorded 5
    gui_close
    gui_wait_exit
    [ "$GUI_STATUS" = 0 ] || gui_fail "client ended with status $GUI_STATUS"
    before=$(peak 0 "$silent_until") || gui_fail "the recording is unreadable"
    after=$(peak "$raised" -)
    echo "peak before the volume key $before, after it $after"
    above 0.0001 "$before" || gui_fail "sound at volume 0: peak $before"
    above "$after" 0.02 || gui_fail "nothing heard after raising the volume: peak $after"
    ;;
nodevice)
    printf '[general]\ndrivers = -pipewire,-pulse,-alsa,-oss,-jack,-sndio,-port,-sdl2,-null,-wave\n' \
        >"$GUI_DIR/alsoft.conf"
    sound_start "$GUI_DIR/alsoft.conf" "-cgf://127.0.0.1:$GAME_PORT"
    gui_wait_log "Could not open sound device!"
    join
    gui_key 2
    gui_key 1
    gui_screenshot >/dev/null || exit 1
    gui_close
    gui_wait_exit
    [ "$GUI_STATUS" = 0 ] || gui_fail "client ended with status $GUI_STATUS"
    ;;
*)
    gui_fail "unknown case '$CASE'"
    ;;
esac
echo "PASS: sound $CASE"
