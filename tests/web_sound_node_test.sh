#!/usr/bin/env bash
# The page's sound against the desktop's, in Node.js, taken the way the
# page takes it (the web back end's pull of each game frame):
# - the music of each cue in the table, brought up as the game's boot
#   brings it up, equals sample for sample what the desktop's
#   `vantor-music render` writes for that cue;
# - each effect cue of the game reaches the pulled sound within one
#   synthesizer segment and one device buffer of the frame that cues it
#   (882 + 512 frames, 31.6 ms), wherever in the segments it falls.
#
#   web_sound_node_test.sh NODE WEB_CHECK_JS NATIVE_BUILD
#
# Exit status 0 passed, 1 failed, 77 skipped (no desktop build).
set -euo pipefail
node=$1
webcheck=$(realpath "$2")
native=$(realpath "$3")

for program in "$native/vantor-music" "$native/car.dat"; do
  if [[ ! -e "$program" ]]; then
    echo "SKIP: the desktop build's $program is missing (build it first)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cue seconds
cues=("0 3" "1 3" "2 2" "3 4" "4 2" "5 3")
for row in "${cues[@]}"; do
  read -r cue seconds <<<"$row"
  "$native/vantor-music" render "$native/car.dat" --cue "$cue" --seconds "$seconds" \
    -o "$work/desktop$cue.wav"
  "$node" "$webcheck" music "$native/car.dat" "$cue" "$seconds" "$work/web$cue.wav"
  if ! cmp "$work/desktop$cue.wav" "$work/web$cue.wav"; then
    echo "FAIL: music cue $cue: the web build's sound differs from vantor-music's"
    exit 1
  fi
  # Two silent files would match too: the cue must sound.
  loud=$(tail -c +45 "$work/web$cue.wav" | tr -d '\0' | wc -c)
  if [[ $loud -eq 0 ]]; then
    echo "FAIL: music cue $cue is silent"
    exit 1
  fi
  echo "music cue $cue, $seconds s: the same $(($(stat -c %s "$work/web$cue.wav") - 44)) bytes"
done

bound=$((882 + 512))
for cue in 0 1 2 3; do
  out=$("$node" "$webcheck" effects "$cue" 24)
  most=$(sed -n 's/^most //p' <<<"$out")
  if [[ -z "$most" ]]; then
    echo "FAIL: effect cue $cue was not heard: $out"
    exit 1
  fi
  ms=$(awk -v f="$most" 'BEGIN { printf "%.1f", f * 1000 / 44100 }')
  echo "effect cue $cue: first sample at most $most frames ($ms ms) after its frame's sound starts"
  if ((most > bound)); then
    echo "FAIL: effect cue $cue came $most frames late (bound $bound)"
    exit 1
  fi
done
