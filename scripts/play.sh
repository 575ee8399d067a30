#!/bin/sh
# Starts the client from the run directory.
set -eu
cd "$(dirname "$0")/../run"
exec ./cragfire "$@"
