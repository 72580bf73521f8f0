#!/usr/bin/env bash
# Builds the Debian packages of a build folder (cpack -G DEB), checks what
# they declare (names, architectures, dependencies on each other and on the
# system's libraries, which this system can satisfy), unpacks them into an
# empty root as an installation under another prefix, checks that every
# file is where a Debian user expects it and that the menu entries and
# metainfo validate there, and then runs the installed programs from that
# root with no other copy of the data in reach: vantor-replay and
# vantor-scored must find car.dat beside their installation, and the game
# must boot into its title on a virtual X display (tests/xvfb_boot_test.sh).
#
#   tests/package_test.sh BUILD-DIR
#
# Needs cpack, dpkg-deb and dpkg-shlibdeps (dpkg-dev), desktop-file-validate
# and appstreamcli, and what the boot test needs; exits 77 (skipped) when
# one of them is missing. Takes a minute or so.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD-DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)

for tool in cpack dpkg-deb dpkg-shlibdeps readelf desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d /tmp/vantor-package-XXXXXX)
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then kill "$server_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n "$version" ]] || fail "no project version in $build/CMakeCache.txt"
deb_version="$version-1"
arch=$(dpkg --print-architecture)

# ---------------------------------------------------------------------------
# The packages and what they declare

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
}
game_deb="$work/out/vantor_${deb_version}_${arch}.deb"
data_deb="$work/out/vantor-data_${deb_version}_all.deb"
server_deb="$work/out/vantor-scored_${deb_version}_${arch}.deb"
for deb in "$game_deb" "$data_deb" "$server_deb"; do
  [[ -f "$deb" ]] || fail "cpack made no $(basename "$deb") (made: $(ls "$work/out"))"
done

# Lists are read whole before they are searched (a reader that stops early
# would fail its writer under pipefail).
field() { dpkg-deb --field "$1" "$2"; }
# The entries of a Depends field, one a line.
depends_entries() { field "$1" Depends | tr ',' '\n' | sed 's/^ *//; /^$/d'; }
# The package names in a Depends field, one a line.
depended_names() { depends_entries "$1" | sed 's/[ (].*//'; }

expect_depends() {
  local deb=$1 name=$2
  grep -qx "$name" <<<"$(depended_names "$deb")" ||
    fail "$(basename "$deb") does not depend on $name: $(field "$deb" Depends)"
}
expect_no_depends() {
  local deb=$1 name=$2
  if grep -qx "$name" <<<"$(depended_names "$deb")"; then
    fail "$(basename "$deb") depends on $name: $(field "$deb" Depends)"
  fi
}

[[ $(field "$data_deb" Architecture) == all ]] || fail "vantor-data is not Architecture: all"
[[ -z $(field "$data_deb" Depends) ]] || fail "vantor-data depends on $(field "$data_deb" Depends)"
for deb in "$game_deb" "$server_deb"; do
  [[ $(field "$deb" Architecture) == "$arch" ]] || fail "$(basename "$deb") is not for $arch"
  # The data at exactly the same version.
  grep -qxF "vantor-data (= $deb_version)" <<<"$(depends_entries "$deb")" ||
    fail "$(basename "$deb") does not need vantor-data (= $deb_version): $(field "$deb" Depends)"
  expect_depends "$deb" libc6
  expect_depends "$deb" libstdc++6
done
expect_depends "$game_deb" libsdl2-2.0-0
expect_depends "$game_deb" libgtk-3-0
expect_no_depends "$game_deb" libmicrohttpd12
expect_no_depends "$game_deb" libsqlite3-0
expect_depends "$server_deb" libsqlite3-0
expect_depends "$server_deb" libnettle8
# The server runs no window and plays no sound: no desktop library at all.
for desktop in libgtk-3-0 libsdl2-2.0-0 libx11-6 libwayland-client0 libpulse0 libasound2; do
  expect_no_depends "$server_deb" "$desktop"
