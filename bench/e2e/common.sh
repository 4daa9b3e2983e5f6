# What the end-to-end benchmarks share; sourced with `bin` naming the build's
# bin folder. The dictation fixture of the end-to-end tests sets up the real
# application signed in against the real development service; here come the
# benchmarks' dictations, quiet (a benchmark prints figures, not checks), and
# the figures' arithmetic.
source "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/dictation_fixture.sh"
((failures == 0)) || exit 1
tone="$XDG_STATE_HOME/quendle-devserver/tone.wav"

set_provider() {  # kind
  [ "$(invoke set_dictation_provider "$(jq -nc --arg p "$1" '{provider: $p}')")" == '{"ok":null}' ] ||
    fail "the provider $1 was refused"
}

# Starts a dictation of TEXT and lets the tone play; the caller stops it.
start_dictation() {  # text
  "$sim" set-frontmost com.example.notes > /dev/null
  "$sim" set-field '{"value":""}' > /dev/null
  "$dev" say "$1" > /dev/null
  "$sim" mic play "$tone" > /dev/null
  "$sim" key tap fn > /dev/null
  sleep "${QUENDLE_BENCH_RECORD_SECONDS:-2}"
}

# Stops the dictation with the timed Fn tap; prints e2e_fn_up's line.
stop_dictation_timed() {
  "$bin/e2e_fn_up" "$log"
}

# Acknowledges every pending result as the page does, once the one for TEXT
# is in the field and final; a miss is counted as a failure.
settle_dictation() {  # text
  local pending
  wait_for "$1" field || fail "no \"$1\" in the field: $("$sim" field)"
  for _ in $(seq 200); do
    pending=$(invoke list_pending_dictation_results "$(jq -nc --arg s "$scope" '{localScopeId: $s}')")
    jq -e --arg t "$1" '.ok | any(.transcript == $t and .final == true)' <<< "$pending" > /dev/null && break
    sleep 0.05
  done
  jq -c '.ok[] | {localScopeId, resultId, generation, revision, producerId}' <<< "$pending" |
    while read -r ack; do invoke ack_dictation_result "$ack" > /dev/null; done
  pending_left=$(invoke list_pending_dictation_results \
    "$(jq -nc --arg s "$scope" '{localScopeId: $s}')" | jq '.ok | length')
  [ "$pending_left" == 0 ] || fail "\"$1\": $pending_left results pending after the acknowledgements"
}

# One untimed dictation.
dictation() {  # text
  start_dictation "$1"
  "$sim" key tap fn > /dev/null
  settle_dictation "$1"
}

# p50 and p95 (the values at n/2 and 95n/100 of the sorted list) of numbers
# read one a line.
percentiles() {
  sort -g | awk '{ v[n++] = $1 } END { if (n) printf "%.2f %.2f\n", v[int(n / 2)], v[int(n * 95 / 100)] }'
}

# The application and every process it started, as a system monitor counts them.
family() {  # pid
  local all=" $1 " grew=1
  while ((grew)); do
    grew=0
    while read -r p pp; do
      if [[ $all == *" $pp "* && $all != *" $p "* ]]; then all+="$p "; grew=1; fi
    done < <(ps -e -o pid=,ppid=)
  done
  echo $all
}
