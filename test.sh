#!/usr/bin/env bash
# Builds Vantor and runs every test. Installs the Debian packages a fresh
# machine lacks first.
#   ./test.sh             normal build in build/, then the web build in build-web/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   ./test.sh --tsan      ThreadSanitizer build in build-tsan/, the tests that run
#                         threads only (label "threads")
# The web build (web/, WebAssembly by Emscripten) is built and tested where
# Emscripten could be installed, against the normal build; without it the
# script says so and skips it.
set -euo pipefail
cd "$(dirname "$0")"

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
ctest_args=()
web=1
if [[ "${1:-}" == "--sanitize" ]]; then
  build_dir=build-asan
  cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON)
  web=0
elif [[ "${1:-}" == "--tsan" ]]; then
  build_dir=build-tsan
  cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_TSAN=ON)
  ctest_args=(-L threads)
  web=0
fi

./tools/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$jobs"

# The web build comes before the native tests: the server's package ships
# its run viewer, and the package test checks it there.
have_web=0
if [[ $web -eq 1 ]]; then
  if command -v emcmake >/dev/null && command -v emcc >/dev/null; then
    # Debian's Emscripten runs its tools on Node.js, which finds Debian's
    # modules only through NODE_PATH.
    export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
    emcmake cmake -S web -B build-web -DCMAKE_BUILD_TYPE=Release \
      -DVANTOR_NATIVE_BUILD="$PWD/$build_dir"
    cmake --build build-web -j "$jobs"
    have_web=1
  else
    echo "The web build is skipped: Emscripten (emcc, emcmake) is not installed."
  fi
fi

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
if [[ $have_web -eq 1 ]]; then
  ctest --test-dir build-web --output-on-failure
fi