done
[[ $(field "$game_deb" Section) == games ]] || fail "the game is not in section games"
[[ -n $(field "$game_deb" Maintainer) ]] || fail "the game package has no maintainer"
echo "packages: $(basename "$data_deb") $(basename "$game_deb") $(basename "$server_deb")"
echo "vantor Depends: $(field "$game_deb" Depends)"
echo "vantor-scored Depends: $(field "$server_deb" Depends)"

# This system, which built them, can install them with everything they need.
if command -v apt-get >/dev/null; then
  apt-get --simulate --no-install-recommends install "$data_deb" "$game_deb" "$server_deb" \
    >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get cannot install the three packages here"
  }
fi

# ---------------------------------------------------------------------------
# The files, unpacked as an installation under another root

root="$work/root"
for deb in "$data_deb" "$game_deb" "$server_deb"; do dpkg-deb --extract "$deb" "$root"; done
expect_file() {
  [[ -f "$root/$1" ]] || fail "no $1 in the packages"
  [[ -z "${2:-}" || -x "$root/$1" ]] || fail "$1 is not executable"
}
for program in vantor vantor-tool vantor-replay; do expect_file "usr/games/$program" x; done
expect_file usr/sbin/vantor-scored x
expect_file usr/share/games/vantor/car.dat
cmp -s "$root/usr/share/games/vantor/car.dat" "$build/car.dat" || fail "the packaged car.dat differs"
expect_file usr/share/applications/vantor.desktop
expect_file usr/share/applications/vantor-tool.desktop
expect_file usr/share/metainfo/org.example.vantor.Vantor.metainfo.xml
for size in 16 24 32 48 64 128 256; do
  for icon in vantor vantor-tool; do
    expect_file "usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  done
done
for page in man6/vantor.6 man6/vantor-tool.6 man6/vantor-replay.6 man8/vantor-scored.8; do
  expect_file "usr/share/man/$page.gz"
  gzip -dc "$root/usr/share/man/$page.gz" | cmp -s - "$source_dir/docs/man/${page#*/}" ||
    fail "usr/share/man/$page.gz is not docs/man/${page#*/}"
done
expect_file usr/lib/systemd/system/vantor-scored.service
for package in vantor vantor-data vantor-scored; do
  expect_file "usr/share/doc/$package/copyright"
  grep -qx "License: GPL-2.0-or-later" "$root/usr/share/doc/$package/copyright" ||
    fail "$package's copyright names no licence"
done
# The run viewer ships with the server wherever the web build was made.
viewer_dir=$(sed -n 's/^VANTOR_VIEWER_DIR:PATH=//p' "$build/CMakeCache.txt")
viewer_shipped=0
if [[ -n "$viewer_dir" && -f "$viewer_dir/vantor-viewer.wasm" ]]; then
  for file in vantor-viewer.js vantor-viewer.wasm viewer.js; do
    expect_file "usr/share/games/vantor/viewer/$file"
    cmp -s "$root/usr/share/games/vantor/viewer/$file" "$viewer_dir/$file" ||
      fail "the packaged viewer's $file differs"
  done
  viewer_shipped=1
else
  echo "note: no web build in $viewer_dir, so the server package has no run viewer"
fi
# The game page likewise, without a second car.dat.
play_dir=$(sed -n 's/^VANTOR_PLAY_DIR:PATH=//p' "$build/CMakeCache.txt")
play_shipped=0
if [[ -n "$play_dir" && -f "$play_dir/vantor-play.wasm" && -f "$play_dir/play.css" ]]; then
  for file in play.html play.css play.js vantor-play.js vantor-play.wasm play_audio.js \
              play_audio_worklet.js; do
    expect_file "usr/share/games/vantor/play/$file"
    cmp -s "$root/usr/share/games/vantor/play/$file" "$play_dir/$file" ||
      fail "the packaged game page's $file differs"
  done
  [[ ! -e "$root/usr/share/games/vantor/play/car.dat" ]] || fail "the game page ships its own car.dat"
  play_shipped=1
fi
grep -qxF "ExecStart=/usr/sbin/vantor-scored --data /usr/share/games/vantor/car.dat \\" \
  "$root/usr/lib/systemd/system/vantor-scored.service" ||
  fail "the systemd unit does not start /usr/sbin/vantor-scored with the packaged data"
