#!/bin/sh
# The installed client's command. The client reads its data and writes its logs, map cache,
# screenshots and config.ini relative to the working directory, so each user gets a run
# directory of their own, $XDG_DATA_HOME/cragfire (~/.local/share/cragfire): the installed data
# is linked in, and config.ini and cache/ are links to the user's configuration and cache
# directories ($XDG_CONFIG_HOME/cragfire/config.ini, $XDG_CACHE_HOME/cragfire), config.ini
# copied there on the first start. Screenshots and logs stay in the run directory.
# CRAGFIRE_HOME picks another run directory, which keeps everything inside it. An argument
# cgf://HOST:PORT (as a desktop or a browser hands over a link) joins that server.
set -eu
prefix=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
data="$prefix/share/cragfire"
# Asking for the version makes no directories.
[ "${1:-}" = --version ] && exec "$prefix/lib/cragfire/cragfire" --version

# place NAME TARGET: the run directory's NAME becomes a link to TARGET. What a user made there
# before (a config.ini or cache of an older installation) moves to TARGET unless TARGET exists;
# then it is left alone, and so is the link.
place() {
    name="$home/$1"
    if [ -L "$name" ]; then
        ln -sfn "$2" "$name"
    elif [ -e "$name" ]; then
        [ -e "$2" ] && return 0
        mv "$name" "$2"
        ln -s "$2" "$name"
    else
        ln -s "$2" "$name"
    fi
}

if [ -n "${CRAGFIRE_HOME:-}" ]; then
    home=$CRAGFIRE_HOME
    mkdir -p "$home"
    [ -e "$home/config.ini" ] || cp "$data/config.ini" "$home/config.ini"
else
    home="${XDG_DATA_HOME:-$HOME/.local/share}/cragfire"
    config="${XDG_CONFIG_HOME:-$HOME/.config}/cragfire"
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/cragfire"
    mkdir -p "$home" "$config" "$(dirname "$cache")"
    place cache "$cache"
    mkdir -p "$cache"
    place config.ini "$config/config.ini"
    # The client reads config.ini before it writes it; a copy of the defaults on the first start.
    [ -e "$config/config.ini" ] || cp "$data/config.ini" "$config/config.ini"
fi
for dir in png kv6 wav fonts; do
    # A directory the user made there is theirs; an old link is renewed (the prefix may move).
    if [ -L "$home/$dir" ] || [ ! -e "$home/$dir" ]; then
        ln -sfn "$data/$dir" "$home/$dir"
    fi
done
cd "$home"
if [ $# -ge 1 ]; then
    case "$1" in
    cgf://*)
        address=$1
        shift
        set -- "-$address" "$@"
        ;;
    esac
fi
exec "$prefix/lib/cragfire/cragfire" "$@"
