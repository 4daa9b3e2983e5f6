#!/usr/bin/env bash
# The package step of scripts/install-deps.sh with dpkg and apt stood in for:
# one dpkg-query for the whole list and no apt-get when nothing is missing;
# when a package is missing, apt-get installs that one only.
set -uo pipefail
source_dir=${1:?usage: package_check.sh SOURCE_DIR}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A project without pages: the script ends after the package step.
mkdir -p "$work/project/scripts" "$work/stubs"
cp "$source_dir/scripts/install-deps.sh" "$work/project/scripts/"

# dpkg-query answers "ii" for every package asked about except those named in
# $work/missing; every call of a stand-in is recorded.
cat > "$work/stubs/dpkg-query" <<STUB
#!/usr/bin/env bash
echo "dpkg-query \$*" >> "$work/calls"
shift 2
for p in "\$@"; do
  if grep -qxF "\$p" "$work/missing" 2>/dev/null; then echo "un  \$p"; else echo "ii  \$p"; fi
done
STUB
for tool in apt-get dpkg; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$tool" "$work" > "$work/stubs/$tool"
done
printf '#!/bin/sh\nexec "$@"\n' > "$work/stubs/sudo"
chmod +x "$work/stubs/"*
export PATH="$work/stubs:$PATH"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
run() {  # missing packages...
  printf '%s\n' "$@" > "$work/missing"
  rm -f "$work/calls"
  "$work/project/scripts/install-deps.sh" > "$work/out" 2>&1 || fail "install-deps failed: $(cat "$work/out")"
}

run
[ "$(grep -c '^dpkg-query ' "$work/calls")" == 1 ] || fail "not one dpkg-query: $(cat "$work/calls")"
grep -q '^apt-get\|^dpkg ' "$work/calls" && fail "nothing was missing, yet: $(cat "$work/calls")"

run jq
[ "$(grep -c '^dpkg-query ' "$work/calls")" == 1 ] || fail "not one dpkg-query with jq missing: $(cat "$work/calls")"
grep -qx 'apt-get install -y -qq --no-install-recommends jq' "$work/calls" ||
  fail "not jq alone installed: $(cat "$work/calls")"

((failures == 0)) && echo "the package step asks dpkg once and apt only for what is missing"
exit $((failures > 0))
