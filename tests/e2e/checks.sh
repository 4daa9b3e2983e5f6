# The checks the end-to-end scripts share; sourced after `sim` names quendle-sim.
# A failed check is counted, never fatal: the script goes on and reports all.
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # name expected actual
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1: expected $2, got $3"; fi
}
# Runs COMMAND every tenth of a second until it succeeds; SECONDS at most.
# What the runs print is its output.
eventually() {  # seconds command...
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# Whether `quendle-sim ARGS` prints PATTERN.
sim_shows() {  # pattern args...
  local pattern=$1
  shift
  "$sim" "$@" 2>/dev/null | grep -qF -- "$pattern"
}
# Polls `quendle-sim ARGS` until its output contains PATTERN; 20 s at most.
wait_for() {
  eventually 20 sim_shows "$@"
}
