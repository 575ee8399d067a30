#!/bin/sh
# Plays Cragfire from the build's run directory.
#   play.sh [SERVER OPTIONS...]   a local dedicated server on a generated map (loopback only) and
#                                 the client joined to it; closing the client stops the server.
#                                 Options go to the server, for example: --mode tc --seed 42
#   play.sh --browser [OPTIONS]   the same server, and the client opening its server browser,
#                                 where the local server is listed under LAN and, through a
#                                 cragfire-list on loopback that it registers with, in the
#                                 Internet list as a public server would be
#   play.sh cgf://HOST:PORT       the client alone, joined to that server (HOST:PORT works too)
# play.sh --display-check only checks that there is a display.
# BUILD names the build directory (default build); PLAY_PORT the local server's game port;
# PLAY_LIST_PORT the list service's port (default 32880, where config.ini's serverlist_url
# points); PLAY_DIR another run directory (default run/). The local server's output goes to
# logs/server.log there, the list service's to logs/list.log.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
port="${PLAY_PORT:-32887}"
list_port="${PLAY_LIST_PORT:-32880}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "play: no display: the client needs a graphical desktop session (DISPLAY is not set)." >&2
    echo "play: on a machine without one, run it under Xvfb: xvfb-run -a make play" >&2
    exit 1
fi
[ "${1:-}" = --display-check ] && exit 0
run="${PLAY_DIR:-$top/run}"
for program in "$build/cragfire" "$build/cragfire-server"; do
    [ -x "$program" ] || { echo "play: $program is missing: build first (make build)" >&2; exit 1; }
done
# The client that was just built, whatever another build put into the run directory before.
# Copied beside and renamed over, so a client still running from there keeps its file.
if ! cmp -s "$build/cragfire" "$run/cragfire"; then
    cp "$build/cragfire" "$run/.cragfire.new" && mv -f "$run/.cragfire.new" "$run/cragfire"
fi

cd "$run"
mkdir -p logs

join=""
browser=""
case "${1:-}" in
cgf://*) join="$1"; shift ;;
--browser) browser=1; shift ;;
-*|"") ;;
*) join="cgf://$1"; shift ;;
esac
if [ -n "$join" ]; then
    [ $# -eq 0 ] || { echo "play: joining $join takes no server options" >&2; exit 1; }
    exec ./cragfire "-$join"
fi

list=""
register=""
if [ -n "$browser" ] && [ -x "$build/cragfire-list" ]; then
    "$build/cragfire-list" --bind 127.0.0.1 --port "$list_port" --allow-private >logs/list.log 2>&1 &
    list=$!
    i=0
    until grep -q "Listening on HTTP port" logs/list.log; do
        if ! kill -0 "$list" 2>/dev/null || [ "$i" -gt 50 ]; then
            echo "play: no list service on port $list_port (see logs/list.log); the local server is only under LAN" >&2
            list=""
            break
        fi
        i=$((i + 1))
        sleep 0.1
    done
    [ -z "$list" ] || register="--register http://127.0.0.1:$list_port"
fi

log=logs/server.log
# shellcheck disable=SC2086 # $register is empty or two words
"$build/cragfire-server" --port "$port" --bind 127.0.0.1 --name "Local server" $register "$@" >"$log" 2>&1 &
server=$!
# The server goes first: it deletes itself from the list on the way out.
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true
      [ -z "$list" ] || { kill "$list" 2>/dev/null; wait "$list" 2>/dev/null || true; }' EXIT
trap 'exit 130' INT TERM

# The server generates its map before it listens.
i=0
until grep -q "Listening on UDP port" "$log"; do
    kill -0 "$server" 2>/dev/null || { cat "$log" >&2; echo "play: the server did not start" >&2; exit 1; }
    i=$((i + 1))
    [ "$i" -le 300 ] || { echo "play: the server did not start within 30 s" >&2; exit 1; }
    sleep 0.1
done
echo "play: local server on 127.0.0.1:$port (log: $run/$log)"
if [ -n "$list" ]; then
    echo "play: list service on 127.0.0.1:$list_port (log: $run/logs/list.log)"
    # The browser reads the list once on entry: let the registration's port proof finish first.
    i=0
    until grep -q "Listed cgf://" logs/list.log || [ "$i" -ge 50 ]; do
        i=$((i + 1))
        sleep 0.1
    done
fi
status=0
if [ -n "$browser" ]; then
    ./cragfire || status=$?
else
    ./cragfire "-cgf://127.0.0.1:$port" || status=$?
fi
exit "$status"
