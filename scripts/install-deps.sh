#!/usr/bin/env bash
# Installs every package the build, the tests, the demo and the benchmarks need,
# from Debian's archive. Idempotent and quiet: packages already present are skipped.
# Packages named as arguments are installed as well (the fuzz build names clang's).
# Where there is no apt-get it installs nothing: on macOS it checks Homebrew's
# packages (README, "On macOS") and names any missing; elsewhere it says what to
# install and how to build without it.
set -euo pipefail

# The Homebrew packages that stand for the Debian ones below on macOS. Apple's
# command line tools bring the compiler, make, git and python3; macOS brings
# SQLite and AppKit (rimlight's platform there, so no X11 and no GNUstep). A
# Node and npm from elsewhere serve as on Debian.
brew_packages=(cmake pkgconf zstd openssl@3 cjson icu4c utf8proc snowball pcre2 xxhash googletest lz4)
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  brew_packages+=(node)
fi

if [ "$(uname)" = Darwin ] && ! command -v apt-get >/dev/null; then
  if ! command -v brew >/dev/null; then
    echo "install-deps.sh: Homebrew is missing. Install Apple's command line tools (xcode-select --install)" >&2
    echo "and Homebrew (https://brew.sh), then run:" >&2
    echo "  brew install ${brew_packages[*]}" >&2
    exit 1
  fi
  # One call when all are there; one per package to name the missing ones.
  if brew list --versions "${brew_packages[@]}" >/dev/null 2>&1; then exit 0; fi
  missing=()
  for p in "${brew_packages[@]}"; do
    brew list --versions "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ "${#missing[@]}" -eq 0 ]; then exit 0; fi
  echo "install-deps.sh: Homebrew packages missing: ${missing[*]}. Install them with:" >&2
  echo "  brew install ${missing[*]}" >&2
  exit 1
fi

packages=(
  cmake g++ make pkg-config git python3
  libzstd-dev libssl-dev libcjson-dev
  libicu-dev libutf8proc-dev libstemmer-dev libpcre2-dev libxxhash-dev libcld2-dev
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

if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  echo "install-deps.sh: this system has no apt-get, so nothing was installed." >&2
  echo "Install the counterparts of these Debian packages with its own package manager:" >&2
  echo "  ${packages[*]}" >&2
  echo "(the X11 ones, xvfb, xauth, gobjc++ and GNUstep serve only rimlight and its checks)," >&2
  echo "then build and test without this script:" >&2
  echo "  cmake -S . -B build && cmake --build build && (cd build && ctest --output-on-failure)" >&2
  exit 1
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
