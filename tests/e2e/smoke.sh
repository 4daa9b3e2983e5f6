#!/usr/bin/env bash
# Starts the real application on a virtual display and drives it through the
# simulator's control socket: both pages load from the embedded table, the
# private folders, a command round trip, the overlay refused launch at login,
# the simulated opener and permissions, the audio-route notice, a second
# launch handing a quendle URL over, the gate, resize, events of one name and
# labels that name no window, a restart coming back as one instance, and a
# failed set-up ending the process with status 101.
# With HOLD_SECONDS, the application also has to stay up that long without
# input and then still answer a command and deliver an event.
# Run under `xvfb-run -a dbus-run-session`; every wait is bounded.
set -uo pipefail
bin=${1:?usage: smoke.sh BIN_DIR [HOLD_SECONDS]}
hold=${2:-0}
app="$bin/quendle"
sim="$bin/quendle-sim"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run"
export QUENDLE_SIM_SOCKET="$work/sim/control.sock" QUENDLE_DEBUG=1 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p "$HOME" "$TMPDIR"
# The single-instance lock lives in the runtime folder: one of its own, as
# other tests run their own Quendle at the same time.
mkdir -m 700 "$work/sim" "$work/run"
log="$work/app.log"
pid=

source "$(dirname "$0")/checks.sh"
finish() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  wait 2>/dev/null
  if ((failures)); then
    echo "--- application output"
    cat "$log"
  fi
  rm -rf "$work"
}
trap finish EXIT

# Our own running instances: the application binary started with our socket.
instances() {
  local n=0 p exe
  exe=$(readlink -f "$app")
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" == "$exe" ] || continue
    tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -qxF "QUENDLE_SIM_SOCKET=$QUENDLE_SIM_SOCKET" && n=$((n + 1))
  done
  echo "$n"
}

"$app" "quendle://first-launch" > "$log" 2>&1 &
pid=$!

wait_for '"native-dictation-result"' listeners main || fail "the main page never listened to native-dictation-result"
wait_for '"dictation-state"' listeners overlay || fail "the overlay page never listened to dictation-state"

# Nothing Quendle keeps is open to other users: its folders are private
# before the web engine stores anything in them (with the umask's modes).
for folder in data/com.quendle.desktop data/com.quendle.desktop/webview \
  cache/com.quendle.desktop cache/com.quendle.desktop/webview; do
  expect_eq "$folder is private after the first start" 700 "$(stat -c %a "$work/$folder" 2>&1)"
done

main_window=$("$sim" window main)
expect_eq "main window visible at 1080x750" "true 1080 750" \
  "$(echo "$main_window" | sed -E 's/.*"visible":(true|false).*"width":([0-9]+).*"height":([0-9]+).*/\1 \2 \3/')"
expect_eq "overlay exists hidden" "true false" \
  "$("$sim" window overlay | sed -E 's/.*"exists":(true|false),"visible":(true|false).*/\1 \2/')"

expect_eq "version round trip" '{"ok":"0.1.13"}' "$("$sim" invoke main 'shell:app|version')"
expect_eq "the launch's own link is the current deep link" '{"ok":["quendle://first-launch"]}' \
  "$("$sim" invoke main 'shell:deep-link|get_current')"
expect_eq "overlay refused launch at login" "error" \
  "$("$sim" invoke overlay 'shell:autostart|enable' | sed -E 's/^\{"(ok|error)".*/\1/')"
[ -e "$XDG_CONFIG_HOME/autostart/com.quendle.desktop.desktop" ] && fail "an autostart entry was written"

"$app" "quendle://auth/callback?code=abc" "https://example.com/page"
expect_eq "second launch exits 0" 0 $?
wait_for "deep-link://new-url" events main || fail "no deep-link event after the second launch"
expect_eq "deep link carries only the quendle URL" \
  '{"event":"deep-link://new-url","payload":["quendle://auth/callback?code=abc"]}' \
  "$("$sim" events main | grep -F deep-link://new-url)"

# With the socket set, the simulated system answers every URL the app opens.
expect_eq "the privacy policy opens" '{"ok":null}' "$("$sim" invoke main open_privacy_policy)"
expect_eq "the system was asked to open it" "/privacy-policy" \
  "$("$sim" opened | sed -E 's#^\{"url":"https://[^/"]+(/[^"]*)"\}$#\1#')"
expect_eq "input monitoring denied" '{"name":"input-monitoring","state":"denied"}' \
  "$("$sim" permission input-monitoring denied)"
expect_eq "the page sees the denial" '{"ok":false}' "$("$sim" invoke overlay keyboard_permissions_granted)"
"$sim" permission camera granted > /dev/null 2>&1
expect_eq "an unknown permission is a usage error" 2 $?

# A headset taking the output shows the audio-route notice at the top right
# of the screen once the change settled, and hides it 4 s later.
expect_eq "a headset takes the output" \
  '{"input":{"uid":"BuiltInMicrophoneDevice","name":"Built-in Microphone","bluetooth":false},"output":{"uid":"sim:AirPods","name":"AirPods","bluetooth":true}}' \
  "$("$sim" audio-route output AirPods --bluetooth)"
