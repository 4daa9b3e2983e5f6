#!/usr/bin/env bash
# Runs scripts/install-deps.sh, in a project of its own, on a machine whose
# Node.js is 18: the script installs its pinned Node.js and npm into the
# project's .tools folder and installs the page dependencies with them; run
# again, it downloads nothing.
set -uo pipefail
source_dir=${1:?usage: old_node.sh SOURCE_DIR}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
project="$work/project"
mkdir -p "$project/scripts" "$project/web" "$work/old-node"
cp "$source_dir/scripts/install-deps.sh" "$project/scripts/"

# Debian 12's Node.js as far as a version check can tell; it runs everything
# else with the real one, as that Node.js would run the system's npm.
real_node=$(command -v node)
cat > "$work/old-node/node" <<STUB
#!/bin/sh
case "\$1" in --version | -v) echo v18.19.0; exit 0 ;; esac
exec "$real_node" "\$@"
STUB
chmod +x "$work/old-node/node"

# No page dependencies; the install step records which npm and Node.js ran it.
cat > "$project/web/package.json" <<'JSON'
{"name": "pages", "version": "1.0.0", "private": true,
 "scripts": {"preinstall": "node -e \"require('fs').writeFileSync('ran-with', process.env.npm_config_user_agent)\""}}
JSON
cat > "$project/web/package-lock.json" <<'JSON'
{"name": "pages", "version": "1.0.0", "lockfileVersion": 3, "requires": true,
 "packages": {"": {"name": "pages", "version": "1.0.0"}}}
JSON

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
export PATH="$work/old-node:$PATH"
[ "$(node --version)" == v18.19.0 ] || fail "the old Node.js is not first on PATH"

"$project/scripts/install-deps.sh" > "$work/first.log" 2>&1 || fail "install-deps failed: $(cat "$work/first.log")"
bin="$project/.tools/node/node_modules/.bin"
node_version=$("$bin/node" --version 2>/dev/null)
npm_version=$(PATH="$bin:$PATH" "$bin/npm" --version 2>/dev/null)
major=${node_version#v}
((${major%%.*} >= 20)) || fail "no Node.js 20 or later in .tools: '$node_version'"
[[ "$(cat "$project/web/ran-with" 2>/dev/null)" == "npm/$npm_version node/$node_version "* ]] ||
  fail "the page dependencies were not installed with the tools' npm and Node.js: $(cat "$project/web/ran-with" 2>/dev/null)"

rm -f "$project/web/ran-with" "$project/web/node_modules/.quendle-lock-stamp"
"$project/scripts/install-deps.sh" > "$work/second.log" 2>&1 || fail "the second run failed: $(cat "$work/second.log")"
grep -q "installing Node.js" "$work/second.log" && fail "the second run installed Node.js again"
[[ "$(cat "$project/web/ran-with" 2>/dev/null)" == "npm/$npm_version node/$node_version "* ]] ||
  fail "the second run did not use the installed tools"

((failures == 0)) && echo "install-deps installed $node_version and npm $npm_version for the pages"
exit $((failures > 0))
