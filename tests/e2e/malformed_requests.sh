#!/usr/bin/env bash
# Memory under malformed input: three rounds of 800 malformed requests to the
# simulator socket, 16 connections at once, a few of them half a megabyte or
# past the line limit. The application's resident memory may grow in the
# first round (connection threads and their allocator arenas are made then)
# but not round after round: rounds 2 and 3 together grow it by at most
# BOUND_KIB (4096 unless given). Prints the rounds' figures.
# Run under `xvfb-run -a dbus-run-session`; every wait is bounded.
set -uo pipefail
bin=${1:?usage: malformed_requests.sh BIN_DIR [BOUND_KIB]}
bound_kib=${2:-4096}
source "$(dirname "$0")/private_home.sh"

"$app" > "$log" 2>&1 &
pid=$!
wait_for '"native-dictation-result"' listeners main || fail "the main page never listened"

figures=$("$bin/malformed_requests" "$QUENDLE_SIM_SOCKET" "$pid" 3 800 16)
echo "$figures"
later=$(awk '$1 == "round" && $2 > 1 { sum += $4 } END { print sum + 0 }' <<< "$figures")
((later <= bound_kib)) || fail "rounds 2 and 3 grew the resident memory by $later KiB (at most $bound_kib)"
expect_eq "the application still answers" '{"ok":"en"}' "$("$sim" invoke main get_app_locale)"

((failures == 0)) && echo "all malformed-request checks passed"
exit $((failures > 0))
