#!/bin/sh
# zelse export and import over a large corpus, with their rates: the corpus
# (one message per line) imported into a new on-disk index, that index
# exported to JSON lines, the export imported into a new encrypted tree and
# the tree exported again; each step's messages, seconds and messages per
# second, and whether the two exports are the same.
#   sh bench/cli_roundtrip.sh [MESSAGES] [BUILD] [WORK]
# defaults: 1000000 build build/cli-bench. Needs python3 and a built zelse.
set -e
messages="${1:-1000000}"; build="${2:-build}"; work="${3:-build/cli-bench}"
zelse="$build/bin/zelse"; dict="examples/rendering.dict"
rm -rf "$work"; mkdir -p "$work"
python3 bench/make_corpus.py --messages "$messages" --out-dir "$work" >/dev/null
# The corpus holds a JSON array per line (a batch); import reads one message per line.
python3 -c '
import json, sys
with open(sys.argv[1], encoding="utf-8") as f, open(sys.argv[2], "w", encoding="utf-8") as out:
    for line in f:
        for m in json.loads(line):
            out.write(json.dumps(m, ensure_ascii=False, separators=(",", ":")) + "\n")
' "$work/messages.jsonl" "$work/corpus.jsonl"
head -c 32 /dev/urandom | base64 > "$work/key.txt"

now() { date +%s.%N; }
report() {  # step, start, end
  awk -v s="$1" -v a="$2" -v b="$3" -v n="$messages" \
    'BEGIN { t = b - a; printf "%-28s %9d messages %8.2f s %9.0f messages/s\n", s, n, t, n / t }'
}
t0=$(now); "$zelse" import "$work/corpus.jsonl" "$work/index" --dict "$dict" --quiet; t1=$(now)
report "import into an index" "$t0" "$t1"
t0=$(now); "$zelse" export "$work/index" --dict "$dict" --out "$work/index.jsonl" --quiet; t1=$(now)
report "export of the index" "$t0" "$t1"
t0=$(now); "$zelse" import "$work/index.jsonl" "$work/tree" --encrypted --key-file "$work/key.txt" --dict "$dict" --quiet; t1=$(now)
report "import into a tree" "$t0" "$t1"
t0=$(now); "$zelse" export "$work/tree" --key-file "$work/key.txt" --dict "$dict" --out "$work/tree.jsonl" --quiet; t1=$(now)
report "export of the tree" "$t0" "$t1"
if cmp -s "$work/index.jsonl" "$work/tree.jsonl"; then echo "exports equal"; else echo "exports DIFFER"; exit 1; fi
du -sh "$work/index" "$work/tree" "$work/index.jsonl" | sed 's/^/size /'
