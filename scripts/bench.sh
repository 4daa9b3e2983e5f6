#!/usr/bin/env bash
# Runs every benchmark program of a release build (start-up on a development
# build optimised as a release is); on a virtual display and a
# private session bus when the machine has no display (start-up needs both).
# Everything runs in a network namespace of its own with only loopback up:
# no benchmark reaches the network, and any attempt fails at once.
set -euo pipefail
dir=${1:-build-release}
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
if [ -z "${QUENDLE_BENCH_SEALED:-}" ]; then
  own_user=()
  [ "$(id -u)" -eq 0 ] || own_user=(--map-root-user)
  exec env QUENDLE_BENCH_SEALED=1 unshare "${own_user[@]}" --net -- \
    bash -c 'ip link set lo up && exec "$@"' bash "$0" "$@"
fi
echo "== network: loopback only (any other connection fails)"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QUENDLE_BENCH_WRAPPED:-}" ]; then
  exec env QUENDLE_BENCH_WRAPPED=1 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")/.." && pwd)
for b in "$dir"/bin/bench_*; do
  [ -x "$b" ] || continue
  # Start-up reads the page through quendle-sim page: a development build's (below).
  [ "$(basename "$b")" == bench_startup_bench ] && continue
  echo "== $(basename "$b")"
  "$b"
done

# The main page's jsdom benchmarks (history writes, a result through the
# controller, the Chinese walk). QUENDLE_BENCH_PAGES=0 leaves them out.
if [ "${QUENDLE_BENCH_PAGES:-1}" != 0 ]; then
  echo "== pages (jsdom)"
  (cd "$here/web" && PATH="$here/.tools/node/node_modules/.bin:$PATH" npm run --silent bench)
fi

# Start-up (it reads the page's first render through quendle-sim page) and
# the end-to-end benchmarks (they drive the real application against the
# development service, where only a development build can be pointed:
# QUENDLE_CONNECT_TO) run on a development build optimised as a release is
# (the "devopt" preset), built here unless QUENDLE_E2E_BIN names a build's bin
# folder. QUENDLE_BENCH_STARTUP=0 and QUENDLE_BENCH_E2E=0 leave them out.
run_startup=${QUENDLE_BENCH_STARTUP:-1}
run_e2e=${QUENDLE_BENCH_E2E:-1}
[ "$run_startup" == 0 ] && [ "$run_e2e" == 0 ] && exit 0
e2e_bin=${QUENDLE_E2E_BIN:-}
if [ -z "$e2e_bin" ]; then
  (cd "$here" && cmake --preset devopt > /dev/null)
  cmake --build "$here/build-devopt" -j "$(nproc)" --target quendle quendle-sim quendle-devserver \
    e2e_fn_up e2e_round_trips e2e_idle_floor bench_startup_bench startup_floor
  e2e_bin=$here/build-devopt/bin
fi
status=0
if [ "$run_startup" != 0 ]; then
  echo "== bench_startup_bench (devopt)"
  "$e2e_bin/bench_startup_bench" || status=1
fi
[ "$run_e2e" == 0 ] && exit $status
for script in fn_up_latency idle soak; do
  echo "== e2e $script"
  "$here/bench/e2e/$script.sh" "$e2e_bin" || status=1
done
exit $status
