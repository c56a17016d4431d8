#!/usr/bin/env python3
"""Chat messages of real text for the benchmarks, from fortune-cookie files.

Reads every fortune file under --source (Debian's fortunes, fortunes-de,
fortunes-es, fortunes-it, fortunes-ru, fortunes-br, fortunes-pl, fortunes-cs
and fortunes-zh put them under /usr/share/games/fortunes: English, German,
Spanish, Italian, Russian, Portuguese, Polish, Czech and Chinese text nobody
here wrote) and writes into --out-dir, in the format of make_corpus.py:
  messages.jsonl  one line per ingestion batch: a JSON array of --batch
                  messages (the last line may hold fewer)
  queries.txt     one search text per line: one to three words in a row,
                  as they stand in a message drawn at random
  languages.tsv   one line per message: its messageId, a tab and the
                  language of the file it came from (a BCP 47 tag, from
                  the file's folder: see LANGUAGE_OF_FOLDER); the messages
                  themselves carry no language, so that a benchmark can
                  measure how well the library tells it

Each fortune (the text between lines holding "%" alone) is one message, its
whitespace folded to single spaces; files that are not UTF-8 and the
packages' index files (.dat) and the folder "off" (its fortunes are
rot13-encoded) are left out. The messages are shuffled, so
that the languages mix, and get the fields make_corpus.py gives (ids,
sender, thread, rising dates, chat type, sending app, rendering). With
--copies N the corpus is written N times over, each copy's messages with
ids and dates of their own. The same files and arguments give the same
corpus. Python's standard library only.

    sudo apt-get install fortunes fortunes-de fortunes-es fortunes-it fortunes-ru fortunes-zh
    python3 bench/make_text_corpus.py --out-dir build/text-corpus
"""
import argparse
import json
import os
import random
import re

from make_corpus import add_side_fields, chat_fields

WORD = re.compile(r"\w+", re.UNICODE)

# The language of a fortune file, from the first folder of its path under
# --source; files at the top are English (fortunes, fortunes-min) except
# those named in LANGUAGE_OF_FILE. "cz" and "sk" hold links into "cs".
LANGUAGE_OF_FOLDER = {"de": "de", "es": "es", "fr": "fr", "it": "it", "ru": "ru", "pl": "pl",
                      "cs": "cs", "zh": "zh", "bg": "bg", "ga": "ga", "eo": "eo"}
LANGUAGE_OF_FILE = {"brasil": "pt-BR"}


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--source", default="/usr/share/games/fortunes", help="folder of fortune files")
    p.add_argument("--out-dir", required=True)
    p.add_argument("--batch", type=int, default=1000, help="messages per line (1000)")
    p.add_argument("--queries", type=int, default=1000, help="search texts (1000)")
    p.add_argument("--copies", type=int, default=1, help="times the corpus is written (1)")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    if a.batch < 1 or a.queries < 0 or a.copies < 1:
        p.error("--batch and --copies must be at least 1, --queries at least 0")
    return a


def language_of(source, path):
    """The language of the fortune file at `path`, or None when unknown."""
    parts = os.path.relpath(path, source).split(os.sep)
    if len(parts) == 1:
        return LANGUAGE_OF_FILE.get(parts[0], "en")
    return LANGUAGE_OF_FOLDER.get(parts[0])


def fortunes(source):
    """(language, text) of every fortune of every UTF-8 file under `source`
    whose language is known, in path order."""
    out = []
    for root, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if d != "off")
        for name in sorted(files):
            if name.endswith(".dat"):
                continue
            path = os.path.join(root, name)
            if os.path.islink(path):
                continue  # the same file under another name
            language = language_of(source, path)
            if language is None:
                continue
            try:
                with open(path, encoding="utf-8") as f:
                    body = f.read()
            except (UnicodeDecodeError, OSError):
                continue
            for part in re.split(r"^%\s*$", body, flags=re.MULTILINE):
                text = " ".join(part.split())
                if WORD.search(text):
                    out.append((language, text))
    return out


def message(i, text, rng):
    # The generator's fields, every one drawn from the one stream.
    return add_side_fields(chat_fields("f%07d" % i, i, text, rng), rng)


def query(texts, rng):
    """One to three words in a row from a random message."""
    while True:
        words = WORD.findall(rng.choice(texts)[1])
        if not words:
            continue
        n = min(len(words), rng.choice((1, 1, 2, 2, 3)))
        start = rng.randrange(len(words) - n + 1)
        return " ".join(words[start:start + n])


def main():
    a = arguments()
    texts = fortunes(a.source)
    if not texts:
        raise SystemExit("make_text_corpus.py: no fortune files under " + a.source)
    rng = random.Random(a.seed)
    rng.shuffle(texts)
    os.makedirs(a.out_dir, exist_ok=True)
    total = len(texts) * a.copies
    with open(os.path.join(a.out_dir, "messages.jsonl"), "w", encoding="utf-8") as out, \
            open(os.path.join(a.out_dir, "languages.tsv"), "w", encoding="utf-8") as languages:
        for start in range(0, total, a.batch):
            batch = []
            for i in range(start, min(start + a.batch, total)):
                language, text = texts[i % len(texts)]
                batch.append(message(i, text, rng))
                languages.write("%s\t%s\n" % (batch[-1]["messageId"], language))
            out.write(json.dumps(batch, ensure_ascii=False, separators=(",", ":")) + "\n")
    with open(os.path.join(a.out_dir, "queries.txt"), "w", encoding="utf-8") as out:
        for _ in range(a.queries):
            out.write(query(texts, rng) + "\n")
    print("%d fortunes, %d messages" % (len(texts), total))


if __name__ == "__main__":
    main()
