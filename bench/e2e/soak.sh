#!/usr/bin/env bash
# Soak: dictation after dictation through the development service, the three
# provider kinds in turn, until 1,000 dictations or 20 minutes, whichever
# comes first. Resident memory is summed over the application and every
# process it started (as a system monitor counts: the WebKit processes too);
# after the first 50 dictations it may grow by 2 MiB at most. At the end no
# file is left in the recordings folder and no result pending after the
# acknowledgements.
#
# usage: soak.sh BIN_DIR
# QUENDLE_BENCH_SOAK_DICTATIONS (1000), QUENDLE_BENCH_SOAK_SECONDS (1200),
# QUENDLE_BENCH_SOAK_BASELINE (50: the dictations before the baseline).
set -uo pipefail
bin=${1:?usage: soak.sh BIN_DIR}
source "$(dirname "$0")/common.sh"
most=${QUENDLE_BENCH_SOAK_DICTATIONS:-1000}
seconds=${QUENDLE_BENCH_SOAK_SECONDS:-1200}
baseline_after=${QUENDLE_BENCH_SOAK_BASELINE:-50}
kinds=(speechmatics speechmatics_streaming deepgram_streaming)

# Resident KiB of the application and its processes; once things are quiet.
resident_kib() {
  sleep 1
  for p in $(family "$pid"); do awk '/^VmRSS:/ { print $2 }' "/proc/$p/status" 2>/dev/null; done |
    awk '{ n += $1 } END { print n }'
}

# Resident KiB per process, by name.
resident_by_process() {
  for p in $(family "$pid"); do
    awk '/^Name:/ { n = $2 } /^VmRSS:/ { printf "%s %s KiB, ", n, $2 }' "/proc/$p/status" 2>/dev/null
  done
}

# The simulator keeps each window's events while its socket serves (the
# newest 10,000): part of the application's memory that a user's has not.
event_logs() {
  local label
  for label in main overlay; do
    printf '%s %s events (%s bytes), ' "$label" "$("$sim" events "$label" | wc -l)" \
      "$("$sim" events "$label" | wc -c)"
  done
}

deadline=$((SECONDS + seconds))
baseline=
done_count=0
echo "Soak: at most $most dictations or $seconds s; resident KiB (application and its processes)"
while ((done_count < most && SECONDS < deadline)); do
  kind=${kinds[done_count % 3]}
  set_provider "$kind"
  dictation "soak $done_count $kind"
  done_count=$((done_count + 1))
  if ((done_count == baseline_after)); then
    baseline=$(resident_kib)
    echo "  after $done_count: $baseline KiB (baseline): $(resident_by_process)"
    echo "  the simulator's event logs: $(event_logs)"
  elif ((done_count % 50 == 0)); then
    echo "  after $done_count: $(resident_kib) KiB: $(resident_by_process)"
  fi
done
final=$(resident_kib)
left=$(ls -A "$recordings" 2>/dev/null | wc -l)
pending=$(invoke list_pending_dictation_results "$(jq -nc --arg s "$scope" '{localScopeId: $s}')" |
  jq '.ok | length')
echo "  after $done_count: $final KiB (final), in $((seconds - (deadline - SECONDS))) s: $(resident_by_process)"
echo "  the simulator's event logs: $(event_logs)"
if [ -n "$baseline" ]; then
  awk -v b="$baseline" -v f="$final" 'BEGIN {
    g = (f - b) / 1024
    printf "growth after the baseline %.2f MiB (target <= 2): %s\n", g, g <= 2 ? "met" : "missed" }'
else
  echo "growth: no baseline (fewer than $baseline_after dictations)"
fi
echo "recordings left: $left; results pending: $pending"
((left == 0)) || fail "recordings left: $(ls "$recordings")"
((pending == 0)) || fail "$pending results pending"
exit $((failures > 0))
