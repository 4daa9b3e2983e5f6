#!/usr/bin/env bash
# The real application against the real development service, driven only by
# quendle-sim and quendle-devserver verbs: the sign-in through the browser's
# hand-over, the readiness gate opened for the signed-in account, then each
# row of the table. After each row the recordings folder is empty, and no
# token appears in the application's log or the speech diagnostics log.
# Run under `xvfb-run -a dbus-run-session`; every wait is bounded.
set -uo pipefail
bin=${1:?usage: dictation.sh BIN_DIR}
source "$(dirname "$0")/dictation_fixture.sh"

# Where the page sends dictations: the service's origin and this path.
api=/quendle

# A setting the main page pushes; the command answers {"ok":null}.
setting() {  # row command args
  expect_eq "$1: $2" '{"ok":null}' "$(invoke "$2" "$3")"
}
provider() {  # row provider
  setting "$1" set_dictation_provider "$(jq -nc --arg p "$2" '{provider: $p}')"
}
# The requests to PATH the development service answered so far (one log line each).
requests_to() {  # path
  grep -cF " $1 " "$work/devserver.log"
}
# The final result of TEXT: the field holds OUTPUT, the result carries it with
# the polish STATUS; then the result is acknowledged. SECONDS at most for it.
delivered() {  # row text output status [seconds]
  local result
  if ! result=$(result_of "$2" "${5:-20}"); then
    fail "$1: no final result for \"$2\""
    return
  fi
  expect_eq "$1: the text in the field" "$3" "$(field_value)"
  expect_eq "$1: the result" "inserted $4 $3" \
    "$(jq -r '"\(.delivery) \(.polishStatus) \(.output // .transcript)"' <<< "$result")"
  acknowledge "$1" "$result"
}

# The recording goes to the service at the address the main page pushed at
# load (the service's origin and "/quendle"), not to its root.
row_batch() {
  local row="batch provider" text="hello from the batch row" uploads
  uploads=$(requests_to "$api/v1/audio/speechmatics/transcriptions")
  provider "$row" speechmatics
  dictate "$text"
  delivered "$row" "$text" "$text" not_requested
  expect_eq "$row: one upload at the pushed address" $((uploads + 1)) \
    "$(requests_to "$api/v1/audio/speechmatics/transcriptions")"
  check_clean "$row"
}

# Both realtime vendors: the transcript arrives over one connection to the
# vendor (its SOCKET path); no batch upload (BATCH path) is made.
row_realtime() {  # provider socket batch
  local row="$1" text="hello from the $1 row" connections uploads
  connections=$(requests_to "$2")
  uploads=$(requests_to "$3")
  provider "$row" "$1"
  dictate "$text"
  delivered "$row" "$text" "$text" not_requested
  expect_eq "$row: one connection to the vendor" $((connections + 1)) "$(requests_to "$2")"
  expect_eq "$row: no batch upload" "$uploads" "$(requests_to "$3")"
  check_clean "$row"
}

# A realtime vendor that goes silent once the connection started: after the
# realtime wait the recording is uploaded in one piece and the text still lands.
row_realtime_stalled() {
  local row="stalled realtime vendor" text="hello from the stalled row" connections uploads
  local socket=/v2 batch=$api/v1/audio/speechmatics/transcriptions
  connections=$(requests_to "$socket")
  uploads=$(requests_to "$batch")
  provider "$row" speechmatics_streaming
  "$dev" stall speechmatics > /dev/null
  dictate "$text"
  delivered "$row" "$text" "$text" not_requested 40
  expect_eq "$row: one connection to the vendor" $((connections + 1)) "$(requests_to "$socket")"
  expect_eq "$row: one batch upload" $((uploads + 1)) "$(requests_to "$batch")"
  check_clean "$row"
}

# Assistant (Fn+Space) and translation (Fn+Left Shift, into TARGET): the
# service's answer is the output, and nothing is inserted.
row_follow_up() {  # mode chord answer-prefix [target]
  local row=$1 text="what does the $1 row say" result
  provider "$row" speechmatics
  [ -n "${4:-}" ] && setting "$row" set_translation_target_language "{\"language\":\"$4\"}"
  dictate "$text" "$2"
  if result=$(result_of "$text"); then
    expect_eq "$row: the mode" "$1" "$(jq -r '.mode' <<< "$result")"
    expect_eq "$row: the service's answer" "$3$text" "$(jq -r '.output' <<< "$result")"
    expect_eq "$row: not for insertion" not_applicable "$(jq -r '.delivery' <<< "$result")"
    expect_eq "$row: nothing inserted" "" "$(field_value)"
    acknowledge "$row" "$result"
  else
    fail "$row: no final result"
  fi
  # Back to the default target.
  [ -n "${4:-}" ] && setting "$row" set_translation_target_language '{"language":"en"}'
  check_clean "$row"
}

# Smart polish on: the polished text is inserted. Polish is off again after it.
row_polish() {
  local row="smart polish" text="hello from the polish row"
  provider "$row" speechmatics
  setting "$row" set_smart_polish '{"enabled":true,"style":"standard"}'
  dictate "$text"
  delivered "$row" "$text" "$text (polished)" succeeded
  setting "$row" set_smart_polish '{"enabled":false,"style":"standard"}'
  check_clean "$row"
}

# Smart polish on and the polish request failing: the original text is inserted.
row_polish_failing() {
  local row="smart polish failing" text="hello from the failing polish row"
  provider "$row" speechmatics
  setting "$row" set_smart_polish '{"enabled":true,"style":"standard"}'
  "$dev" fail "$api/v1/text/polish" 500 > /dev/null
  dictate "$text"
  delivered "$row" "$text" "$text" fallback
  setting "$row" set_smart_polish '{"enabled":false,"style":"standard"}'
  check_clean "$row"
}

row_batch
row_realtime speechmatics_streaming /v2 "$api/v1/audio/speechmatics/transcriptions"
row_realtime deepgram_streaming /v1/listen "$api/v1/audio/deepgram/transcripitons"
row_follow_up assistant space "Answer: "
row_follow_up translation left-shift "[zh] " zh
row_polish
row_polish_failing
row_realtime_stalled

((failures == 0)) && echo "all dictation checks passed"
exit $((failures > 0))
