#!/usr/bin/env bash
# What goes wrong around a dictation, on the real application against the real
# development service, driven only by quendle-sim and quendle-devserver verbs:
# the microphone lost while recording, the focus moved away before the text
# arrives, the account switched while recording, and the application killed
# with a result not yet acknowledged, and again right after a transcript
# arrived, before its text was inserted. After each row the recordings folder is
# empty, and no token appears in the application's log or the speech
# diagnostics log. Run under `xvfb-run -a dbus-run-session`; every wait is
# bounded.
set -uo pipefail
bin=${1:?usage: dictation_faults.sh BIN_DIR}
source "$(dirname "$0")/dictation_fixture.sh"

tone="$XDG_STATE_HOME/quendle-devserver/tone.wav"
credentials="$XDG_DATA_HOME/com.quendle.desktop/credentials"

# The "dictation-state" payloads of one session, oldest first.
states() {  # session
  "$sim" events main | jq -c --arg s "$1" \
    'select(.event == "dictation-state" and (.payload.sessionId | tostring) == $s) | .payload'
}
# The session's newest state with that phase.
state_in() {  # session phase
  states "$1" | jq -c --arg p "$2" 'select(.phase == $p)' | tail -1
}
reached() {  # session phase
  [ -n "$(state_in "$1" "$2")" ]
}
# The newest "dictation-state" payload of any session.
last_state() {
  "$sim" events main | jq -c 'select(.event == "dictation-state") | .payload' | tail -1
}
# The session's final "native-dictation-result" payload.
final_result() {  # session
  "$sim" events main | jq -c --arg s "$1" 'select(.event == "native-dictation-result"
    and (.payload.sessionId | tostring) == $s and .payload.final) | .payload' | tail -1
}
has_final_result() {  # session
  [ -n "$(final_result "$1")" ]
}
latest_recording() {
  "$sim" events main | jq -r 'select(.event == "dictation-state" and .payload.phase == "recording")
    | .payload.sessionId' | tail -1
}
recording_after() {  # session
  [ "$(latest_recording)" != "$1" ]
}
recordings_empty() {
  [ -z "$(ls -A "$recordings" 2>/dev/null)" ]
}
m4a_recorded() {  # session
  compgen -G "$recordings/session-$1-*.m4a" > /dev/null
}
# The newest "dictation-state" is idle, under an epoch newer than EPOCH.
idle_after() {  # epoch
  last_state | jq -e --argjson old "$1" '.phase == "idle" and (.authEpoch | tonumber) > $old' \
    > /dev/null
}
pending() {
  invoke list_pending_dictation_results "$(jq -nc --arg s "$scope" '{localScopeId: $s}')"
}

# A tap of Fn in a fresh, empty field of APP (FIELD, when given, sets it up)
# while the microphone hears the tone; TEXT, when given, is what the service
# will have heard. Prints the session that started recording.
begin_recording() {  # app text [field]
  local before field=${3:-'{"value":""}'}
  "$sim" set-frontmost "$1" > /dev/null
  "$sim" set-field "$field" > /dev/null
  [ -n "$2" ] && "$dev" say "$2" > /dev/null
  "$sim" mic play "$tone" > /dev/null
  before=$(latest_recording)
  "$sim" key tap fn > /dev/null
  eventually 20 recording_after "$before" || return 1
  latest_recording
}

# The application again, in the same home, as the user starts it after a
# crash; the page pushes the service's address and its gate again, then the
# gate opens for the account.
restart_app() {
  "$app" >> "$log" 2>&1 &
  pid=$!
  wait_for '"native-dictation-result"' listeners main || fail "the restarted page never listened"
  eventually 20 gate_pushed || fail "the restarted page never pushed the readiness gate: $("$sim" gate 2>&1)"
  expect_eq "the gate opens again after the restart" '{"ok":null}' \
    "$(invoke set_native_dictation_gate "$(jq -nc --arg s "$scope" '{localScopeId: $s}')")"
}

expect_eq "batch provider" '{"ok":null}' "$(invoke set_dictation_provider '{"provider":"speechmatics"}')"

