#!/usr/bin/env bash
# The development service as a process: its verbs and their usage errors, its
# folder (modes, a lasting certificate authority, the sample recording), the
# env it prints reaching every host over verified TLS, the sign-in page and
# token endpoint, the transcripts it is told to say, the answers it makes
# from the text it is given, faults set and cleared, the dictation paths at
# the address the pages push, the release answer, the analytics it stores, bad
# input and clients that hang up that must not bring it down, and a log that
# names no secret.
# Every wait is bounded.
set -uo pipefail
bin=${1:?usage: devserver.sh BIN_DIR}
dev="$bin/quendle-devserver"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_STATE_HOME="$work/state"
mkdir -p "$HOME"
folder="$XDG_STATE_HOME/quendle-devserver"
log="$work/devserver.log"
pid=

source "$(dirname "$0")/checks.sh"
finish() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  wait 2>/dev/null
  if ((failures)); then
    echo "--- devserver output"
    cat "$log"
  fi
  rm -rf "$work"
}
trap finish EXIT

start() {
  "$dev" >> "$log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do "$dev" env > /dev/null 2>&1 && return 0; sleep 0.1; done
  fail "the devserver did not start"
  exit 1
}
stop() {
  kill -TERM "$pid"
  wait "$pid"
  expect_eq "the devserver leaves with 0 on TERM" 0 $?
  pid=
}

