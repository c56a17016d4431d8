#!/usr/bin/env bash
# Installs every package the build, the tests, the demo and the benchmarks need,
# from Debian's archive. Idempotent and quiet: packages already present are skipped.
# Packages named as arguments are installed as well (the fuzz build names clang's).
set -euo pipefail

packages=(
  cmake g++ make pkg-config git python3
  libzstd-dev libssl-dev libcjson-dev
  libicu-dev libutf8proc-dev libstemmer-dev libpcre2-dev libxxhash-dev
  libgtest-dev libsqlite3-dev lz4
  libx11-dev libxext-dev libxrandr-dev libxtst-dev xvfb xauth
  gobjc++ libgnustep-gui-dev
  "$@"
)

# Node and npm run the Node example host's test; a machine that has them
# already (from another source than Debian's) keeps its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
