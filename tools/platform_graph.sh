#!/usr/bin/env bash
# Draws the platform layer's include and call graph and checks its layering.
#
#   tools/platform_graph.sh [--check] [platform-dir]
#
# Prints, for every file under platform/, the platform headers it includes,
# and for every source file the other source files whose functions or
# tables it uses ("calls": a file names an I_* function or a kI* table that
# another file defines). With --check it exits 1 when
#   - the calls between the files form a loop,
#   - a headless file includes SDL, or
#   - a file outside the headless back end includes i_headless.h.
# The graph is found by pattern matching, not by a compiler: a name counts
# where it appears outside a // comment.
set -euo pipefail

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
dir=${1:-"$(dirname "$0")/../platform"}
cd "$dir"

shopt -s nullglob
headers=(*.h)
sources=(*.cpp)

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

echo "Includes (platform headers):"
awk '
  FNR == 1 { order[++count] = FILENAME; list[FILENAME] = "" }
  /^#include "platform\/[a-z_]+\.h"/ {
    name = $2; gsub(/"/, "", name); sub(/^platform\//, "", name)
    list[FILENAME] = list[FILENAME] name " "
  }
  /^#include <SDL/ { sdl[FILENAME] = " [SDL]" }
  END {
    for (i = 1; i <= count; i++) {
      file = order[i]
      printf "  %-24s %s%s\n", file, (list[file] == "" ? "-" : list[file]), sdl[file]
    }
  }' "${headers[@]}" "${sources[@]}"

echo "Calls (file -> file: names used):"
# One pass over the sources: who defines each name (a function whose
# definition starts a line, or a table), who uses it; then the edges.
awk -v edges="$edges" '
  FNR == 1 { order[++count] = FILENAME }
  {
    line = $0
    sub(/\/\/.*$/, "", line)
    if (match(line, /^[A-Za-z_][A-Za-z0-9_:<>,*& ]*[*& ]I_[A-Za-z0-9_]+\(/)) {
      head = substr(line, 1, RLENGTH - 1)
      match(head, /I_[A-Za-z0-9_]+$/)
      definer[substr(head, RSTART, RLENGTH)] = FILENAME
    } else if (match(line, /^(extern )?const I_[A-Za-z]+ kI[A-Za-z0-9_]+/)) {
      head = substr(line, 1, RLENGTH)
      match(head, /kI[A-Za-z0-9_]+$/)
      definer[substr(head, RSTART, RLENGTH)] = FILENAME
    }
    while (match(line, /(I_|kI)[A-Za-z0-9_]+/)) {
      used[FILENAME SUBSEP substr(line, RSTART, RLENGTH)] = 1
      line = substr(line, RSTART + RLENGTH)
    }
  }
  END {
    for (i = 1; i <= count; i++) {
      file = order[i]
      for (j = 1; j <= count; j++) names[order[j]] = ""
      for (key in used) {
        split(key, part, SUBSEP)
        if (part[1] != file) continue
        target = definer[part[2]]
        if (target == "" || target == file) continue
        names[target] = names[target] part[2] " "
      }
      for (j = 1; j <= count; j++) {
        target = order[j]
        if (names[target] == "") continue
        printf "  %-24s -> %-24s %s\n", file, target, names[target]
        print file, target > edges
      }
    }
  }' "${sources[@]}"

status=0
echo "Loops:"
loops=$(tsort <"$edges" 2>&1 >/dev/null || true)
if [[ -z "$loops" ]]; then
  echo "  none"
else
  echo "$loops" | sed -e 's/^tsort: -: input contains a loop:/  loop:/' -e 's/^tsort: /    /'
  status=1
fi

echo "Layering:"
problems=$(
  for file in i_headless*; do
    if grep -qE '^#include <SDL' "$file"; then echo "  $file includes SDL"; fi
  done
  for file in "${headers[@]}" "${sources[@]}"; do
    [[ "$file" == i_headless* ]] && continue
    if grep -qE '^#include "platform/i_headless\.h"' "$file"; then
      echo "  $file includes i_headless.h"
    fi
  done
)
if [[ -z "$problems" ]]; then
  echo "  headless files without SDL; i_headless.h only in the headless back end"
else
  echo "$problems"
  status=1
fi

if [[ $check -eq 1 ]]; then exit $status; fi
exit 0
