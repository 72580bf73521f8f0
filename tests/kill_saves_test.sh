#!/usr/bin/env bash
# The headless game killed with kill -9 in the middle of its saves, round
# after round in one data folder: each round plays route 800 to the finish,
# enters initials, and quits (a record, a kept replay and the quit save),
# with every write slowed so that the kill lands inside saves; the kill comes
# at a random moment of the round. After each round, as the next start finds
# them: every record file that exists is whole and checked, the kept replay
# loads whole, and nothing the earlier rounds saved is gone.
#
#   tests/kill_saves_test.sh path/to/vantor-headless path/to/records-probe [ROUNDS] [SLOW_US]
set -euo pipefail

game=$1
probe=$2
rounds=${3:-30}
slow=${4:-5000}
work=$(mktemp -d /tmp/vantor-kill-XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
export SDL_AUDIODRIVER=dummy
mkdir -p "$XDG_DATA_HOME"

# Route 800 from the title: X tapped through the menus, held from the start
# to the finish, the initials A, B, C (X takes a letter, Z steps to the
# next), then Escape.
script="$work/play.txt"
{
  for ((f = 243; f <= 443; f += 20)); do
    echo "$f key 0x2D down"
    echo "$((f + 3)) key 0x2D up"
  done
  echo "453 key 0x2D down"
  echo "1955 key 0x2D up"
  f=1996
  for key in 0x2D 0x2C 0x2D 0x2C 0x2D; do
    echo "$f key $key down"
    echo "$((f + 3)) key $key up"
    f=$((f + 15))
  done
  echo "2477 keydown 27"
} >"$script"

fail() {
  echo "FAIL (round $round): $*" >&2
  echo "--- probe:" >&2
  echo "$now" >&2
  exit 1
}

field() { awk -v key="$1" '$1 == key { print $2 }' <<<"$2"; }

# A whole round without a kill first: it must finish and save everything,
# and it says how long a round takes; one without slowed saves says when
# the first save comes, roughly (the run reaches the finish at 4/5 of it).
start=$(date +%s%N)
"$game" --frames 4000 --script "$script" --data-home "$work/unslowed" >"$work/out" 2>&1 ||
  { cat "$work/out" >&2; echo "FAIL: the unslowed round did not end well" >&2; exit 1; }
first_save_ms=$(((($(date +%s%N) - start) / 1000000) * 7 / 10))
start=$(date +%s%N)
"$game" --frames 4000 --script "$script" --slow-writes "$slow" >"$work/out" 2>&1 ||
  { cat "$work/out" >&2; echo "FAIL: the unkilled round did not end well" >&2; exit 1; }
span_ms=$((($(date +%s%N) - start) / 1000000))
round=0
now=$("$probe")
[[ $(field load "$now") == 0 && $(field entries "$now") == 1 ]] ||
  fail "the unkilled round saved no record"
grep -q '^replay 800 0 ' <<<"$now" || fail "the unkilled round kept no replay"

entries=1
starts=$(field starts "$now")
replay_time=$(awk '$1 == "replay" { print $4 }' <<<"$now")
killed_in_save=0
for ((round = 1; round <= rounds; round++)); do
  # Somewhere from a little before the first save to the end of the round.
  delay_ms=$((first_save_ms + RANDOM % (span_ms - first_save_ms + 1)))
  "$game" --frames 4000 --script "$script" --slow-writes "$slow" >"$work/out" 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  if kill -9 "$pid" 2>/dev/null; then
    # A save's temporary file still there: the kill came inside that save.
    if compgen -G "$XDG_DATA_HOME/vantor/*.tmp" >/dev/null ||
      compgen -G "$XDG_DATA_HOME/vantor/vntr_rep/*.tmp" >/dev/null; then
      killed_in_save=$((killed_in_save + 1))
    fi
  fi
  { wait "$pid"; } 2>/dev/null || true

  now=$("$probe")
  for name in vntrc.ee vntrb.ee; do
    state=$(awk -v n="$name" '$1 == "file" && $2 == n { print $3 }' <<<"$now")
    [[ $state == good ]] || fail "$name is $state"
  done
  [[ $(field load "$now") == 0 ]] || fail "the store does not load"
  new_entries=$(field entries "$now")
  ((new_entries >= entries)) || fail "entries went from $entries to $new_entries"
  new_starts=$(field starts "$now")
  ((new_starts >= starts)) || fail "starts went from $starts to $new_starts"
  grep -q '^replay 800 0 ' <<<"$now" || fail "the kept replay is gone or damaged"
  new_time=$(awk '$1 == "replay" { print $4 }' <<<"$now")
  ((new_time <= replay_time)) || fail "the kept replay got worse ($replay_time to $new_time)"
  entries=$new_entries
  starts=$new_starts
  replay_time=$new_time
done
echo "PASS: $rounds rounds killed at random, $killed_in_save inside a save;" \
  "$entries records, $starts starts, kept replay whole (round ${span_ms} ms)"
