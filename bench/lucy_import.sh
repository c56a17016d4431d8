#!/usr/bin/env bash
# Import of Lucy-written index folders against ingestion of the same
# messages, side by side in one run (see lucy_import_bench.cc):
#   bash bench/lucy_import.sh [shared folder] [copies]
# The 20,000-message fixture (shared/fixtures/lucy/big.tar.gz, made by Lucy
# from `make_corpus.py --messages 20000`), then a folder of `copies` (5)
# copies of its segment. Built in build/; scratch in build/lucy-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
shared=${1:-../shared}
copies=${2:-5}
bin=build/bin/lucy_import_bench
dict=$shared/fixtures/lucy/rendering.dict
work=build/lucy-bench
cmake --build build -j2 --target lucy_import_bench >/dev/null
rm -rf "$work"
mkdir -p "$work/small" "$work/large"
tar -xzf "$shared/fixtures/lucy/big.tar.gz" -C "$work"
python3 bench/make_corpus.py --messages 20000 --out-dir "$work" >/dev/null
python3 bench/make_lucy_copies.py "$work/big" "$work/copies" "$copies"
"$bin" prepare "$work/big" "$work/small" "$dict" >/dev/null
"$bin" prepare "$work/copies" "$work/large" "$dict" >/dev/null
echo "== 20,000 messages"
for round in 1 2; do
  "$bin" ingest "$work/messages.jsonl" "$dict"
  "$bin" tree "$work/small" "$dict"
  "$bin" disk "$work/big" "$dict"
done
echo "== $((copies * 20000)) messages"
for round in 1 2; do
  "$bin" ingest "$work/messages.jsonl" "$dict" "$copies"
  "$bin" tree "$work/large" "$dict"
  "$bin" disk "$work/copies" "$dict"
done
