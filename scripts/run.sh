#!/usr/bin/env bash
# Starts Quendle against the development service (starting the service when
# none is running, and stopping the one it started when Quendle quits), with
# the simulator's control socket at QUENDLE_SIM_SOCKET or in a private runtime
# folder, under a virtual display and a private session bus when the machine
# has no display of its own. Prints the commands of one dictation by hand
# before Quendle starts.
#
#   scripts/run.sh [--make "PRESET=… JOBS=…"] [EXECUTABLE]
#
# With --make (as `make run` calls it) it checks the packages and builds first.
# One runs at a time per user; a second one refuses before it starts anything.
# Ctrl+C, SIGTERM and Quendle quitting all end every process it started (the
# private bus and what the bus started included) and remove its run folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
make_args=
if [ "${1:-}" == --make ]; then
  make_args=${2:?--make needs the make variables}
  shift 2
fi
say() { echo "make run: $*"; }

run= app_pid= dev_pid= xvfb_pid= bus_pid=
lock="${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/quendle-make-run-$(id -u).pid"

# Ends `pid` (TERM, then KILL after 5 s) and reaps it when it is our child.
stop() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
# `pid` and every process below it, children first. Collected before any is
# ended: an orphan would be handed to init and lost from the tree.
tree_of() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; pids[NR] = $1 }
    END {
      for (i = 1; i <= NR; i++) {
        for (p = pids[i]; p != "" && p != 1 && p != root; p = parent[p]) {}
        if (p == root && pids[i] != root) print pids[i]
      }
      print root
    }'
}
# The exit trap: every step runs whatever the one before it did, and a second
# Ctrl+C does not cut it short.
finish() {
  set +e
  trap '' INT TERM HUP
  [ -n "$app_pid" ] && stop "$app_pid"
  [ -n "$dev_pid" ] && stop "$dev_pid"
  # The session bus starts services of its own (the accessibility bus
  # launcher and its bus): the whole tree goes.
  if [ -n "$bus_pid" ]; then
    local tree p
    tree=$(tree_of "$bus_pid")
    for p in $tree; do kill -TERM "$p" 2>/dev/null; done
    stop "$bus_pid"
    for p in $tree; do kill -KILL "$p" 2>/dev/null; done
  fi
  [ -n "$xvfb_pid" ] && stop "$xvfb_pid"
  [ -n "$run" ] && rm -rf "$run"
  [ "$(head -n 1 "$lock" 2>/dev/null)" == "$$" ] && rm -f "$lock"
  return 0
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# One at a time: the lock names the running one and how to drive it.
claim() { (set -o noclobber && echo "$$" > "$lock") 2> /dev/null; }
if ! claim; then
  other=$(head -n 1 "$lock" 2>/dev/null || true)
  if [ -n "$other" ] && tr '\0' ' ' < "/proc/$other/cmdline" 2>/dev/null | grep -q 'run\.sh'; then
    echo "make run: another make run is running (pid $other); drive it with:" >&2
    drive=$(sed -n 2p "$lock")
    echo "${drive:-(it is still starting: try again in a moment)}" >&2
    exit 1
  fi
  # Left by one that is gone.
  rm -f "$lock"
  claim || { echo "make run: cannot take $lock" >&2; exit 1; }
fi

if [ -n "$make_args" ]; then
  say "checking packages"
  "$here/scripts/install-deps.sh"
  say "building"
  # shellcheck disable=SC2086 # the make variables are words of their own
  make --no-print-directory -C "$here" $make_args build
fi

exe=$(realpath "${1:-build/bin/quendle}")
bin=$(dirname "$exe")
dev="$bin/quendle-devserver"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0

# The simulator's socket: the caller's path under the rules Quendle applies
# to its folder (a missing last folder is made private; any other must be
# ours and closed to everyone else), else one in the run folder.
run=$(mktemp -d "${TMPDIR:-/tmp}/quendle-run.XXXXXX")
chmod 700 "$run"
if [ -n "${QUENDLE_SIM_SOCKET:-}" ]; then
  case $QUENDLE_SIM_SOCKET in /*) ;; *) QUENDLE_SIM_SOCKET="$PWD/$QUENDLE_SIM_SOCKET" ;; esac
  folder=$(dirname "$QUENDLE_SIM_SOCKET")
  [ -e "$folder" ] || [ -L "$folder" ] || mkdir -m 700 "$folder" 2>/dev/null || true
  why=
  if [ -L "$folder" ] || [ ! -d "$folder" ]; then
    why="$folder is not a directory"
  elif [ "$(stat -c %u "$folder")" != "$(id -u)" ]; then
    why="$folder belongs to another user"
  elif (($(stat -c '0%a' "$folder") & 077)); then
    why="$folder is open to other users (chmod 700 it)"
  fi
  if [ -n "$why" ]; then
    echo "make run: QUENDLE_SIM_SOCKET cannot be used: $why" >&2
    exit 1
  fi
  export QUENDLE_SIM_SOCKET
else
  export QUENDLE_SIM_SOCKET="$run/sim/control.sock"
  mkdir -m 700 "$run/sim"
fi

# The service's log goes beside its certificate authority, which outlives
# the run folder.
state_home=${XDG_STATE_HOME:-}
[[ $state_home == /* ]] || state_home="$HOME/.local/state"
dev_log="$state_home/quendle-devserver/devserver.log"
if "$dev" env > /dev/null 2>&1; then
  say "the development service is running already (its log is where it was started)"
else
  say "starting the development service"
  mkdir -p "$state_home"
  [ -d "$state_home/quendle-devserver" ] || mkdir -m 700 "$state_home/quendle-devserver"
  (umask 077 && exec "$dev" > "$dev_log" 2>&1) &
  dev_pid=$!
  for _ in $(seq 100); do "$dev" env > /dev/null 2>&1 && break; sleep 0.1; done
fi
service=$("$dev" env) || { echo "make run: the development service did not start:" >&2; cat "$dev_log" >&2; exit 1; }
[ -n "$dev_pid" ] && say "the development service's log: $dev_log"
export QUENDLE_CONNECT_TO=$(jq -r '.QUENDLE_CONNECT_TO' <<< "$service")
export QUENDLE_EXTRA_CA_FILE=$(jq -r '.QUENDLE_EXTRA_CA_FILE' <<< "$service")

# The walkthrough's commands run in the application's session: a second
# launch (the browser's hand-over) has to find the running instance. The
# display and the bus run in sessions of their own, so that Ctrl+C reaches
# them only through the exit trap, once Quendle is gone.
session_vars=
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  say "starting a virtual display"
  exec {display_fd}> "$run/display"
  setsid Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp > "$run/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec {display_fd}>&-
  for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(tr -d '\n' < "$run/display")"
  session_vars+=" DISPLAY=$DISPLAY"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  say "starting a private session bus"
  setsid dbus-daemon --session --address="unix:path=$run/bus" --nofork --nopidfile \
    --print-address=3 3> "$run/bus-address" > /dev/null 2>&1 &
  bus_pid=$!
  for _ in $(seq 100); do [ -s "$run/bus-address" ] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
  session_vars+=" DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
fi
# What a second make run prints to drive this one.
printf '%s\n%s\n' "$$" "export QUENDLE_SIM_SOCKET=$QUENDLE_SIM_SOCKET$session_vars PATH=\"$bin:\$PATH\"" \
  > "$lock.$$" && mv -f "$lock.$$" "$lock"
[ -x "$here/scripts/install-desktop-entry.sh" ] && "$here/scripts/install-desktop-entry.sh" "$exe"
tone="$(dirname "$QUENDLE_EXTRA_CA_FILE")/tone.wav"

cat <<BLOCK
export QUENDLE_SIM_SOCKET=$QUENDLE_SIM_SOCKET$session_vars PATH="$bin:\$PATH"
quendle-sim gate               # the page's readiness gate: "version" 1 or more once it pushed it
quendle-sim invoke main begin_website_auth '{"serverId":"tamselflow","authMethod":"google"}'
quendle-devserver approve
quendle-sim events main        # the "deep-link://new-url" event carries the callback URL
quendle-sim invoke main complete_website_auth '{"callbackUrl":"URL"}'
quendle-sim invoke main set_native_dictation_gate '{"localScopeId":"LOCAL_SCOPE_ID"}'
quendle-sim set-frontmost com.example.notes
quendle-sim set-field '{"value":""}'
quendle-devserver say "Hello from the development service."
quendle-sim mic play $tone
quendle-sim key tap fn         # the dictation starts
sleep 2                        # while the tone plays
quendle-sim key tap fn         # and stops
quendle-sim field              # the text
quendle-sim events main        # the "native-dictation-result" event

# One dictation by hand: paste the lines above into another terminal. URL is
# the callback the events show, LOCAL_SCOPE_ID the reply's account.localScopeId.
# The window shows the sign-in screen (a placeholder: "Sign in", "not built
# yet"); at load its page pushes the settings, where dictations go and the
# readiness gate, closed while it checks the session. Open the gate only once
# \`quendle-sim gate\` shows that push, or the page's push closes it again.
# Also: quendle-sim page main 'return document.title' runs a script in the
# page, quendle-sim resize main 1080 750 sizes the window, and
# quendle-devserver release 9.9.9 (--disabled, --clear) sets what the page's
# "Check for updates" finds.
# Assistant: key down fn, key down space, wait, key up space, key up fn
# (left-shift instead of space translates). Quendle is starting now.

BLOCK

cat <<NOTE
# The development service recognises no speech: a recording's transcript is
# the text given to \`quendle-devserver say\` (nothing queued: no text).

NOTE
say "starting Quendle (Ctrl+C ends it and everything make run started)"
"$exe" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=
exit "$status"
