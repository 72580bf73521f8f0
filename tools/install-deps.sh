#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing,
# then the web build's compiler where it can be had.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev
  libsdl2-dev libpng-dev libgtk-3-dev
  xvfb xauth
  x11-utils xdotool imagemagick openbox
  # installation checks: menu entries, metainfo, manual pages, Debian packages
  desktop-file-utils appstream groff-base dpkg-dev
  tinyproxy-bin
  # the correctly rounded reference the arc tangent of the tilt is checked against
  libmpfr-dev
  # the score server: HTTP (Boost.Beast and Asio), database, hashing; its load benchmark
  libboost-dev libsqlite3-dev nettle-dev zlib1g-dev wrk
  # the score server's shared database: its client library, and a server the tests start
  libpq-dev postgresql
  # the score server's pages in a real browser
  chromium chromium-driver python3-selenium
)

# The web build (web/): WebAssembly from the same sources. Optional: without
# it ./test.sh skips the web build.
optional=(emscripten)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || missing_optional+=("$p")
done
[[ ${#missing[@]} -eq 0 && ${#missing_optional[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo=sudo; fi
$sudo apt-get update
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "Installing missing packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
if [[ ${#missing_optional[@]} -gt 0 ]]; then
  echo "Installing optional packages: ${missing_optional[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
    "${missing_optional[@]}" || echo "Could not install ${missing_optional[*]}: the web build is skipped."
fi
