# Our dedicated server on loopback for the GUI tests, sourced after harness.sh:
#   server_launch [OPTIONS...]  cragfire-server in $GUI_DIR on 127.0.0.1 and a free port
#                               ($GAME_PORT), its output in $SERVER_LOG, its console on fd 3;
#                               waits until it listens
#   arena_launch [OPTIONS...]   the same in the staged world of arena_map ($ARENA_MAP)
#   server_wait TEXT            a line of its output contains TEXT (fixed string)
#   server_ask COMMAND PATTERN  the console's last answer line to COMMAND that matches PATTERN
#   server_stop                 closes the console and stops it (the scripts' cleanup calls it)
#   free_udp_port               a UDP port on 127.0.0.1 that was free a moment ago

SERVER_PID=""
SERVER_LOG=""

free_udp_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

server_launch() {
    GAME_PORT=$(free_udp_port)
    SERVER_LOG="$GUI_DIR/server.txt"
    mkfifo "$GUI_DIR/console"
    (cd "$GUI_DIR" && exec "$CRAGFIRE_SERVER_BIN" --bind 127.0.0.1 --port "$GAME_PORT" "$@" \
        <"$GUI_DIR/console" >"$SERVER_LOG" 2>&1) &
    SERVER_PID=$!
    exec 3>"$GUI_DIR/console"
    server_wait "Listening on UDP port"
}

arena_launch() {
    "$ARENA_MAP" "$GUI_DIR/arena.vxl" || gui_fail "no arena map written"
    server_launch --lan no --map arena.vxl "$@"
}

server_has() {
    grep -qF -- "$1" "$SERVER_LOG" 2>/dev/null
}

server_wait() {
    gui_poll_quiet "" server_has "$1" && return 0
    tail -n 20 "$SERVER_LOG" >&2
    gui_fail "no server line '$1'"
}

# server_answered LINES PATTERN: a line after the first LINES of the server's output matches.
server_answered() {
    tail -n +"$(($1 + 1))" "$SERVER_LOG" | grep -q -- "$2"
}

server_ask() {
    before=$(wc -l <"$SERVER_LOG")
    echo "$1" >&3
    gui_poll "" "no answer to '$1'" server_answered "$before" "$2"
    tail -n +"$((before + 1))" "$SERVER_LOG" | grep -- "$2" | tail -n 1
}

server_stop() {
    [ -n "$SERVER_PID" ] || return 0
    exec 3>&- 2>/dev/null
    kill -CONT "$SERVER_PID" 2>/dev/null  # a test may have stopped it
    kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
    SERVER_PID=""
}