# The input device goes away while recording: the recording ends as if Fn had
# been tapped, keeping what it heard; the text still arrives, with the notice
# that the device was lost. Unplugging the only microphone and switching to
# another one both lose the device the recording used.
row_device_lost() {  # how: --none or the new device's name
  local row="microphone lost ($1)" text="heard before the microphone went ($1)" session state
  "$sim" mic device "Built-in Microphone" > /dev/null
  session=$(begin_recording com.example.notes "$text") || { fail "$row: no recording"; return; }
  expect_eq "$row: records from the device" "Built-in Microphone" \
    "$(state_in "$session" recording | jq -r '.deviceName')"
  sleep 1  # the recording hears a second of the tone
  "$sim" mic device "$1" > /dev/null
  eventually 20 reached "$session" result || fail "$row: no result: $(states "$session" | jq -r .phase)"
  expect_eq "$row: stopped, not cancelled" '"device_disconnected"' \
    "$(state_in "$session" transcribing | jq -c '.notice.code')"
  grep -qF "input device of session $session disconnected" "$log" ||
    fail "$row: the loss was not logged"
  grep -qE "recording stopped, file=$recordings/session-$session-[^ ]+ bytes=[1-9]" "$log" ||
    fail "$row: the file kept nothing: $(grep -F "session-$session-" "$log")"
  state=$(state_in "$session" result)
  expect_eq "$row: what was heard is transcribed" "$text" "$(jq -r '.transcript' <<< "$state")"
  expect_eq "$row: delivered" inserted "$(jq -r '.delivery' <<< "$state")"
  expect_eq "$row: the field holds it" "$text" "$(field_value)"
  eventually 20 has_final_result "$session" || fail "$row: no result event"
  acknowledge "$row" "$(final_result "$session")"
  check_clean "$row"
}

# The user moves to another field before the text arrives: it must not land
# there. The result stays pending, not inserted, for the page to offer, and
# the user's clipboard is left alone.
row_focus_moved() {
  local row="focus moved away" text="meant for the notes" session state result listed
  "$sim" set-pasteboard "the user's clipboard" > /dev/null
  session=$(begin_recording com.example.notes "$text") || { fail "$row: no recording"; return; }
  sleep 2  # the recording hears the tone
  "$sim" set-frontmost com.example.mail > /dev/null
  "$sim" set-field '{"value":"a reply"}' > /dev/null
  "$sim" key tap fn > /dev/null
  eventually 20 reached "$session" result || fail "$row: no result: $(states "$session" | jq -r .phase)"
  state=$(state_in "$session" result)
  expect_eq "$row: not delivered" not_inserted "$(jq -r '.delivery' <<< "$state")"
  expect_eq "$row: the focus moved" '{"code":"insertion_failed","params":{"reason":"FOCUS_DRIFT"}}' \
    "$(jq -c '.notice' <<< "$state")"
  expect_eq "$row: the other field is untouched" "a reply" "$(field_value)"
  expect_eq "$row: the clipboard is the user's" "the user's clipboard" \
    "$("$sim" pasteboard | jq -r '[.items[][]] | join(" | ")')"
  eventually 20 has_final_result "$session" || fail "$row: no result event"
  result=$(final_result "$session")
  expect_eq "$row: the result is not inserted" "not_inserted $text" \
    "$(jq -r '"\(.delivery) \(.transcript)"' <<< "$result")"
  listed=$(pending | jq -c --arg id "$(jq -r '.resultId' <<< "$result")" \
    '[.ok[] | select(.resultId == $id) | {delivery, transcript, final}]')
  expect_eq "$row: listed for the page" \
    "$(jq -nc --arg t "$text" '[{delivery: "not_inserted", transcript: $t, final: true}]')" "$listed"
  acknowledge "$row" "$result"
  check_clean "$row"
}

# Another account takes over while recording: the recording is cancelled
# and thrown away, nothing is inserted or kept, and the page sees an idle
# state under the new epoch. The real account then gets the gate back.
row_account_switched() {
  local row="account switched" session epoch
  session=$(begin_recording com.example.notes "") || { fail "$row: no recording"; return; }
  epoch=$(state_in "$session" recording | jq -r '.authEpoch')
  eventually 20 m4a_recorded "$session" || fail "$row: no recording file"
  expect_eq "$row: the gate goes to another account" '{"ok":null}' \
    "$(invoke set_native_dictation_gate '{"localScopeId":"another-account"}')"
  eventually 20 recordings_empty || fail "$row: the recording was kept: $(ls "$recordings")"
  grep -qE "native dictation: canceled, deleted $recordings/session-$session-" "$log" ||
    fail "$row: not cancelled: $(grep -F "session-$session-" "$log")"
  eventually 20 idle_after "$epoch" || fail "$row: not idle under a newer epoch: $(last_state)"
  expect_eq "$row: nothing listed for the other account" '{"ok":[]}' \
    "$(invoke list_pending_dictation_results '{"localScopeId":"another-account"}')"
  expect_eq "$row: nothing inserted" "" "$(field_value)"
  expect_eq "$row: no result" "" "$("$sim" events main | jq -c --arg s "$session" \
    'select(.event == "native-dictation-result" and (.payload.sessionId | tostring) == $s)')"
  expect_eq "$row: the gate comes back" '{"ok":null}' \
    "$(invoke set_native_dictation_gate "$(jq -nc --arg s "$scope" '{localScopeId: $s}')")"
  expect_eq "$row: nothing pending" 0 "$(pending | jq '.ok | length')"
  check_clean "$row"
}

