# Our list service on loopback for the GUI tests, sourced after harness.sh and server.sh:
#   list_start   cragfire-list on a free loopback port ($LIST_PORT), private addresses allowed;
#                the client's three service addresses pointed at it
#   list_wait TEXT  a line of its output contains TEXT (fixed string)
#   list_stop    stops it (the scripts' cleanup calls it)

LIST_PID=""

# The service listening, or ended (the port it was given taken meanwhile, over TCP or UDP).
list_up_or_ended() {
    grep -qE "Listening on HTTP port $LIST_PORT|Cannot open" "$GUI_DIR/list.txt" 2>/dev/null ||
        ! kill -0 "$LIST_PID" 2>/dev/null
}

list_start() {
    printf 'v0.1.4' >"$GUI_DIR/version.txt"
    # A free port is free only when it was asked: another program may take it before the service
    # binds it. Then the service ends at once, and another port is tried.
    for attempt in 1 2 3 4 5; do
        LIST_PORT=$(free_udp_port)
        "$CRAGFIRE_LIST_BIN" --bind 127.0.0.1 --port "$LIST_PORT" --allow-private --expiry 20 \
            --version-file "$GUI_DIR/version.txt" >"$GUI_DIR/list.txt" 2>&1 &
        LIST_PID=$!
        gui_poll_quiet "" list_up_or_ended || true
        grep -q "Cannot open" "$GUI_DIR/list.txt" && [ "$attempt" -lt 5 ] || break
        wait "$LIST_PID" 2>/dev/null || true
    done
    list_wait "Listening on HTTP port $LIST_PORT"
    gui_set serverlist_url "http://127.0.0.1:$LIST_PORT/serverlist.json"
    gui_set version_url "http://127.0.0.1:$LIST_PORT/cf/version/"
    gui_set news_url "http://127.0.0.1:$LIST_PORT/cf/news/"
}

# list_has TEXT: the service's output holds TEXT; fails at once when the service has ended.
list_has() {
    grep -qF -- "$1" "$GUI_DIR/list.txt" 2>/dev/null && return 0
    kill -0 "$LIST_PID" 2>/dev/null || { cat "$GUI_DIR/list.txt" >&2; gui_fail "the list service ended"; }
    return 1
}

list_wait() {
    gui_poll_quiet "" list_has "$1" && return 0
    cat "$GUI_DIR/list.txt" >&2
    gui_fail "no list line '$1'"
}

list_stop() {
    [ -n "$LIST_PID" ] && kill "$LIST_PID" 2>/dev/null && wait "$LIST_PID" 2>/dev/null
    LIST_PID=""
}