# Bad usage: exit 2 and one JSON error line, with or without a running service.
usage_rows=(
  "unknown verb|frobnicate"
  "fail: path the service does not answer|fail /v1/nothing 500"
  "fail: path with a query|fail /v1/text/polish?x=1 500"
  "fail: success is no failure|fail /v1/text/polish 200"
  "fail: status out of range|fail /v1/text/polish 600"
  "fail: status not a number|fail /v1/text/polish five"
  "fail: status that wraps around|fail /v1/text/polish 4294967696"
  "fail: missing status|fail /v1/text/polish"
  "stall: unknown vendor|stall whisper"
  "stall: no vendor|stall"
  "say: no text|say"
  "say: unquoted words|say two words"
  "env: an argument|env now"
  "approve: an argument|approve now"
  "release: no version|release"
  "release: not a semantic version|release 1.2"
  "release: a version with a v|release v0.2.0"
  "release: a minimum that is no macOS version|release 0.2.0 thirteen"
  "release: an unknown option|release --beta"
  "release: too many words|release 0.2.0 13.0 now"
  "release: an option with a version|release --clear 0.2.0"
  "--help with a verb|--help say"
)
check_usage() {
  for row in "${usage_rows[@]}"; do
    name=${row%%|*}
    read -ra args <<< "${row#*|}"
    check_usage_of "$1 $name" "${args[@]}"
  done
  # Words the table cannot hold: an empty or blank text, a bad word far too long to quote whole.
  check_usage_of "$1 say: an empty text" say ""
  check_usage_of "$1 say: a blank text" say " "
  long_path=/$(head -c 5000 /dev/zero | tr '\0' x)
  check_usage_of "$1 fail: a path of 5000 characters" fail "$long_path" 500
  message=$("$dev" fail "$long_path" 500 2>/dev/null | jq -r '.error.message')
  ((${#message} <= 300)) || fail "$1 the error quotes ${#message} characters of a bad word"
}
check_usage_of() {  # name words...
  local name=$1 out status
  shift
  out=$("$dev" "$@" 2>/dev/null)
  status=$?
  expect_eq "$name: exit 2" 2 "$status"
  expect_eq "$name: a usage error line" usage "$(echo "$out" | jq -r '.error.code')"
}
for help in --help -h; do
  out=$("$dev" "$help" 2> /dev/null)
  expect_eq "$help exits 0" 0 $?
  case "$out" in
    "usage: quendle-devserver"*release*) echo "ok: $help prints the usage" ;;
    *) fail "$help printed: $out" ;;
  esac
done
check_usage "(stopped)"
"$dev" say hello > "$work/out" 2>/dev/null
expect_eq "a verb without a service exits 3" 3 $?
expect_eq "and says so in one line" unreachable "$(jq -r '.error.code' "$work/out")"

start
check_usage "(running)"
expect_eq "the folder is private" 700 "$(stat -c %a "$folder")"
expect_eq "the CA key is private" 600 "$(stat -c %a "$folder/ca-key.pem")"
expect_eq "the control socket is private" 600 "$(stat -c %a "$folder/control.sock")"
expect_eq "the sample recording is 1.5 s of 16 kHz 16-bit mono" 48044 "$(stat -c %s "$folder/tone.wav")"
expect_eq "the sample recording is a WAV file" RIFFWAVE \
  "$(head -c 4 "$folder/tone.wav")$(tail -c +9 "$folder/tone.wav" | head -c 4)"
"$dev" > "$work/second.log" 2>&1
expect_eq "a second service refuses to start" 1 $?
out=$(env -u QUENDLE_SIM_SOCKET "$dev" approve)
expect_eq "approve without the application's socket is refused" "1 refused" "$? $(echo "$out" | jq -r '.error.code')"

# curl's --connect-to takes the same HOST:PORT:ADDRESS:PORT entries as the application.
load_env() {
  env_json=$("$dev" env)
  connect_to=$(echo "$env_json" | jq -r '.QUENDLE_CONNECT_TO')
  ca_file=$(echo "$env_json" | jq -r '.QUENDLE_EXTRA_CA_FILE')
  curl_args=(-s --cacert "$ca_file")
  IFS=, read -ra entries <<< "$connect_to"
  for entry in "${entries[@]}"; do curl_args+=(--connect-to "$entry"); done
}
load_env
expect_eq "env names the kept CA" "$folder/ca.pem" "$ca_file"
for host in api.quendle.com quendle.com download.quendle.com eu2.rt.speechmatics.com \
  global.rt.speechmatics.com api.deepgram.com us.i.posthog.com eu.i.posthog.com; do
  echo ",$connect_to," | grep -qE ",$host:443:127\.0\.0\.1:[0-9]+," || fail "env maps no $host: $connect_to"
done
port_of() { echo ",$connect_to," | grep -oE ",$1:443:127\.0\.0\.1:[0-9]+," | grep -oE '[0-9]+,$' | tr -d ,; }

# Each host presents a certificate of the kept CA for its own name.
for url in https://api.quendle.com/api/desktop/account https://quendle.com/api/desktop/releases/latest \
  https://download.quendle.com/ https://eu2.rt.speechmatics.com/v2 https://global.rt.speechmatics.com/v2 \
  https://api.deepgram.com/v1/listen https://us.i.posthog.com/ https://eu.i.posthog.com/; do
  curl "${curl_args[@]}" -o /dev/null "$url" || fail "no verified TLS to $url"
done
expect_eq "the release endpoint" 0.1.13 \
  "$(curl "${curl_args[@]}" https://quendle.com/api/desktop/releases/latest | jq -r '.data.version')"

# The sign-in page and the code grant, as the application's browser and client would use them.
verifier=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=\n')
challenge=$(printf '%s' "$verifier" | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d '=\n')
page="https://api.quendle.com/desktop/authorize?codeChallenge=$challenge&codeChallengeMethod=S256&state=st1&platform=macos&appVersion=0.1.13&authMethod=google&analyticsAttribution=1"
sign_in() {  # verifier → the token reply
  local callback code
  callback=$(curl "${curl_args[@]}" -o /dev/null -w '%{redirect_url}' "$page")
  code=$(echo "$callback" | sed -n 's/.*[?&]code=\([^&]*\).*/\1/p')
  curl "${curl_args[@]}" -H 'Content-Type: application/json' \
    -H "x-tamsel-flow-device-id: 3f1e0a52-8c4b-4d7e-9a61-2b5c7d8e9f10" \
    --data "$(jq -nc --arg code "$code" --arg v "$1" '{grantType:"authorization_code",code:$code,codeVerifier:$v,redirectUri:"quendle://auth/callback",clientInstallHint:("ab"*32)}')" \
    https://api.quendle.com/api/desktop/token
}
case "$(curl "${curl_args[@]}" -o /dev/null -w '%{redirect_url}' "$page")" in
  "quendle://auth/callback?code="*"&state=st1"*) echo "ok: the sign-in page sends the browser back" ;;
  *) fail "the sign-in page did not send the browser back" ;;
