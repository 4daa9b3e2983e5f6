#!/usr/bin/env bash
# Starts Quendle; under a virtual display and a private session bus when the
# machine has no display of its own.
set -euo pipefail
exe=${1:-build/bin/quendle}
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$here/scripts/install-desktop-entry.sh" ] && "$here/scripts/install-desktop-entry.sh" "$(realpath "$exe")"
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$exe"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$exe"
fi
exec "$exe"
