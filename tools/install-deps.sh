#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev
  libsdl2-dev libpng-dev libgtk-3-dev
  xvfb xauth
  x11-utils xdotool imagemagick
  tinyproxy-bin
  # the correctly rounded reference the arc tangent of the tilt is checked against
  libmpfr-dev
  # the score server: HTTP, database, hashing; its load benchmark
  libmicrohttpd-dev libsqlite3-dev nettle-dev zlib1g-dev wrk
  # the score server's pages in a real browser
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo=sudo; fi
echo "Installing missing packages: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
