#!/usr/bin/env bash
# scripts/run.sh as `make run` starts it, in a private home: Ctrl+C (SIGINT to
# its process group), SIGTERM to the group and Quendle quitting each leave no
# process it started (the private session bus and the services the bus started
# included, which leave that group) and no run folder; a second one while one
# runs is refused before it starts anything; a QUENDLE_SIM_SOCKET the caller
# set is the socket Quendle opens, and one in a folder others may enter is
# refused. Run under `xvfb-run -a`; every wait is bounded.
set -uo pipefail
source_dir=${1:?usage: make_run.sh SOURCE_DIR BIN_DIR}
bin=${2:?usage: make_run.sh SOURCE_DIR BIN_DIR}
sim="$bin/quendle-sim"
run_sh="$source_dir/scripts/run.sh"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS QUENDLE_SIM_SOCKET
# Every process a run starts carries this mark (the bus hands its own
# environment to the services it starts); this script's own processes do not.
mark="QUENDLE_RUN_TEST_MARK=$work"
run_pid=

source "$source_dir/tests/e2e/checks.sh"
# Live processes that carry the mark: "pid name" each.
marked() {
  local f p
  for f in $(grep -lzxF "$mark" /proc/[0-9]*/environ 2>/dev/null); do
    p=${f#/proc/}
    p=${p%/environ}
    echo "$p $(cat "/proc/$p/comm" 2>/dev/null)"
  done
}
# Whether a marked process of that name runs (reading every line: a reader
# that stops early would fail the pipe under pipefail).
running() { marked | awk -v name="$1" '$2 == name { found = 1 } END { exit !found }'; }
finish() {
  local p
  for p in $(marked | cut -d' ' -f1); do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  if ((failures)); then
    for out in "$work"/*.out; do echo "--- $out"; cat "$out"; done
  fi
  rm -rf "$work"
}
trap finish EXIT

# Starts run.sh in a process group of its own, as a terminal starts make.
start() {  # name [VARIABLE=VALUE...]
  local name=$1
  shift
  # A job started with & ignores SIGINT, which bash then cannot trap: a
  # terminal's foreground job does not, so the disposition is reset first.
  env "$mark" "$@" setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$!\n"' \
    bash "$run_sh" "$bin/quendle" > "$work/$name.out" 2>&1 &
  run_pid=$!
}
# The socket the run's walkthrough exports.
socket_of() { sed -n 's/^export QUENDLE_SIM_SOCKET=\([^ ]*\) .*/\1/p' "$work/$1.out"; }
up() { [ -n "$(socket_of "$1")" ] && "$sim" --socket "$(socket_of "$1")" window main 2>/dev/null | grep -qF '"exists":true'; }
# Waits for run.sh to end; its status.
ended() {
  eventually 30 eval '! kill -0 "$run_pid" 2>/dev/null' || fail "run.sh did not end"
  wait "$run_pid"
}
nothing_left() {  # what ended it
  eventually 10 eval '[ -z "$(marked)" ]' || fail "$1 left processes: $(marked | tr '\n' ',')"
  local folders
  folders=$(find "$TMPDIR" -maxdepth 1 -name 'quendle-run.*')
  expect_eq "$1 left no run folder" "" "$folders"
  [ -e "$XDG_RUNTIME_DIR/quendle-make-run-$(id -u).pid" ] && fail "$1 left the lock"
}

# Ctrl+C, and a second run refused meanwhile.
start first
eventually 60 up first || fail "Quendle did not come up: $(cat "$work/first.out")"
eventually 20 running dbus-daemon || fail "no private session bus: $(marked | tr '\n' ',')"
echo "running: $(marked | cut -d' ' -f2 | sort | uniq -c | tr -s ' \n' ' ')"
grep -qxF "make run: starting the development service" "$work/first.out" || fail "no line for the service"
grep -qxF "make run: the development service's log: $XDG_STATE_HOME/quendle-devserver/devserver.log" "$work/first.out" ||
  fail "the service's log is not named"
grep -qF "recognises no speech" "$work/first.out" || fail "the walkthrough does not say where the transcript comes from"

# The programs a run starts (the web engine's helpers come and go on their own).
started() { marked | awk '$2 ~ /^(quendle|quendle-devserv|dbus-daemon|Xvfb|at-spi-bus-laun)$/' | wc -l; }
before=$(started)
env "$mark" bash "$run_sh" "$bin/quendle" > "$work/second.out" 2>&1
expect_eq "a second run is refused" 1 $?
expect_eq "naming the first and how to drive it" \
  "make run: another make run is running (pid $run_pid); drive it with:
$(grep '^export QUENDLE_SIM_SOCKET=' "$work/first.out")" "$(cat "$work/second.out")"
expect_eq "having started nothing" "$before 1" "$(started) $(find "$TMPDIR" -maxdepth 1 -name 'quendle-run.*' | wc -l)"

kill -INT -- "-$run_pid"
ended
nothing_left "Ctrl+C"
[ -s "$XDG_STATE_HOME/quendle-devserver/devserver.log" ] || fail "the service's log went with the run"

# A socket path the caller set, and SIGTERM to the group.
start own QUENDLE_SIM_SOCKET="$work/own/sim.sock"
eventually 60 up own || fail "Quendle did not come up with the caller's socket: $(cat "$work/own.out")"
expect_eq "the walkthrough exports the caller's socket" "$work/own/sim.sock" "$(socket_of own)"
expect_eq "its missing folder made private" 700 "$(stat -c %a "$work/own")"
kill -TERM -- "-$run_pid"
ended
nothing_left "SIGTERM"

# Quendle quitting, on a virtual display of run.sh's own.
start quits DISPLAY=
eventually 60 up quits || fail "Quendle did not come up on a display of its own: $(cat "$work/quits.out")"
running Xvfb || fail "no virtual display: $(marked | tr '\n' ',')"
kill -TERM "$(marked | awk '$2 == "quendle" { print $1 }')"
ended
expect_eq "Quendle quitting ends the run with its status" 0 $?
nothing_left "Quendle quitting"

# A socket folder others may enter: refused before anything starts.
mkdir -m 755 "$work/open"
env "$mark" QUENDLE_SIM_SOCKET="$work/open/sim.sock" bash "$run_sh" "$bin/quendle" > "$work/open.out" 2>&1
expect_eq "a socket in an open folder is refused" \
  "1 make run: QUENDLE_SIM_SOCKET cannot be used: $work/open is open to other users (chmod 700 it)" \
  "$? $(cat "$work/open.out")"
nothing_left "the refused socket"

((failures == 0)) && echo "all make run checks passed"
exit $((failures > 0))
