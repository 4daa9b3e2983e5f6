#!/usr/bin/env bash
# Installs what the build, the tests and `make run` need and is missing.
# Safe to run again: it only asks apt for packages that are not installed yet.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake g++ ninja-build ccache pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxext-dev xvfb xauth dbus-x11
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev openssl
  nlohmann-json3-dev libbrotli-dev brotli libicu-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xdg-utils nodejs ca-certificates curl jq procps iproute2
  fonts-noto-cjk imagemagick
)
# One query for the whole list: when nothing is missing, that is all this step costs.
declare -A installed=()
while read -r state name; do
  [ "$state" == ii ] && installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" npm 2>/dev/null)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# Debian ships npm as a package of its own; NodeSource's nodejs bundles it and
# conflicts with that package.
if [ -z "${installed[npm]:-}" ] &&
  ! dpkg -S "$(command -v npm || echo /usr/bin/npm)" 2>/dev/null | grep -q '^nodejs:'; then
  missing+=(npm)
fi
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ -f "$here/web/package.json" ] || exit 0

# The page tool chain (Vite 8) needs Node.js 20 or later. Where the system's is
# older (Debian 12 ships 18), a pinned long-term-support Node.js and npm from
# the npm registry go into .tools/node, which the page build and the page tests
# put first on PATH.
node_version=24.24.0 npm_version=11.21.3
tools="$here/.tools/node"
node_version_text=$(node --version 2>/dev/null || true)  # v18.19.0
node_major=${node_version_text#v}
node_major=${node_major%%.*}
if ! [[ $node_major =~ ^[0-9]+$ ]] || ((node_major < 20)); then
  case $(uname -m) in
    x86_64) arch=x64 ;;
    aarch64) arch=arm64 ;;
    *)
      echo "install-deps: Node.js 20 or later is required for the pages; install it for $(uname -m)" >&2
      exit 1
      ;;
  esac
  wanted=("node-linux-$arch@$node_version" "npm@$npm_version")
  if [ "$(cat "$tools/.quendle-stamp" 2>/dev/null)" != "${wanted[*]}" ]; then
    echo "install-deps: the system's Node.js is older than 20; installing Node.js $node_version into $tools"
    rm -rf "$tools"
    # --prefer-offline: what npm's cache already holds is not downloaded again.
    npm install --prefix "$tools" --prefer-offline --no-audit --no-fund --loglevel=error "${wanted[@]}"
    echo "${wanted[*]}" > "$tools/.quendle-stamp"
  fi
  export PATH="$tools/node_modules/.bin:$PATH"
fi

# Page dependencies: reinstall only when the lock file changed since the last install.
cd "$here/web"
stamp=node_modules/.quendle-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  mkdir -p node_modules
  cp package-lock.json "$stamp"
fi
