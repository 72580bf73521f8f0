# Sourced by the scripts that drive programs on a virtual X display (the
# tests under tests/ and the desktop benchmark).

# Waits until the display answers: the server xvfb-run started may still be
# setting up on a loaded machine. Returns 1 when it never does.
xvfb_wait_for_display() {
  for _ in $(seq 1 300); do
    xwininfo -root >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Prints a field of the first window named "Vantor" that is at least
# WIDTH x HEIGHT (a window on its way to its size is passed over): "id" for
# its window id, "geometry" for WxH+X+Y. Prints nothing when there is none.
# (The readers take all their input: a closed pipe would fail the command.)
vantor_window() {
  local field=$1 width=$2 height=$3
  xwininfo -root -tree | awk -v field="$field" -v width="$width" -v height="$height" '
    /"Vantor"/ && !seen {
      split($(NF-1), size, /[x+]/)
      if (size[1] >= width && size[2] >= height) {
        print (field == "id" ? $1 : $(NF-1)); seen = 1
      }
    }'
}
