#!/usr/bin/env bash
# Runs a checker (a validator or linter) on files and fails when it fails;
# with --quiet also when it says anything at all, since some checkers only
# warn. Skips (exit 77) when the checker is not installed.
#
#   tests/run_checker.sh [--quiet] CHECKER [ARGUMENTS...]
set -uo pipefail

quiet=0
if [[ "${1:-}" == "--quiet" ]]; then
  quiet=1
  shift
fi
if [[ $# -lt 1 ]]; then
  echo "usage: $0 [--quiet] CHECKER [ARGUMENTS...]" >&2
  exit 2
fi
if ! command -v "$1" >/dev/null; then
  echo "SKIP: $1 is not installed"
  exit 77
fi

output=$("$@" 2>&1)
status=$?
if [[ -n "$output" ]]; then
  echo "$output"
fi
if ((status != 0)); then
  echo "FAIL: $1 exited with $status" >&2
  exit 1
fi
if ((quiet)) && [[ -n "$output" ]]; then
  echo "FAIL: $1 reported the above" >&2
  exit 1
fi
echo "PASS: $*"
