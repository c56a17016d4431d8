#!/usr/bin/env bash
# Writes the seed corpus afresh into fuzz/corpus/ with the seed generator
# (make_seeds.cc), built in build/, and the Lucy importer's seeds from the
# test fixtures (make_lucy_seeds.py).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j2 --target fuzz_make_seeds
rm -rf fuzz/corpus
build/bin/fuzz_make_seeds fuzz/corpus
python3 fuzz/make_lucy_seeds.py fuzz/corpus/lucy
du -sh fuzz/corpus
