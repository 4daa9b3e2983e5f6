# The fixture the dictation end-to-end scripts share; sourced with `bin`
# naming the build's bin folder. It makes a private home, starts the real
# development service and the real application, signs in through the
# browser's hand-over and opens the readiness gate for the account. Only
# quendle-sim and quendle-devserver verbs drive them; every wait is bounded.
app="$bin/quendle"
sim="$bin/quendle-sim"
dev="$bin/quendle-devserver"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" \
  TMPDIR="$work/tmp"
export QUENDLE_SIM_SOCKET="$work/sim/control.sock" QUENDLE_DEBUG=1 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$work/sim" "$work/run"
log="$work/app.log"
recordings="$XDG_RUNTIME_DIR/quendle-native-dictation"
diagnostics="$XDG_STATE_HOME/com.quendle.desktop/speech-diagnostics.jsonl"
pid=
dev_pid=

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
finish() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$dev_pid" ] && kill -TERM "$dev_pid" 2>/dev/null
  wait 2>/dev/null
  if ((failures)); then
    echo "--- application output"
    cat "$log"
    echo "--- development service output"
    cat "$work/devserver.log"
  fi
  rm -rf "$work"
}
trap finish EXIT

invoke() {
  "$sim" invoke main "$@"
}
# What every row leaves behind: no recording, and no token in either log.
check_clean() {  # row
  [ -z "$(ls -A "$recordings" 2>/dev/null)" ] || fail "$1: recordings left: $(ls "$recordings")"
  for token in $(invoke get_valid_access_token '{"serverId":"tamselflow"}' | jq -r '.ok.accessToken // empty'); do
    grep -qF -- "$token" "$log" && fail "$1: the application's log holds the access token"
    [ -f "$diagnostics" ] && grep -qF -- "$token" "$diagnostics" && fail "$1: the diagnostics log holds the access token"
  done
}

"$dev" > "$work/devserver.log" 2>&1 &
dev_pid=$!
for _ in $(seq 200); do "$dev" env > /dev/null 2>&1 && break; sleep 0.1; done
service=$("$dev" env) || { fail "the development service did not start"; exit 1; }
export QUENDLE_CONNECT_TO=$(jq -r '.QUENDLE_CONNECT_TO' <<< "$service")
export QUENDLE_EXTRA_CA_FILE=$(jq -r '.QUENDLE_EXTRA_CA_FILE' <<< "$service")

"$app" > "$log" 2>&1 &
pid=$!
wait_for '"native-dictation-result"' listeners main || fail "the main page never listened to native-dictation-result"

# The main page pushes where dictations go at load, then the readiness gate
# (closed while it checks the session). The gate is opened by hand below, so
# the page's own first push must have landed first, or it would close it again.
gate_pushed() {
  [ "$("$sim" gate 2>/dev/null | jq -r '.version >= 1')" == true ]
}
eventually 20 gate_pushed || fail "the main page never pushed the readiness gate: $("$sim" gate 2>&1)"

# Sign-in: the page begins it, the development service plays the browser,
# the page completes it with the link it was handed.
invoke begin_website_auth '{"serverId":"tamselflow","authMethod":"google"}' > /dev/null
approved=$("$dev" approve)
expect_eq "approve hands the link over" "true dev" "$(echo "$approved" | jq -r '"\(.handedOver) \(.account.id)"')"
wait_for 'quendle://auth/callback' events main || fail "the link never reached the main page"
link=$("$sim" events main | jq -r 'select(.event == "deep-link://new-url") | .payload[0]' | tail -1)
completed=$(invoke complete_website_auth "$(jq -nc --arg url "$link" '{callbackUrl: $url}')")
expect_eq "signed in as the development account" dev "$(echo "$completed" | jq -r '.ok.account.id')"
scope=$(echo "$completed" | jq -r '.ok.account.localScopeId')
[ -n "$scope" ] && [ "$scope" != null ] || fail "the sign-in reply has no local scope id: $completed"
expect_eq "the gate opens for the account" '{"ok":null}' \
  "$(invoke set_native_dictation_gate "$(jq -nc --arg s "$scope" '{localScopeId: $s}')")"
