#!/bin/sh
# Starts a local dedicated server on a generated map and the client joined to it.
# Extra arguments go to the server (for example: --mode tc --seed 42); PLAY_PORT picks another
# game port. The server's output goes to run/logs/server.log.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
[ $# -gt 0 ] && shift
case "$build" in /*) ;; *) build="$top/$build" ;; esac
port="${PLAY_PORT:-32887}"

cd "$top/run"
mkdir -p logs
log=logs/server.log
"$build/cragfire-server" --port "$port" --bind 127.0.0.1 --name "Local server" "$@" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT INT TERM

# The server generates its map before it listens.
i=0
until grep -q "Listening on UDP port" "$log"; do
    kill -0 "$server" 2>/dev/null || { cat "$log" >&2; echo "play: the server did not start" >&2; exit 1; }
    i=$((i + 1))
    [ "$i" -le 300 ] || { echo "play: the server did not start within 30 s" >&2; exit 1; }
    sleep 0.1
done
./cragfire "-cgf://127.0.0.1:$port"
