#!/usr/bin/env bash
# Installs what the build, the tests and `make run` need and is missing.
# Safe to run again: it only asks apt for packages that are not installed yet.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake g++ ninja-build ccache pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth dbus-x11
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev openssl
  nlohmann-json3-dev libbrotli-dev brotli libicu-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xdg-utils nodejs ca-certificates curl jq
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page dependencies: reinstall only when the lock file changed since the last install.
[ -f "$here/web/package.json" ] || exit 0
# The page tool chain (Vite 8) needs Node.js 20 or later; Debian 12's own is 18.
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "install-deps: Node.js 20 or later is required for the pages (found ${node_major})" >&2
  exit 1
fi
cd "$here/web"
stamp=node_modules/.quendle-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
