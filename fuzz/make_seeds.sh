#!/usr/bin/env bash
# Writes the seed corpus afresh into fuzz/corpus/ with the seed generator
# (make_seeds.cc), built in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j2 --target fuzz_make_seeds
rm -rf fuzz/corpus
build/bin/fuzz_make_seeds fuzz/corpus
du -sh fuzz/corpus