esac
page_rows=(
  "no challenge|codeChallengeMethod=S256&state=st1&platform=macos&appVersion=0.1.13&authMethod=google"
  "a challenge that is no S256 digest|codeChallenge=abc&codeChallengeMethod=S256&state=st1&platform=macos&appVersion=0.1.13&authMethod=google"
  "no state|codeChallenge=$challenge&codeChallengeMethod=S256&platform=macos&appVersion=0.1.13&authMethod=google"
  "another client|codeChallenge=$challenge&codeChallengeMethod=S256&state=st1&platform=windows&appVersion=0.1.13&authMethod=google"
  "an unknown sign-in method|codeChallenge=$challenge&codeChallengeMethod=S256&state=st1&platform=macos&appVersion=0.1.13&authMethod=fax"
)
for row in "${page_rows[@]}"; do
  expect_eq "sign-in page refuses ${row%%|*}" 400 \
    "$(curl "${curl_args[@]}" -o /dev/null -w '%{http_code}' "https://api.quendle.com/desktop/authorize?${row#*|}")"
done
expect_eq "a wrong code verifier" invalid_grant "$(sign_in "${verifier}x" | jq -r '.error.code')"
tokens=$(sign_in "$verifier")
token=$(echo "$tokens" | jq -r '.data.accessToken')
refresh=$(echo "$tokens" | jq -r '.data.refreshToken')
expect_eq "the development account" dev "$(echo "$tokens" | jq -r '.data.account.id')"
expect_eq "an unknown refresh token" "401 invalid_token" "$(curl "${curl_args[@]}" -o "$work/body" \
  -w '%{http_code}' -H 'Content-Type: application/json' \
  --data '{"grantType":"refresh_token","refreshToken":"rt_expired"}' \
  https://api.quendle.com/api/desktop/token) $(jq -r '.error.code' "$work/body")"
expect_eq "a malformed token request" invalid_request "$(curl "${curl_args[@]}" --data 'not json' \
  https://api.quendle.com/api/desktop/token | jq -r '.error.code')"
auth=(-H "Authorization: Bearer $token" -H 'Content-Type: application/json')

# Transcripts come from say, one recording each; a retry keeps its text.
upload() {  # path idempotency-key → the transcript
  curl "${curl_args[@]}" -H "Authorization: Bearer $token" -H "Idempotency-Key: $2" \
    -F "file=@$folder/tone.wav;type=audio/wav" "https://api.quendle.com$1" | jq -r '.data.original_text'
}
expect_eq "say queues" '{"queued":1}' "$("$dev" say "the first recording")"
"$dev" say "the second recording" > /dev/null
expect_eq "the first upload says the first text" "the first recording" "$(upload /v1/audio/whisper/transcriptions k1)"
expect_eq "a retry of it says it again" "the first recording" "$(upload /v1/audio/whisper/transcriptions k1)"
expect_eq "the next upload says the next text" "the second recording" "$(upload /v1/audio/speechmatics/transcriptions k2)"
expect_eq "with nothing queued the transcript is empty" "" "$(upload /v1/audio/deepgram/transcripitons k3)"
"$dev" say "at the pushed address" > /dev/null
expect_eq "uploads answer under /quendle too" "at the pushed address" \
  "$(upload /quendle/v1/audio/whisper/transcriptions k4)"
