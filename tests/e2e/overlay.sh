#!/usr/bin/env bash
# The overlay board end to end on a 1920 x 1080 virtual screen, driven
# through the simulator's control socket: GDK's display and pointer until the
# simulation sets its own, one web process for both pages, the board shown on
# the display above the main one, hidden, its position in the file, and the
# same place again after a restart.
# Run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session`;
# every wait is bounded.
set -uo pipefail
bin=${1:?usage: overlay.sh BIN_DIR}
app="$bin/quendle"
sim="$bin/quendle-sim"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run"
export QUENDLE_SIM_SOCKET="$work/sim/control.sock" NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p "$HOME" "$TMPDIR"
# The single-instance lock lives in the runtime folder: one of its own, as
# other tests run their own Quendle at the same time.
mkdir -m 700 "$work/sim" "$work/run"
log="$work/app.log"
positions="$XDG_DATA_HOME/com.quendle.desktop/dictation-board-positions.json"
pid=
failures=0

check() {  # name expected actual
  if [ "$2" == "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected $2, got $3"; failures=$((failures + 1)); fi
}
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  wait 2>/dev/null
  ((failures)) && { echo "--- application output"; cat "$log"; }
  rm -rf "$work"
}
trap cleanup EXIT

# Runs the command until its output is TEXT (20 s at most); prints the last output.
until_shows() {
  local text=$1 out=
  shift
  for _ in $(seq 200); do
    out=$("$@" 2>/dev/null)
    [[ "$out" == "$text" ]] && break
    sleep 0.1
  done
  echo "$out"
}
pages_ready() {
  for _ in $(seq 200); do
    "$sim" listeners overlay 2>/dev/null | grep -qF '"dictation-state"' && return
    sleep 0.1
  done
}
# The board's visibility, place and size as the window verb reports them; a
# shown window's place lands after the X server's answer.
board() {
  "$sim" window overlay | sed -E 's/.*"visible":(true|false).*"x":(-?[0-9.]+),"y":(-?[0-9.]+),"width":([0-9.]+),"height":([0-9.]+).*/\1 \2 \3 \4 \5/'
}
# A main display and one above it, the pointer on the upper one; with a dock,
# the upper display's usable area loses 80 points at its top.
two_displays() {
  local upper_visible='{"x":0,"y":1080,"width":1920,"height":1080}'
  [ "${1:-}" == dock ] && upper_visible='{"x":0,"y":1080,"width":1920,"height":1000}'
  "$sim" displays '[{"id":1,"main":true,"frame":{"x":0,"y":0,"width":1920,"height":1080},"visibleFrame":{"x":0,"y":0,"width":1920,"height":1040},"scale":1},{"id":2,"main":false,"frame":{"x":0,"y":1080,"width":1920,"height":1080},"visibleFrame":'"$upper_visible"',"scale":1}]' > /dev/null
  "$sim" pointer 300 1500 > /dev/null
}
show_board() {
  check "the board is shown" '{"ok":null}' "$("$sim" invoke overlay show_dictation_board '{"state":"recording"}')"
}

"$app" > "$log" 2>&1 &
pid=$!
pages_ready

check "GDK's screen is the one display" \
  '[{"id":1,"main":true,"frame":{"x":0,"y":0,"width":1920,"height":1080},"visibleFrame":{"x":0,"y":0,"width":1920,"height":1080},"scale":1}]' \
  "$("$sim" displays)"
check "GDK's pointer at the screen's centre" '{"x":960,"y":540}' "$("$sim" pointer)"
web=0
for p in $(pgrep -P "$pid"); do
  [[ "$(cat "/proc/$p/comm" 2>/dev/null)" == WebKitWebProces* ]] && web=$((web + 1))
done
check "one web process for both pages" 1 "$web"

two_displays
show_board
# The upper display spans y -1080 to 0 in window space: centred, its middle
# at 26 % of the height, 560 x 220.
check "the board on the upper display" "true 680 -909 560 220" "$(until_shows "true 680 -909 560 220" board)"
# A dock appears up there; the board stays where it is until it is hidden.
two_displays dock
check "the board is hidden" '{"ok":null}' "$("$sim" invoke overlay hide_dictation_board)"
check "hidden where it was" "false 680 -909 560 220" "$(board)"
check "its place is kept for the upper display, from its usable area" \
  '{"displays":[{"id":2,"area":{"x":0.0,"y":-1000.0,"w":1920.0,"h":1000.0},"dx":680.0,"dy":91.0}]}' \
  "$(cat "$positions" 2>/dev/null)"

# The call never answers: the process image is replaced under it.
timeout 15 "$sim" invoke main restart_app > /dev/null 2>&1
sleep 0.5
pages_ready
two_displays dock
show_board
# Placed anew on the docked display it would sit at y -850.
check "the same place after a restart" "true 680 -909 560 220" "$(until_shows "true 680 -909 560 220" board)"

((failures == 0)) && echo "all overlay checks passed"
exit $((failures > 0))
