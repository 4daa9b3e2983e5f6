#!/usr/bin/env bash
# One Quendle per user, whichever session bus each launch finds: a launch with
# the bus and one without give one instance, in either order; a quit and a
# start that fails (no display) leave no lock or socket behind; the lock of an
# instance that was killed is taken over; `--help` and `--version` answer
# without starting or handing over.
# Run under `xvfb-run -a dbus-run-session`; every wait is bounded.
set -uo pipefail
bin=${1:?usage: single_instance.sh BIN_DIR}
source "$(dirname "$0")/private_home.sh"
lock="$XDG_RUNTIME_DIR/com.quendle.desktop.lock"
socket="$XDG_RUNTIME_DIR/com.quendle.desktop.socket"

# Our own running instances: the application binary started with our socket.
# The binary is compared with a test of the shell's own, no process per
# entry: the machine may run hundreds of processes.
instances() {
  local n=0 p
  for p in /proc/[0-9]*; do
    [ "$p/exe" -ef "$app" ] 2>/dev/null || continue
    tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -qxF "QUENDLE_SIM_SOCKET=$QUENDLE_SIM_SOCKET" && n=$((n + 1))
  done
  echo "$n"
}
# Without a bus: the variable set empty finds none, and GLib launches none
# (unset, it would start one of its own on the X display).
no_bus() {
  DBUS_SESSION_BUS_ADDRESS= "$@"
}
# A later launch without the bus variable; without a display either, so that
# nothing can start a bus for it (a launch that hands over needs no display).
launch_without_bus() {  # args...
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY "$app" "$@" >> "$log" 2>&1
}
start() {  # [env runner]
  "$@" "$app" >> "$log" 2>&1 &
  pid=$!
  wait_for '"native-dictation-result"' listeners main || fail "the main page never listened"
}
quit() {
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid"
  expect_eq "$1: SIGTERM quits with status 0" 0 $?
  pid=
}
nothing_left() {  # row
  expect_eq "$1: no lock and no socket left" "" "$(ls -A "$lock" "$socket" 2>/dev/null)"
}
handed_over() {  # row url
  wait_for "$2" events main || fail "$1: $2 never reached the running instance"
  expect_eq "$1: one instance" 1 "$(instances)"
}

# Nothing runs yet: the answers come without a start.
help=$("$app" --help 2>&1)
expect_eq "--help exits 0" 0 $?
grep -qF "usage: quendle" <<< "$help" || fail "--help printed no usage: $help"
expect_eq "--version" "quendle 0.1.13" "$("$app" --version 2>&1)"
expect_eq "--help and --version start nothing" 0 "$(instances)"
nothing_left "--help and --version"

# Without a display the start fails, with or without the bus, and leaves
# nothing for the next launch to hand over to.
env -u DISPLAY "$app" >> "$log" 2>&1
expect_eq "no display, with the bus: exit 101" 101 $?
nothing_left "no display, with the bus"
no_bus env -u DISPLAY "$app" >> "$log" 2>&1
expect_eq "no display, without a bus: exit 101" 101 $?
nothing_left "no display, without a bus"

# The bus first, then a launch without it.
start
[ -e "$lock" ] || fail "the instance with the bus holds no lock file"
launch_without_bus "quendle://without-bus"
expect_eq "a launch without the bus exits 0" 0 $?
handed_over "the bus first" "quendle://without-bus"
"$app" "quendle://with-bus" >> "$log" 2>&1
expect_eq "a launch with the bus exits 0" 0 $?
handed_over "the bus first, again with the bus" "quendle://with-bus"

# Answered at once, whatever runs: a link among the arguments is not handed over.
"$app" --version "quendle://not-handed-over" > /dev/null 2>&1
expect_eq "--version with an instance running exits 0" 0 $?
"$app" --help "quendle://not-handed-over" > /dev/null 2>&1
expect_eq "--help with an instance running exits 0" 0 $?
"$app" "quendle://after-the-answers" >> "$log" 2>&1
wait_for "quendle://after-the-answers" events main || fail "the hand-over after --help never arrived"
expect_eq "--help and --version hand nothing over" 0 \
  "$("$sim" events main | grep -cF "quendle://not-handed-over")"
quit "the bus first"
nothing_left "the bus first, after the quit"

# No bus first, then a launch with the bus.
start no_bus
"$app" "quendle://with-bus-later" >> "$log" 2>&1
expect_eq "a launch with the bus exits 0" 0 $?
handed_over "no bus first" "quendle://with-bus-later"

# Killed: its lock and socket stay, and the next start takes them over.
kill -KILL "$pid"
wait "$pid" 2>/dev/null
pid=
[ -e "$lock" ] && [ -S "$socket" ] || fail "the killed instance left no lock and socket to take over"
start
launch_without_bus "quendle://after-the-kill"
expect_eq "a launch after the kill exits 0" 0 $?
handed_over "after the kill" "quendle://after-the-kill"
quit "after the kill"

((failures == 0)) && echo "all single-instance checks passed"
exit $((failures > 0))