"$dev" say "dropped by clear" > /dev/null
"$dev" clear > /dev/null
expect_eq "clear empties the say queue" "" "$(upload /v1/audio/whisper/transcriptions k5)"
# A hundred texts through the control socket from one process (each start of
# the command line costs a fraction of a second).
perl -MIO::Socket::UNIX -e '
  for (1 .. 100) {
    my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or die "no control socket: $!\n";
    print $s "{\"verb\":\"say\",\"text\":\"filler\"}\n";
    my $answer = <$s>;
    $answer =~ /"queued":$_\b/ or die "say $_ answered $answer";
  }' "$folder/control.sock" || fail "the say queue did not take 100 texts"
out=$("$dev" say "one too many")
expect_eq "the say queue holds 100 texts at most" "1 refused" "$? $(echo "$out" | jq -r '.error.code')"
"$dev" clear > /dev/null

# The answers are made from the text given.
answer_rows=(
  "polish|/v1/text/polish|{\"style\":\"auto\",\"text\":\"hi there\",\"transcription_id\":\"t1\"}|.data.text|hi there (polished)"
  "assistant|/v1/assistant/answer|{\"question\":\"what time is it\",\"transcription_id\":\"t1\"}|.data.answer|Answer: what time is it"
  "translation|/v1/assistant/translate|{\"target_language\":\"fr\",\"text\":\"good day\",\"transcription_id\":\"t1\"}|.data.translation|[fr] good day"
)
for row in "${answer_rows[@]}"; do
  IFS='|' read -r name path body filter expected <<< "$row"
  expect_eq "$name" "$expected" "$(curl "${curl_args[@]}" "${auth[@]}" --data "$body" "https://api.quendle.com$path" | jq -r "$filter")"
  expect_eq "$name at the pushed address" "$expected" \
    "$(curl "${curl_args[@]}" "${auth[@]}" --data "$body" "https://api.quendle.com/quendle$path" | jq -r "$filter")"
  expect_eq "$name without a token" 401 "$(curl "${curl_args[@]}" -o /dev/null -w '%{http_code}' \
    -H 'Content-Type: application/json' --data "$body" "https://api.quendle.com$path")"
  expect_eq "$name with a malformed body" 400 "$(curl "${curl_args[@]}" "${auth[@]}" -o /dev/null \
    -w '%{http_code}' --data '{}' "https://api.quendle.com$path")"
done