check_clean "sign-in"

# One recording: a focused field, the text to say, the tone played once the
# recording runs (it plays in real time, and the recording has to hear it).
# Without CHORD, a tap of Fn starts a dictation and the next tap stops it;
# with one (space: the assistant, left-shift: a translation) Fn and the key
# are held while the file plays and released after it.
dictate() {  # text [chord]
  local chord=${2:-}
  "$sim" set-frontmost com.example.notes > /dev/null
  "$sim" set-field '{"value":""}' > /dev/null
  "$dev" say "$1" > /dev/null
  if [ -n "$chord" ]; then
    "$sim" key down fn > /dev/null
    "$sim" key down "$chord" > /dev/null
  else
    "$sim" key tap fn > /dev/null
  fi
  wait_for '"phase":"recording"' invoke main get_dictation_state '{}' \
    || fail "\"$1\": the recording never started"
  "$sim" mic play "$XDG_STATE_HOME/quendle-devserver/tone.wav" > /dev/null
  sleep 2  # the 1.5 s tone plays
  if [ -n "$chord" ]; then
    "$sim" key up "$chord" > /dev/null
    "$sim" key up fn > /dev/null
  else
    "$sim" key tap fn > /dev/null
  fi
}
# The newest "native-dictation-result" payload.
last_result() {
  "$sim" events main | jq -c 'select(.event == "native-dictation-result") | .payload' | tail -1
}
# The main window's newest final result for TEXT; fails while there is none.
result_for_text() {  # text
  local found
  found=$("$sim" events main | jq -c --arg text "$1" 'select(.event == "native-dictation-result"
    and .payload.transcript == $text and .payload.final) | .payload' | tail -1)
  [ -n "$found" ] && echo "$found"
}
# Waits for the final result of TEXT and prints it; SECONDS at most (20 unless given).
result_of() {  # text [seconds]
  eventually "${2:-20}" result_for_text "$1"
}
# The text of the focused field.
field_value() {
  "$sim" field | jq -r '.value'
}
# The encrypted file that keeps a dictation's result until the page stored it,
# if there is one: its name holds digests of the account's and the result's
# ids, never the ids.
pending_file() {  # result
  local account result
  account=$(printf '%s\0%s' tamselflow "$scope" | sha256sum | cut -d' ' -f1)
  result=$(jq -j '.producerId, "\u0000", .resultId' <<< "$1" | sha256sum | cut -d' ' -f1)
  compgen -G "$XDG_DATA_HOME/com.quendle.desktop/credentials/*.native-pending.$account.$result.enc"
}
# Acknowledges the result as the page does; then none is pending, in memory or
# on disk. Only a dictation's text is kept on disk until then.
acknowledge() {  # row result
  local ack mode
  mode=$(jq -r '.mode' <<< "$2")
  if [ "$mode" == dictation ] && [ -n "$(jq -r '.transcript // empty' <<< "$2")" ]; then
    pending_file "$2" > /dev/null || fail "$1: the result was not kept on disk"
  elif pending_file "$2" > /dev/null; then
    fail "$1: the $mode result was written to disk"
  fi
  ack=$(jq -c '{localScopeId, resultId, generation, revision, producerId}' <<< "$2")
  expect_eq "$1: acknowledged" '{"ok":true}' "$(invoke ack_dictation_result "$ack")"
  expect_eq "$1: nothing pending" 0 "$(invoke list_pending_dictation_results \
    "$(jq -nc --arg s "$scope" '{localScopeId: $s}')" | jq '.ok | length')"
  if pending_file "$2" > /dev/null; then fail "$1: the acknowledged result is still on disk"; fi
}
