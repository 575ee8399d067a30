# Our list service on loopback for the GUI tests, sourced after harness.sh and server.sh:
#   list_start   cragfire-list on a free loopback port ($LIST_PORT), private addresses allowed;
#                the client's three service addresses pointed at it
#   list_wait TEXT  a line of its output contains TEXT (fixed string)
#   list_stop    stops it (the scripts' cleanup calls it)

LIST_PID=""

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

list_stop() {
    [ -n "$LIST_PID" ] && kill "$LIST_PID" 2>/dev/null && wait "$LIST_PID" 2>/dev/null
    LIST_PID=""
}
