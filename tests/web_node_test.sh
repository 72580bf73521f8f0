#!/usr/bin/env bash
# The web build against the desktop build, in Node.js: every golden replay
# re-run by the simulation compiled to WebAssembly gives the check line the
# desktop's vantor-replay gives (time, distance, frames, the way it ended);
# the tilt's arc tangent gives the same bits for every slope up to 2^22 in
# size (one digest of them all); and every frame of every golden replay as
# the web viewer draws it has the RGB bytes of the same frame in the desktop
# game (a digest per frame; vantor-headless --replay-digests).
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

for program in "$native/vantor-replay" "$native/vantor-atan2check" "$native/vantor-headless" \
               "$native/car.dat"; do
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

work=$(mktemp -d /tmp/vantor-web-node-XXXXXX)
trap 'rm -rf "$work"' EXIT
total=0
for file in "${files[@]}"; do
  desktop_out=$("$native/vantor-headless" --data-home "$work/home" --frames 30000 \
    --replay-digests "$work/desktop.txt" "$PWD/$file")
  count=$(sed -n 's/^replay run began at frame count: //p' <<<"$desktop_out")
  [[ -n "$count" ]] || { echo "FAIL: the desktop game did not play $file"; exit 1; }
  "$node" "$webcheck" frames "$native/car.dat" "$file" "$count" >"$work/web.txt"
  if ! cmp -s "$work/desktop.txt" "$work/web.txt"; then
    echo "FAIL: $file: the web viewer's frames differ from the desktop game's; first lines apart:"
    diff "$work/desktop.txt" "$work/web.txt" | head -6 || true
    exit 1
  fi
  frames=$(wc -l <"$work/web.txt")
  [[ $frames -gt 1000 ]] || { echo "FAIL: $file shows only $frames frames"; exit 1; }
  total=$((total + frames))
done
echo "every frame of ${#files[@]} golden replays ($total frames): the desktop game's pictures"
