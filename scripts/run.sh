#!/usr/bin/env bash
# Starts Quendle against the development service (starting the service when
# none is running, and stopping the one it started when Quendle quits), with
# the simulator's control socket in a private runtime folder, under a virtual
# display and a private session bus when the machine has no display of its
# own. Prints the commands of one dictation by hand before Quendle starts.
set -euo pipefail
exe=$(realpath "${1:-build/bin/quendle}")
bin=$(dirname "$exe")
dev="$bin/quendle-devserver"
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$here/scripts/install-desktop-entry.sh" ] && "$here/scripts/install-desktop-entry.sh" "$exe"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0

run=$(mktemp -d "${TMPDIR:-/tmp}/quendle-run.XXXXXX")
chmod 700 "$run"
dev_pid= xvfb_pid= bus_pid=
finish() {
  [ -n "$dev_pid" ] && kill -TERM "$dev_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill -TERM "$bus_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$run"
}
trap finish EXIT

if ! "$dev" env > /dev/null 2>&1; then
  "$dev" > "$run/devserver.log" 2>&1 &
  dev_pid=$!
  for _ in $(seq 100); do "$dev" env > /dev/null 2>&1 && break; sleep 0.1; done
fi
service=$("$dev" env) || { echo "the development service did not start:" >&2; cat "$run/devserver.log" >&2; exit 1; }
export QUENDLE_CONNECT_TO=$(jq -r '.QUENDLE_CONNECT_TO' <<< "$service")
export QUENDLE_EXTRA_CA_FILE=$(jq -r '.QUENDLE_EXTRA_CA_FILE' <<< "$service")
export QUENDLE_SIM_SOCKET="$run/sim/control.sock"
mkdir -m 700 "$run/sim"

# The walkthrough's commands run in the application's session: a second
# launch (the browser's hand-over) has to find the running instance.
session_vars=
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec {display_fd}> "$run/display"
  Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp > "$run/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(tr -d '\n' < "$run/display")"
  session_vars+=" DISPLAY=$DISPLAY"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  bus_pid=$(dbus-daemon --session --address="unix:path=$run/bus" --fork --print-pid)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
  session_vars+=" DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
fi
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

status=0
"$exe" || status=$?
exit "$status"
