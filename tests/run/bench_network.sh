#!/usr/bin/env bash
# scripts/bench.sh runs the benchmarks where only loopback is up: a stand-in
# benchmark sees loopback up and no other interface, and its connection to an
# outside address fails at once.
set -uo pipefail
source_dir=${1:?usage: bench_network.sh SOURCE_DIR}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/bin"
cat > "$work/build/bin/bench_probe" <<'PROBE'
#!/usr/bin/env bash
echo "interfaces: $(tail -n +3 /proc/self/net/dev | cut -d: -f1 | tr -d ' ' | sort | tr '\n' ' ')"
ip -o link show lo | grep -q '[<,]UP[,>]' && echo "loopback: up"
# 192.0.2.1 is a documentation address: no host answers it anywhere.
if timeout 5 bash -c 'exec 3<>/dev/tcp/192.0.2.1/443' 2> "$0.err"; then
  echo "outside: connected"
else
  grep -q 'Network is unreachable' "$0.err" && echo "outside: Network is unreachable" ||
    echo "outside: failed otherwise: $(cat "$0.err")"
fi
PROBE
chmod +x "$work/build/bin/bench_probe"

out=$(QUENDLE_BENCH_WRAPPED=1 QUENDLE_BENCH_PAGES=0 QUENDLE_BENCH_STARTUP=0 QUENDLE_BENCH_E2E=0 \
  bash "$source_dir/scripts/bench.sh" "$work/build" 2>&1)
echo "$out"
failures=0
for line in "== network: loopback only (any other connection fails)" "interfaces: lo " "loopback: up" \
  "outside: Network is unreachable"; do
  grep -qxF -- "$line" <<< "$out" || { echo "FAIL: no line '$line'"; failures=$((failures + 1)); }
done
((failures == 0)) && echo "the benchmarks run with loopback only"
exit $((failures > 0))
