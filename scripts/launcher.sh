#!/bin/sh
# The installed client's command. The client reads its data and writes its logs, map cache,
# screenshots and config.ini relative to the working directory, so each user gets a run
# directory of their own: the installed data linked in, config.ini copied on the first start.
# CRAGFIRE_HOME picks another run directory. An argument cgf://HOST:PORT (as a desktop or a
# browser hands over a link) joins that server.
set -eu
prefix=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
data="$prefix/share/cragfire"
home="${CRAGFIRE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/cragfire}"
mkdir -p "$home"
for dir in png kv6 wav fonts; do
    # A directory the user made there is theirs; an old link is renewed (the prefix may move).
    if [ -L "$home/$dir" ] || [ ! -e "$home/$dir" ]; then
        ln -sfn "$data/$dir" "$home/$dir"
    fi
done
[ -e "$home/config.ini" ] || cp "$data/config.ini" "$home/config.ini"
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
