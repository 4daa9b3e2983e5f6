#!/usr/bin/env bash
# Idle: the CPU the signed-in application spends doing nothing, with the main
# window and the board open, the key monitors running and the Speechmatics
# sessions prepared ahead (the realtime provider), against a floor in the same
# run: e2e_idle_floor, whose threads sleep 4, 8 and 16 ms in loops and tick
# every second. CPU is each thread's run time (/proc/PID/task/TID/schedstat),
# wake-ups its voluntary context switches; the WebKit processes the
# application started are reported apart. Target: the application's CPU at
# most 1.5 times the floor's.
#
# usage: idle.sh BIN_DIR   (QUENDLE_BENCH_IDLE_SECONDS, 60 by default)
set -uo pipefail
bin=${1:?usage: idle.sh BIN_DIR}
source "$(dirname "$0")/common.sh"
seconds=${QUENDLE_BENCH_IDLE_SECONDS:-60}

set_provider speechmatics_streaming
for label in main overlay; do
  echo "window $label: $("$sim" window "$label")"
done
floor_pid=
trap '[ -n "$floor_pid" ] && kill "$floor_pid"; finish' EXIT
"$bin/e2e_idle_floor" &
floor_pid=$!
sleep "${QUENDLE_BENCH_IDLE_SETTLE_SECONDS:-5}"  # start-up and the sign-in's work die down

# One line per thread: process, pid, tid, comm, run time in ns, context switches.
threads() {  # process pid...
  local name=$1 p t
  shift
  for p in "$@"; do
    for t in /proc/"$p"/task/*; do
      [ -r "$t/schedstat" ] || continue
      printf '%s %s %s %s %s %s\n' "$name" "$p" "${t##*/}" "$(tr ' ' _ < "$t/comm")" \
        "$(cut -d' ' -f1 "$t/schedstat")" \
        "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")"
    done
  done
}
snapshot() {
  threads application "$pid"
  threads web $(family "$pid" | tr ' ' '\n' | grep -vx "$pid")
  threads floor "$floor_pid"
}
before=$(snapshot)
sleep "$seconds"
after=$(snapshot)

echo "Idle for $seconds s: CPU per thread (ms), wake-ups per second"
# Per thread: process, tid, comm, CPU ms, wake-ups per second; busiest first.
per_thread=$(awk -v s="$seconds" '
  NR == FNR { ns[$3] = $5; sw[$3] = $6; next }
  ($3 in ns) { printf "%s %s %s %.1f %.1f\n", $1, $3, $4, ($5 - ns[$3]) / 1e6, ($6 - sw[$3]) / s }
  ' <(echo "$before") <(echo "$after") | sort -k4,4gr)
awk '{ printf "  %-11s %7s %-18s %8.1f ms %8.1f /s\n", $1, $2, $3, $4, $5 }' <<< "$per_thread"
awk '{ total[$1] += $4 } END {
    printf "application %.1f ms, web processes %.1f ms, floor %.1f ms\n",
      total["application"], total["web"], total["floor"]
    r = total["floor"] > 0 ? total["application"] / total["floor"] : 0
    printf "application/floor %.2f (target <= 1.5): %s\n", r, r <= 1.5 ? "met" : "missed"
  }' <<< "$per_thread"
exit $((failures > 0))
