#!/usr/bin/env bash
# Builds Vantor (installing the Debian packages a fresh machine lacks first)
# and starts the game. Arguments go to the game: a replay file to play.
#   ./play.sh [replay-file]
set -euo pipefail
start=$PWD
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"

./tools/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target vantor
# Back where we were started, so a relative replay path names the right file.
cd "$start"
exec "$root/build/vantor" "$@"
