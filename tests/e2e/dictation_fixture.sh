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
wait_for '"deep-link://new-url"' listeners main || fail "the main page never listened to deep-link://new-url"

# What the main page pushes at load: where dictations go.
expect_eq "the service's address for dictations" '{"ok":null}' "$(invoke set_dictation_api_base_url \
  '{"url":"https://api.quendle.com","serverId":"tamselflow","localDebug":false}')"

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

# One dictation: a focused field, the text to say, the tone played while Fn
# is down. The recording has to hear the file: it plays in real time.
dictate() {  # text
  "$sim" set-frontmost com.example.notes > /dev/null
  "$sim" set-field '{"value":""}' > /dev/null
  "$dev" say "$1" > /dev/null
  "$sim" mic play "$XDG_STATE_HOME/quendle-devserver/tone.wav" > /dev/null
  # A tap starts a dictation; the next tap, once the file has played, stops it.
  "$sim" key tap fn > /dev/null
  sleep 2
  "$sim" key tap fn > /dev/null
}
# The newest "native-dictation-result" payload.
last_result() {
  "$sim" events main | jq -c 'select(.event == "native-dictation-result") | .payload' | tail -1
}
# Acknowledges the result as the page does; then none is pending.
acknowledge() {  # row result
  local ack
  ack=$(jq -c '{localScopeId, resultId, generation, revision, producerId}' <<< "$2")
  expect_eq "$1: acknowledged" '{"ok":true}' "$(invoke ack_dictation_result "$ack")"
  expect_eq "$1: nothing pending" 0 "$(invoke list_pending_dictation_results \
    "$(jq -nc --arg s "$scope" '{localScopeId: $s}')" | jq '.ok | length')"
}