wait_for '"shown":1,"title":"Bluetooth audio switched","lines":["System output: AirPods"],"frame":{"x":1540,"y":948,"width":360,"height":112}}' notice ||
  fail "the audio-route notice did not show: $("$sim" notice)"
wait_for '"visible":false,"shown":1' notice || fail "the audio-route notice did not go: $("$sim" notice)"
"$sim" audio-route left AirPods > /dev/null 2>&1
expect_eq "an unknown audio side is a usage error" 2 $?

# The gate: its three fields, and a push seen at once.
gate=$("$sim" gate)
expect_eq "the gate has its three fields" '["blockReason","localScopeId","version"]' "$(jq -c keys <<< "$gate")"
version=$(jq .version <<< "$gate")
expect_eq "the main page sets the gate" '{"ok":null}' \
  "$("$sim" invoke main set_native_dictation_gate '{"localScopeId":"scope-e2e"}')"
expect_eq "the gate after it" "{\"blockReason\":null,\"localScopeId\":\"scope-e2e\",\"version\":$((version + 1))}" \
  "$("$sim" gate)"

# Resize answers the window once it has the size; the main window's minimum applies.
size_of() { jq -r '"\(.width) x \(.height)"'; }
expect_eq "resize answers the new size" "1000 x 760" "$("$sim" resize main 1000 760 | size_of)"
expect_eq "and the window verb agrees" "1000 x 760" "$("$sim" window main | size_of)"
expect_eq "resize stops at the minimum" "900 x 700" "$("$sim" resize main 500 300 | size_of)"

# The events of one name.
expect_eq "--event keeps that name's events" "$("$sim" events main | grep -F '"deep-link://new-url"')" \
  "$("$sim" events main --event deep-link://new-url)"
expect_eq "--event of a name never sent prints nothing" "" "$("$sim" events main --event no-such-event)"

# A label that names no window: status 1, nothing printed, one line saying so.
for row in "events mian" "invoke bogus get_app_locale" "window bogus" "listeners bogus" \
  "resize bogus 900 700"; do
  read -ra words <<< "$row"
  out=$("$sim" "${words[@]}" 2> "$work/err")
  status=$?
  expect_eq "$row: refused" "1 |quendle-sim: no window named ${words[1]}" "$status $out|$(cat "$work/err")"
done

# The call never answers: the process image is replaced under it, and the
# channel says so rather than reporting the application unreachable.
restart_err=$(timeout 15 "$sim" invoke main restart_app 2>&1 > /dev/null)
restart_status=$?
expect_eq "restart_app never replies" "1 quendle-sim: restart_app never replies" \
  "$restart_status $restart_err"
sleep 0.5
wait_for '"native-dictation-result"' listeners main || fail "the main page did not come back after the restart"
expect_eq "one instance after the restart" 1 "$(instances)"
kill -0 "$pid" 2>/dev/null || fail "the restarted instance is not the process we started"

"$app" "quendle://after-restart"
expect_eq "second launch after the restart exits 0" 0 $?
wait_for "quendle://after-restart" events main || fail "the restarted instance did not receive the hand-over"
expect_eq "still one instance" 1 "$(instances)"

# Start-up writes the overlay's and the key monitors' lines; denying input
# monitoring disables the tap, which interrupts the gesture and restarts
# the tap without the permission.
expected_lines=$(sort -u <<'EOF'
[quendle] emit_shortcut_state: shortcut=Fn active=false reason=interrupted owner=none
[quendle] install: listen_event=true ax_trusted=true
[quendle] iohid: device matched/arrived, refreshing elements
[quendle] iohid: open result=0
[quendle] iohid: refresh -> devices=1 fn_elements=1 ready=true
[quendle] overlay: created label=overlay visible=false
[quendle] tap: creation FAILED (permission missing?)
[quendle] tap: run loop exited (tap disabled), restarting
[quendle] tap: starting (active=true, ax=true, listen=false)
[quendle] tap: starting (active=true, ax=true, listen=true)
EOF
)
expect_eq "the debug lines of the run" "$expected_lines" "$(grep -F '[quendle]' "$log" | sort -u)"

if ((hold > 0)); then
  for _ in $(seq "$hold"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
  done
  kill -0 "$pid" 2>/dev/null || fail "the application did not stay up for $hold s"
  expect_eq "a command answered after $hold s" '{"ok":"0.1.13"}' "$("$sim" invoke main 'shell:app|version')"
  "$app" "quendle://after-hold"
  wait_for "quendle://after-hold" events main || fail "no event after $hold s"
fi

kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid"
expect_eq "SIGTERM quits with status 0" 0 $?
pid=

# Without a home there is no data directory: set-up fails and the process
# exits 101 instead of running half set up.
env -u HOME -u XDG_DATA_HOME -u QUENDLE_SIM_SOCKET timeout 60 "$app" > "$work/setup.log" 2>&1
expect_eq "a failed set-up exits 101" 101 $?
grep -qF "set-up failed: failed to resolve app data directory" "$work/setup.log" ||
  fail "the set-up failure was not reported: $(cat "$work/setup.log")"

((failures == 0)) && echo "all smoke checks passed"
exit $((failures > 0))