# The application dies with a result the page has not saved yet, and again
# while a second dictation records. The next start removes the unfinished
# recording and offers the result again, to be acknowledged exactly once.
row_killed() {
  local row="killed before the acknowledgement" text="said before the crash" session result \
    second listed ack left
  session=$(begin_recording com.example.notes "$text") || { fail "$row: no recording"; return; }
  sleep 2  # the recording hears the tone
  "$sim" key tap fn > /dev/null
  eventually 20 has_final_result "$session" || fail "$row: no result event"
  result=$(final_result "$session")
  expect_eq "$row: delivered" "inserted $text" "$(jq -r '"\(.delivery) \(.transcript)"' <<< "$result")"
  second=$(begin_recording com.example.notes "") || fail "$row: no second recording"
  eventually 20 m4a_recorded "$second" || fail "$row: no recording file"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  m4a_recorded "$second" || fail "$row: the crash left no recording behind"
  # A write the crash cut short leaves its temporary file, named as the store
  # names them (the target's stem, the writer's pid, nanoseconds): the next
  # start removes it, and nothing of another name.
  left="$credentials/debug.tamselflow.website-v2.tmp-$pid-$(date +%s%N)"
  : > "$left"
  : > "$credentials/notes"

  restart_app
  [ -e "$left" ] && fail "$row: the temporary file of the cut write stayed"
  [ -e "$credentials/notes" ] || fail "$row: a file of another name was removed"
  rm -f "$credentials/notes"
  eventually 20 recordings_empty || fail "$row: the leftover stayed: $(ls "$recordings")"
  listed=$(pending | jq -c '[.ok[] | {resultId, transcript, delivery, final}]')
  expect_eq "$row: the result is offered again" \
    "$(jq -c '[{resultId, transcript, delivery, final}]' <<< "$result")" "$listed"
  acknowledge "$row" "$result"
  ack=$(jq -c '{localScopeId, resultId, generation, revision, producerId}' <<< "$result")
  expect_eq "$row: a second acknowledgement finds nothing" '{"ok":false}' \
    "$(invoke ack_dictation_result "$ack")"
  check_clean "$row"
}

# Watches, without starting a process, for a dictation kept on disk; 20 s at
# most. A process per look would be slower than the insertion it races.
kept_on_disk() {
  local until=$((SECONDS + 20))
  while ((SECONDS < until)); do
    compgen -G "$credentials/*.native-pending.*.enc" > /dev/null && return 0
  done
  return 1
}
insertions_reported() {
  grep -c "insert: stage=delivery" "$log"
}

# The application dies after the transcript arrived, before its insertion
# ended (the field takes the paste only after a minute, so the insertion
# watches for it until its verification window closes): the result was kept
# on disk before the insertion began, and the next start offers it, not
# inserted. The process is stopped the moment the record is on disk; when the
# insertion had ended by then (a slow machine), the dictation is let go and
# tried again.
row_killed_after_transcript() {
  local row="killed after the transcript" text session attempt reported caught= listed
  # The batch provider again (the restart before chose the default): its
  # recordings are the ones a start removes when a crash left them.
  expect_eq "$row: batch provider" '{"ok":null}' \
    "$(invoke set_dictation_provider '{"provider":"speechmatics"}')"
  for attempt in 1 2 3; do
    text="said while it was inserted ($attempt)"
    reported=$(insertions_reported)
    session=$(begin_recording com.example.notes "$text" \
      '{"value":"","reaction":"late","delayMs":60000}') || { fail "$row: no recording"; return; }
    sleep 2  # the recording hears the tone
    "$sim" key tap fn > /dev/null
    kept_on_disk || { fail "$row: the transcript never reached the disk"; return; }
    kill -STOP "$pid"
    if [ "$(insertions_reported)" == "$reported" ]; then
      caught=1
      break
    fi
    kill -CONT "$pid"
    eventually 20 has_final_result "$session" || fail "$row: no result event"
    acknowledge "$row (attempt $attempt, too late)" "$(final_result "$session")"
  done
  [ -n "$caught" ] || { fail "$row: the insertion always ended before the kill"; return; }
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null

  restart_app
  eventually 20 recordings_empty || fail "$row: the leftover stayed: $(ls "$recordings")"
  listed=$(pending | jq -c '[.ok[] | {transcript, delivery, final}]')
  expect_eq "$row: the result is offered after the restart" \
    "$(jq -nc --arg t "$text" '[{transcript: $t, delivery: "not_inserted", final: true}]')" "$listed"
  acknowledge "$row" "$(pending | jq -c '.ok[0]')"
  check_clean "$row"
}

row_device_lost --none
row_device_lost "USB Mic"
row_focus_moved
row_account_switched
row_killed
row_killed_after_transcript

((failures == 0)) && echo "all dictation fault checks passed"
exit $((failures > 0))
