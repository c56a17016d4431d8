#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the example host over the
# library: attachment words, the compressed rendering, an encrypted container
# read back with the right key and refused with another.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target storage_demo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./build/bin/storage_demo examples/rendering.dict "$work/vault"
