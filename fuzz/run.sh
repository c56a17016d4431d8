#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (ASan + UBSan) in build-fuzz/
# and fuzzes each target for a fixed time, one after the other.
#
#   fuzz/run.sh [-t SECONDS] [TARGET...] [-- LIBFUZZER-FLAG...]
#
# SECONDS per target (default 60); TARGETs default to all of them; flags
# after "--" go to every fuzzer (e.g. -detect_leaks=0 while a known leak is
# still open, or -jobs=2 on a machine of your own). Each run
# starts from the checked-in seeds and regression inputs plus what earlier
# runs in this build folder found (build-fuzz/campaign/<target>/corpus);
# new inputs go only there, never into fuzz/. A crash, leak, timeout or
# oversized allocation leaves the input in build-fuzz/campaign/<target>/
# artifacts/ and makes the script exit with 1 after all targets ran.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
targets=()
extra=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    -t) seconds="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) targets+=("$1"); shift ;;
  esac
done
all_targets=(ingest query request container tree salvage disk_index codec lucy)
if [ "${#targets[@]}" -eq 0 ]; then targets=("${all_targets[@]}"); fi

bash scripts/install-deps.sh clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DZELSE_FUZZ=ON -DZELSE_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

# Scratch files of the targets go to memory when it is available, below one
# folder removed at the end (a crashing input cannot remove its own).
base="${TMPDIR:-}"
if [ -z "$base" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
TMPDIR="$(mktemp -d "${base:-/tmp}/zelse-fuzz-run.XXXXXX")"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for t in "${targets[@]}"; do
  work="build-fuzz/campaign/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  dict=()
  if [ -f "fuzz/dicts/$t.dict" ]; then dict=("-dict=fuzz/dicts/$t.dict"); fi
  echo "== $t: ${seconds}s"
  status=0
  "build-fuzz/bin/fuzz_$t" "$work/corpus" "fuzz/corpus/$t" "fuzz/regressions/$t" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 "${extra[@]}" >"$work/log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$work/log" || true
  if [ "$status" -ne 0 ]; then
    echo "!! $t found something (exit $status); the input is in $work/artifacts/:"
    ls "$work/artifacts/"
    grep -E -m1 -A12 'ERROR: |runtime error|fuzz check failed|==[0-9]+== ?ERROR' "$work/log" || tail -30 "$work/log"
    failed+=("$t")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "findings in: ${failed[*]}"
  exit 1
fi
echo "no findings"
