#!/usr/bin/env bash
# Fn up to text in the field, on the real application with the development
# service answering at once: per provider kind, the span from the answer of
# the Fn tap that stops the dictation to the arrival, in the application's
# log, of its "textInsertionFinished" timing line (the line carries only
# times relative to the stop, so e2e_fn_up timestamps it as it arrives).
# Own time = span minus the floor: the same network round trips made by a
# bare client (e2e_round_trips) against the same service in the same run,
# minus one read cycle for the realtime kinds. Target: own time at p95 <= 30 ms.
#
# usage: fn_up_latency.sh BIN_DIR   (a build that honours the service's
#        QUENDLE_CONNECT_TO, i.e. a debug build; under a display and a bus)
# QUENDLE_BENCH_DICTATIONS (50) per kind, QUENDLE_BENCH_KINDS (all three).
set -uo pipefail
bin=${1:?usage: fn_up_latency.sh BIN_DIR}
source "$(dirname "$0")/common.sh"

count=${QUENDLE_BENCH_DICTATIONS:-50}
kinds=${QUENDLE_BENCH_KINDS:-speechmatics speechmatics_streaming deepgram_streaming}
token=$(invoke get_valid_access_token '{"serverId":"tamselflow"}' | jq -r '.ok.accessToken')

read_cycle() {  # kind
  case $1 in
    speechmatics_streaming) echo 40 ;;
    deepgram_streaming) echo 80 ;;
    *) echo 0 ;;
  esac
}

echo "Fn up to text in the field, $count dictations per kind (ms)"
for kind in $kinds; do
  set_provider "$kind"
  dictation "warm up $kind"
  spans="$work/spans-$kind" lines="$work/lines-$kind"
  : > "$spans"
  : > "$lines"
  for i in $(seq "$count"); do
    text="dictation $i of $kind"
    start_dictation "$text"
    line=$(stop_dictation_timed)
    span=$(jq -r '.spanMs // empty' <<< "$line")
    if [ -z "$span" ]; then
      fail "$kind $i: $line"
    else
      echo "$span" >> "$spans"
      echo "$line" >> "$lines"
      stages=$(jq -r '[.stages[][0]] | join(",")' <<< "$line")
      [[ $stages == *fallback* ]] && fail "$kind $i fell back to batch: $stages"
    fi
    settle_dictation "$text"
  done
  floor="$work/floor-$kind"
  QUENDLE_BENCH_TOKEN=$token "$bin/e2e_round_trips" "$kind" "$count" "$tone" > "$floor" ||
    fail "$kind: the floor's round trips failed"
  read -r s50 s95 < <(percentiles < "$spans")
  read -r f50 f95 < <(percentiles < "$floor")
  cycle=$(read_cycle "$kind")
  awk -v k="$kind" -v n="$(wc -l < "$spans")" -v s50="$s50" -v s95="$s95" -v f50="$f50" \
    -v f95="$f95" -v c="$cycle" 'BEGIN {
      o50 = s50 - f50 - c; o95 = s95 - f95 - c
      printf "%-23s span p50 %7.2f p95 %7.2f (n %d); floor p50 %6.2f p95 %6.2f; read cycle %d\n",
        k, s50, s95, n, f50, f95, c
      printf "%-23s own p50 %7.2f p95 %7.2f; span/floor at p95 %.2f; own p95 <= 30 ms: %s\n",
        "", o50, o95, (f95 > 0 ? s95 / f95 : 0), (o95 <= 30 ? "met" : "missed") }'
  read -r t50 t95 < <(jq -r '.stages[-1][1]' "$lines" | percentiles)
  echo "$(printf '%-23s' '') the application's own count from the stop it handled to the insertion: p50 $t50 p95 $t95"
  # Where the span goes: each stage's median time since the stop was handled.
  echo "$(printf '%-23s' '') stages, median ms since the stop: $(jq -rs '[.[].stages[]] |
    group_by(.[0]) | map([.[0][0], (map(.[1]) | sort | .[length / 2 | floor])]) | sort_by(.[1]) |
    map("\(.[0]) \(.[1])") | join(", ")' "$lines")"
done
check_clean "after the benchmark"
exit $((failures > 0))
