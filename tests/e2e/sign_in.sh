#!/usr/bin/env bash
# The real application signed in against the service stand-in, run as a
# process of its own and reached through QUENDLE_CONNECT_TO and
# QUENDLE_EXTRA_CA_FILE: the sign-in page opened, the browser sent back to a
# quendle link that a second launch hands over, the sign-in completed, the
# account read, the session logged out; and a malformed QUENDLE_CONNECT_TO
# ending start-up with status 101.
# Run under `xvfb-run -a dbus-run-session`; every wait is bounded.
set -uo pipefail
bin=${1:?usage: sign_in.sh BIN_DIR}
app="$bin/quendle"
sim="$bin/quendle-sim"
runner="$bin/service_stand_in_runner"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run"
export QUENDLE_SIM_SOCKET="$work/sim/control.sock" QUENDLE_DEBUG=1 NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p "$HOME" "$TMPDIR" "$work/service"
# The single-instance lock lives in the runtime folder: one of its own, as
# other tests run their own Quendle at the same time.
mkdir -m 700 "$work/sim" "$work/run"
log="$work/app.log"
pid=
service_pid=

source "$(dirname "$0")/checks.sh"
finish() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null
  wait 2>/dev/null
  if ((failures)); then
    echo "--- application output"
    cat "$log"
    echo "--- requests the service answered"
    cat "$work/service.log"
  fi
  rm -rf "$work"
}
trap finish EXIT

# The reply of a command called as the main page.
invoke() {
  "$sim" invoke main "$@"
}

"$runner" "$work/service" > "$work/service.log" 2>&1 &
service_pid=$!
for _ in $(seq 200); do [ -s "$work/service/port" ] && break; sleep 0.1; done
port=$(cat "$work/service/port" 2>/dev/null)
[ -n "$port" ] || { fail "the service stand-in did not start"; exit 1; }
host=api.quendle.com
export QUENDLE_CONNECT_TO="$host:443:127.0.0.1:$port" QUENDLE_EXTRA_CA_FILE="$work/service/ca.pem"

"$app" > "$log" 2>&1 &
pid=$!
wait_for '"native-dictation-result"' listeners main || fail "the main page never listened to native-dictation-result"
grep -qxF "[quendle] network: connect-to $QUENDLE_CONNECT_TO" "$log" || fail "no connect-to line"
grep -qxF "[quendle] network: extra CA file $QUENDLE_EXTRA_CA_FILE" "$log" || fail "no extra CA file line"

begun=$(invoke begin_website_auth '{"serverId":"tamselflow","authMethod":"google"}')
page=$(echo "$begun" | jq -r '.ok.authorizeUrl // empty')
case "$page" in
  "https://$host/desktop/authorize?codeChallenge="*) echo "ok: the sign-in page" ;;
  *) fail "begin_website_auth: $begun" ;;
esac
# The browser gets the page through the system opener, as a user's would.
expect_eq "the system was asked to open the sign-in page" "$page" \
  "$("$sim" opened | jq -r '.url' | tail -1)"
expect_eq "the microphone is granted at start" '{"name":"microphone","state":"granted"}' \
  "$("$sim" permission microphone)"

# The user's browser: the sign-in page answers with the way back into the app.
callback=$(curl -s -o /dev/null -w '%{redirect_url}' --connect-to "$host:443:127.0.0.1:$port" \
  --cacert "$QUENDLE_EXTRA_CA_FILE" "$page")
case "$callback" in
  "quendle://auth/callback?code="*) echo "ok: the browser is sent back to the app" ;;
  *) fail "the sign-in page sent the browser to '$callback'" ;;
esac

# The system hands the link to a second launch, which passes it on and exits.
"$app" "$callback" > "$work/second.log" 2>&1
expect_eq "second launch exits 0" 0 $?
wait_for "$callback" events main || fail "the callback never reached the main page"
link=$("$sim" events main | jq -r 'select(.event == "deep-link://new-url") | .payload[0]' | tail -1)
expect_eq "the main page received the callback" "$callback" "$link"

done_json=$(invoke complete_website_auth "$(jq -nc --arg url "$link" '{callbackUrl: $url}')")
expect_eq "signed in as a1" "a1 a1@example.com" "$(echo "$done_json" | jq -r '"\(.ok.account.id) \(.ok.account.email)"')"
expect_eq "the account change reached the pages" '"2"' \
  "$("$sim" events main | jq -c 'select(.event == "dictation-state") | .payload.authEpoch' | tail -1)"

token=$(invoke get_valid_access_token '{"serverId":"tamselflow"}' | jq -r '.ok.accessToken // empty')
[ -n "$token" ] || fail "no access token after the sign-in"
expect_eq "the account" "a1" "$(invoke get_desktop_account '{"serverId":"tamselflow"}' | jq -r '.ok.id')"
expect_eq "the device id is a UUID" 36 \
  "$(invoke get_installation_device_id | jq -r '.ok' | tr -d '\n' | wc -c)"
expect_eq "logout" '{"ok":{"remoteRevoked":true,"cleared":true}}' \
  "$(invoke logout_desktop_session '{"serverId":"tamselflow"}')"
expect_eq "no account after the logout" "invalid_token" \
  "$(invoke get_desktop_account '{"serverId":"tamselflow"}' | jq -r '.error.code')"

kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid"
pid=
kill -TERM "$service_pid"
wait "$service_pid"
service_pid=
for request in "GET /desktop/authorize" "POST /api/desktop/token" "GET /api/desktop/account" \
  "POST /api/desktop/logout"; do
  grep -qF "$request" "$work/service.log" || fail "the service never saw $request"
done

# A debug build never quietly talks to the real host when told otherwise.
env -u QUENDLE_SIM_SOCKET QUENDLE_CONNECT_TO="$host:443" timeout 60 "$app" > "$work/bad.log" 2>&1
expect_eq "a malformed QUENDLE_CONNECT_TO exits 101" 101 $?
grep -q "^quendle: QUENDLE_CONNECT_TO is malformed" "$work/bad.log" ||
  fail "the malformed variable was not named: $(cat "$work/bad.log")"

((failures == 0)) && echo "all sign-in checks passed"
exit $((failures > 0))
