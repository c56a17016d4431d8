#!/usr/bin/env python3
"""Synthetic chat messages for the benchmarks, the same for the same arguments.

Writes into --out-dir:
  messages.jsonl  one line per ingestion batch: a JSON array of --batch
                  messages (the last line may hold fewer)
  queries.txt     one search text per line: one word, sometimes two

Each message has messageId, text (5 to 30 words whose frequencies fall off as
a power of their rank, so that a few words are very common and most are
rare), senderId, threadId and a 13-digit ingestionDate text that grows from
message to message; about one in five carries tags, one in twenty
attachmentNames with the matching attachments array. Every message also
has chatType, isPublic, sendingApp, senderName and renderingBlob (its text as
HTML), drawn from a random stream of their own, so that changing how they
are drawn never changes the texts. Python's standard library only.
"""
import argparse
import bisect
import json
import os
import random

FIRST_DATE = 1700000000000  # 2023-11-14, in milliseconds
# Frequent English words lead the vocabulary: stop-word-like and stemmable.
COMMON = ["the", "to", "a", "and", "of", "you", "it", "in", "is", "that", "thanks", "meeting",
          "report", "please", "tomorrow", "call", "running", "send"]
CONSONANTS = ["b", "d", "f", "g", "k", "l", "m", "n", "p", "r", "s", "t", "v", "z",
              "sk", "pr", "gl", "tr", "sh", "qu", "bl", "st", "ch"]
VOWELS = ["a", "e", "i", "o", "u", "ay", "ee", "oa", "ie"]
ENDINGS = ["", "", "n", "s", "r", "x", "ll", "nt", "sk"]
SUFFIXES = ["", "", "", "s", "ed", "ing", "er", "ly", "ness"]
EXTENSIONS = ["pdf", "PDF", "docx", "xlsx", "pptx", "png", "jpg", "JPG", "txt", "zip", "mp4"]
TAGS = ["urgent", "fyi", "release-2.0", "design", "ops", "q4", "legal", "oncall"]


def arguments():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--messages", type=int, default=200000, help="messages in all (200000)")
    p.add_argument("--batch", type=int, default=1000, help="messages per line (1000)")
    p.add_argument("--queries", type=int, default=1000, help="search texts (1000)")
    p.add_argument("--vocab", type=int, default=50000, help="distinct words (50000)")
    p.add_argument("--skew", type=float, default=1.07, help="power of the rank falloff (1.07)")
    p.add_argument("--seed", type=int, default=1, help="the seed of both random streams (1)")
    p.add_argument("--out-dir", default=".", help="where the two files go (.)")
    a = p.parse_args()
    if a.messages < 0 or a.batch < 1 or a.queries < 0 or a.vocab < len(COMMON):
        p.error("counts must be positive, and the vocabulary at least %d words" % len(COMMON))
    return a


class Words:
    """A made-up vocabulary, drawn by rank with weight 1 / rank**skew."""

    def __init__(self, rng, size, skew):
        self.rng = rng
        words, known = list(COMMON), set(COMMON)
        while len(words) < size:
            w = self.invent()
            if w not in known:
                known.add(w)
                words.append(w)
        self.words = words
        self.bounds, running = [], 0.0
        for rank in range(1, size + 1):
            running += rank ** -skew
            self.bounds.append(running)

    def invent(self):
        r = self.rng
        syllables = r.choice((1, 2, 2, 2, 3, 3, 4))
        stem = "".join(r.choice(CONSONANTS) + r.choice(VOWELS) + r.choice(ENDINGS) for _ in range(syllables))
        return stem + r.choice(SUFFIXES)

    def draw(self):
        at = bisect.bisect_left(self.bounds, self.rng.random() * self.bounds[-1])
        return self.words[min(at, len(self.words) - 1)]

    def phrase(self, count):
        return " ".join(self.draw() for _ in range(count))


def chat_fields(message_id, i, text, rng):
    """Message i's id and text, with a sender, a thread and a date drawn from rng."""
    return {
        "messageId": message_id,
        "text": text,
        "senderId": "u%04d" % rng.randrange(500),
        "threadId": "t%05d" % rng.randrange(5000),
        # One message a second, give or take: strictly increasing.
        "ingestionDate": str(FIRST_DATE + 1000 * i + rng.randrange(1000)),
    }


def add_side_fields(m, side):
    """Chat type, visibility and sending app drawn from side; sender name and rendering."""
    m["chatType"] = side.choice(("direct", "group", "channel"))
    m["isPublic"] = "true" if side.random() < 0.3 else "false"
    m["sendingApp"] = side.choice(("desktop", "mobile", "web"))
    m["senderName"] = "Person " + m["senderId"][1:]
    m["renderingBlob"] = '<div class="msg"><b class="who">%s</b><p>%s</p></div>' % (m["senderName"], m["text"])
    return m


def message(i, words, rng, side):
    text = words.phrase(rng.randint(5, 30))
    m = chat_fields("m%07d" % i, i, text, rng)
    if rng.random() < 0.2:
        m["tags"] = " ".join(rng.sample(TAGS, rng.randint(1, 3)))
    if rng.random() < 0.05:
        names = ["%s-%02d.%s" % (words.draw(), rng.randint(1, 99), rng.choice(EXTENSIONS))
                 for _ in range(rng.randint(1, 3))]
        m["attachmentNames"] = "/".join(names)
        m["attachments"] = [{"name": n} for n in names]
    # The side stream: fields the texts must not depend on.
    return add_side_fields(m, side)


def main():
    a = arguments()
    rng, side = random.Random(a.seed), random.Random(a.seed ^ 0x5EED)
    words = Words(rng, a.vocab, a.skew)
    os.makedirs(a.out_dir, exist_ok=True)
    with open(os.path.join(a.out_dir, "messages.jsonl"), "w", encoding="utf-8") as out:
        for start in range(0, a.messages, a.batch):
            batch = [message(i, words, rng, side) for i in range(start, min(start + a.batch, a.messages))]
            out.write(json.dumps(batch, ensure_ascii=False, separators=(",", ":")) + "\n")
    with open(os.path.join(a.out_dir, "queries.txt"), "w", encoding="utf-8") as out:
        for _ in range(a.queries):
            out.write(words.phrase(rng.choice((1, 1, 1, 2, 2))) + "\n")


if __name__ == "__main__":
    main()
