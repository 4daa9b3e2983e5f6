#!/usr/bin/env bash
# Runs every benchmark program of a release build; on a virtual display and a
# private session bus when the machine has no display (start-up needs both).
set -euo pipefail
dir=${1:-build-release}
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QUENDLE_BENCH_WRAPPED:-}" ]; then
  exec env QUENDLE_BENCH_WRAPPED=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
fi
for b in "$dir"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
