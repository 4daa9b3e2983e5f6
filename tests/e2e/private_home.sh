# The fixture of the end-to-end scripts that run the real application alone;
# sourced with `bin` naming the build's bin folder. It makes a private home
# with a runtime folder of its own (the single-instance lock lives there, and
# other tests run their own Quendle at the same time), and on exit kills the
# application that `pid` names and removes the home, printing the
# application's output when a check failed.
app="$bin/quendle"
sim="$bin/quendle-sim"

work=$(mktemp -d)
chmod 700 "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" \
  TMPDIR="$work/tmp"
export QUENDLE_SIM_SOCKET="$work/sim/control.sock" NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$work/sim" "$work/run"
log="$work/app.log"
pid=

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
finish() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  wait 2>/dev/null
  if ((failures)); then
    echo "--- application output"
    cat "$log"
  fi
  rm -rf "$work"
}
trap finish EXIT
