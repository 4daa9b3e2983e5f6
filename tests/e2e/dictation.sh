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

row_batch() {
  local row="batch provider" result
  expect_eq "$row: provider" '{"ok":null}' "$(invoke set_dictation_provider '{"provider":"speechmatics"}')"
  dictate "hello from the batch row"
  wait_for "hello from the batch row" field || fail "$row: no text in the field: $("$sim" field)"
  wait_for '"native-dictation-result"' events main || fail "$row: no result event"
  result=$(last_result)
  expect_eq "$row: the result's transcript" "hello from the batch row" "$(jq -r '.transcript' <<< "$result")"
  expect_eq "$row: delivered into the field" inserted "$(jq -r '.delivery' <<< "$result")"
  acknowledge "$row" "$result"
  check_clean "$row"
}
row_batch

((failures == 0)) && echo "all dictation checks passed"
exit $((failures > 0))