stray=$(cd "$root" && find . -type f ! -path './usr/games/*' ! -path './usr/sbin/*' \
  ! -path './usr/share/*' ! -path './usr/lib/systemd/system/*')
[[ -z "$stray" ]] || fail "files outside the expected folders: $stray"
for program in usr/games/vantor usr/games/vantor-tool usr/games/vantor-replay usr/sbin/vantor-scored; do
  if [[ "$(readelf --section-headers "$root/$program")" == *" .symtab "* ]]; then
    fail "$program is not stripped"
  fi
done

# The menu entries name icons and programs that the packages install.
desktop-file-validate "$root"/usr/share/applications/*.desktop
for entry in vantor vantor-tool; do
  desktop="$root/usr/share/applications/$entry.desktop"
  grep -qx "Icon=$entry" "$desktop" || fail "$entry.desktop does not show the $entry icon"
  grep -q "^Exec=$entry\\b" "$desktop" || fail "$entry.desktop does not start $entry"
done
appstreamcli validate --no-net --strict \
  "$root/usr/share/metainfo/org.example.vantor.Vantor.metainfo.xml" >"$work/appstream.log" 2>&1 || {
  cat "$work/appstream.log" >&2
  fail "the installed metainfo does not validate"
}
echo "files: programs, data, menu entries, icons, metainfo, manual pages and unit in place"

# ---------------------------------------------------------------------------
# The installed programs find the installed data, and only that

empty="$work/empty"
mkdir -p "$empty/home" "$empty/data-home" "$empty/data-dirs" "$empty/cwd"
# env becomes the program, so $! of a run in the background is the
# program's own process.
installed_env=(env --chdir="$empty/cwd" HOME="$empty/home" XDG_DATA_HOME="$empty/data-home"
  XDG_DATA_DIRS="$empty/data-dirs")

replays=("$source_dir"/tests/data/replays/*.replay)
[[ -f "${replays[0]}" ]] || fail "no replay in tests/data/replays to check"
"${installed_env[@]}" "$root/usr/games/vantor-replay" check "${replays[0]}" >"$work/replay.out" 2>&1 || {
  cat "$work/replay.out" >&2
  fail "the installed vantor-replay cannot check $(basename "${replays[0]}")"
}
echo "vantor-replay: $(head -c 160 "$work/replay.out")"

"${installed_env[@]}" "$root/usr/sbin/vantor-scored" --listen 127.0.0.1:0 --db "$work/scores.sqlite" \
  2>"$work/scored.log" &
server_pid=$!
listening=""
for _ in $(seq 1 100); do
  listening=$(grep -m1 'listening on' "$work/scored.log" || true)
  [[ -n "$listening" ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$listening" ]]; then
  cat "$work/scored.log" >&2
  fail "the installed vantor-scored did not start"
fi
[[ "$listening" == *"routes from $root/usr/sbin/../share/games/vantor/car.dat"* ]] ||
  fail "vantor-scored did not read the installed car.dat: $listening"
if ((viewer_shipped)); then
  [[ "$listening" == *"run viewer from $root/usr/sbin/../share/games/vantor/viewer"* ]] ||
    fail "vantor-scored did not take the installed run viewer: $listening"
  echo "vantor-scored: serves /watch with the packaged run viewer"
fi
if ((play_shipped)); then
  [[ "$listening" == *"game page from $root/usr/sbin/../share/games/vantor/viewer/../play"* ||
     "$listening" == *"game page from $root/usr/sbin/../share/games/vantor/play"* ]] ||
    fail "vantor-scored did not take the installed game page: $listening"
  echo "vantor-scored: serves /play with the packaged game page"
fi
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
((status == 0)) || fail "vantor-scored ended with $status on SIGTERM"
echo "vantor-scored: read the installed car.dat and stopped cleanly"

# The game itself, started from the root, boots into its title.
env HOME="$empty/home" XDG_DATA_DIRS="$empty/data-dirs" \
  "$here/xvfb_boot_test.sh" "$root/usr/games/vantor" "$build/vantor-headless"
echo "PASS: the packages install, declare what they need, and their programs find their data"
