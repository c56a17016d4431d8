#!/usr/bin/env bash
# The whole system on a small sample kept in examples/: installs the
# dependencies, builds, indexes and searches the sample through the example
# host, saves the main index as an encrypted tree under a fresh random key,
# and lets vaultcheck check it with that key and with a wrong one.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || sysctl -n hw.ncpu)

bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$jobs" --target demo_host vaultcheck >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== example host: index, search, save encrypted"
./build/bin/demo_host examples/rendering.dict examples/messages.json "$work/vault" "$work/key"

echo
echo "== vaultcheck with the right key (read from standard input)"
set +e
./build/bin/vaultcheck "$work/vault/mainindex" - examples/rendering.dict < "$work/key"
echo "   (exit status $?)"
echo "== vaultcheck with a wrong key"
wrong=$(head -c 32 /dev/urandom | base64)
./build/bin/vaultcheck "$work/vault/mainindex" "$wrong" examples/rendering.dict
echo "   (exit status $?)"
set -e