# Faults: the next request only, until cleared.
polish() { curl "${curl_args[@]}" "${auth[@]}" -o "$work/body" -w '%{http_code}' \
  --data '{"style":"auto","text":"x","transcription_id":"t"}' https://api.quendle.com/v1/text/polish; }
expect_eq "fail answers one JSON line" '{"failing":{"path":"/v1/text/polish","status":500}}' \
  "$("$dev" fail /v1/text/polish 500)"
expect_eq "the failed request" 500 "$(polish)"
expect_eq "with the service's error body" internal_error "$(jq -r '.error.code' "$work/body")"
expect_eq "the request after it" 200 "$(polish)"
"$dev" fail /v1/text/polish 503 > /dev/null
expect_eq "clear answers one JSON line" '{"cleared":true}' "$("$dev" clear)"
expect_eq "a cleared fault" 200 "$(polish)"
expect_eq "stall answers one JSON line" '{"stalling":"deepgram"}' "$("$dev" stall deepgram)"
"$dev" clear > /dev/null
pushed_polish() { curl "${curl_args[@]}" "${auth[@]}" -o /dev/null -w '%{http_code}' \
  --data '{"style":"auto","text":"x","transcription_id":"t"}' https://api.quendle.com/quendle/v1/text/polish; }
"$dev" fail /quendle/v1/text/polish 502 > /dev/null
expect_eq "a fault at the pushed address leaves the root alone" 200 "$(polish)"
expect_eq "and fails the pushed address" 502 "$(pushed_polish)"
expect_eq "once" 200 "$(pushed_polish)"
expect_eq "only dictation paths answer under /quendle" 404 "$(curl "${curl_args[@]}" -o /dev/null \
  -w '%{http_code}' https://api.quendle.com/quendle/api/desktop/account)"

# The release answer, set and cleared.
release() { curl "${curl_args[@]}" https://quendle.com/api/desktop/releases/latest | jq -c '.data'; }
expect_eq "release answers one JSON line" \
  '{"release":{"enabled":true,"version":"0.2.0","macosUrl":"https://download.quendle.com/releases/Quendle-0.2.0.dmg","minimumOs":"14.1"}}' \
  "$("$dev" release 0.2.0 14.1)"
expect_eq "the endpoint answers it" \
  '{"enabled":true,"version":"0.2.0","macosUrl":"https://download.quendle.com/releases/Quendle-0.2.0.dmg","minimumOs":"14.1"}' \
  "$(release)"
"$dev" release 0.3.0-beta.1 > /dev/null
expect_eq "without a minimum, 13.0" '"0.3.0-beta.1 13.0"' "$(release | jq '.version + " " + .minimumOs')"
"$dev" release --disabled > /dev/null
expect_eq "a disabled release" false "$(release | jq '.enabled')"
"$dev" release --clear > /dev/null
expect_eq "cleared: today's release" \
  '{"enabled":true,"version":"0.1.13","macosUrl":"https://download.quendle.com/releases/Quendle-0.1.13.dmg","minimumOs":"13.0"}' \
  "$(release)"

# A control client that hangs up before reading its answer costs only that answer.
for _ in $(seq 20); do
  perl -MIO::Socket::UNIX -e '
    my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or die "no control socket: $!\n";
    print $s "{\"verb\":\"analytics\"}\n";
    close $s;' "$folder/control.sock"
done
kill -0 "$pid" 2>/dev/null || fail "a client that hung up ended the devserver"
expect_eq "the service answers after clients hung up" '{"cleared":true}' "$("$dev" clear)"

# The analytics endpoint stores what it receives.
batch='{"api_key":"phc_dev","batch":[{"event":"app_opened","properties":{}}]}'
curl "${curl_args[@]}" -o /dev/null -H 'Content-Type: application/json' --data "$batch" https://eu.i.posthog.com/batch/
expect_eq "analytics prints what arrived" '{"batches":[{"host":"eu.i.posthog.com","apiKey":"phc_dev","batch":[{"event":"app_opened","properties":{}}]}]}' \
  "$("$dev" analytics)"

# Bad input never brings the service down.
service_port=$(port_of api.quendle.com)
exec 3<> "/dev/tcp/127.0.0.1/$service_port" && printf 'not TLS at all\r\n\r\n' >&3 && exec 3>&-
printf 'BROKEN / REQUEST\r\n\r\n' | timeout 10 openssl s_client -quiet -connect "127.0.0.1:$service_port" \
  -servername api.quendle.com > /dev/null 2>&1
head -c $((64 * 1024 * 1024 + 1)) /dev/zero | curl "${curl_args[@]}" -o /dev/null "${auth[@]}" \
  --data-binary @- https://api.quendle.com/v1/text/polish
"$bin/quendle-sim" --socket "$folder/control.sock" field > /dev/null 2>&1
expect_eq "the service still answers after bad input" 200 "$(polish)"
kill -0 "$pid" 2>/dev/null || fail "the devserver died"

# One line per request, and never a secret or a transcript in them.
grep -qE '^POST /v1/text/polish 500 [0-9]+ms$' "$log" || fail "no log line for the failed polish"
grep -qE '^GET /desktop/authorize 302 [0-9]+ms$' "$log" || fail "no log line for the sign-in page"
for secret in "$token" "$refresh" "$verifier" "$challenge" "the first recording" "hi there"; do
  grep -qF -- "$secret" "$log" && fail "the log holds a secret or a text: $secret"
done

# A restart keeps the certificate authority the application trusts.
cp "$folder/ca.pem" "$work/ca-before.pem"
stop
start
cmp -s "$folder/ca.pem" "$work/ca-before.pem" || fail "the certificate authority changed on restart"
load_env
curl "${curl_args[@]}" -o /dev/null "https://quendle.com/api/desktop/releases/latest" ||
  fail "a restarted service is not trusted"
stop

((failures == 0)) && echo "all devserver checks passed"
exit $((failures > 0))
