#!/usr/bin/env bash
# The web build's arithmetic against the desktop build's, in Node.js: every
# golden replay re-run by the simulation compiled to WebAssembly gives the
# check line the desktop's vantor-replay gives (time, distance, frames, the
# way it ended), and the tilt's arc tangent gives the same bits for every
# slope up to 2^22 in size (one digest of them all).
#
#   web_node_test.sh NODE WEB_CHECK_JS NATIVE_BUILD REPLAYS_DIR
#
# Exit status 0 passed, 1 failed, 77 skipped (no desktop build to compare
# with).
set -euo pipefail
node=$1
webcheck=$(realpath "$2")
native=$(realpath "$3")
replays=$4

for program in "$native/vantor-replay" "$native/vantor-atan2check" "$native/car.dat"; do
  if [[ ! -e "$program" ]]; then
    echo "SKIP: the desktop build's $program is missing (build it first)"
    exit 77
  fi
done

cd "$replays"
files=(r*.replay)
[[ ${#files[@]} -ge 15 ]] || { echo "FAIL: only ${#files[@]} golden replays found"; exit 1; }

desktop=$("$native/vantor-replay" check --data "$native/car.dat" "${files[@]}")
web=$("$node" "$webcheck" replays "$native/car.dat" "${files[@]}")
if [[ "$desktop" != "$web" ]]; then
  echo "FAIL: the web build's runs differ from the desktop's"
  diff <(echo "$desktop") <(echo "$web") || true
  exit 1
fi
echo "$web"
echo "${#files[@]} golden replays: the same runs in WebAssembly"

limit=4194304
desktop=$("$native/vantor-atan2check" --digest $limit)
web=$("$node" "$webcheck" atan2 $limit)
if [[ "$desktop" != "$web" || -z "$web" ]]; then
  echo "FAIL: the tilts differ: desktop digest $desktop, web $web"
  exit 1
fi
echo "tilts of slopes -$limit..$limit: digest $web on both"
