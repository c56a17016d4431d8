#!/usr/bin/env python3
"""A larger index folder in Lucy's layout from a one-segment one: the
segment copied N times (seg_<n> numbered on in base 36, each copy's
segmeta naming its folder) under one new snapshot, so the same documents
stand N times. Only the files an importer reads are shaped; nothing here
runs Lucy.

    make_lucy_copies.py <source folder> <target folder> <copies>
"""
import json
import shutil
import sys
from pathlib import Path

DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def base36(n):
    out = ""
    while True:
        n, d = divmod(n, 36)
        out = DIGITS[d] + out
        if n == 0:
            return out


def main(source, target, copies):
    source, target = Path(source), Path(target)
    snapshots = sorted(source.glob("snapshot_*.json"), key=lambda p: int(p.stem[9:], 36))
    snapshot = json.loads(snapshots[-1].read_text())
    schema = [e for e in snapshot["entries"] if e.startswith("schema_")][0]
    segments = [e for e in snapshot["entries"] if e.startswith("seg_")]
    if len(segments) != 1:
        sys.exit("the source must hold one segment")
    first = int(segments[0][4:], 36)
    if target.exists():
        shutil.rmtree(target)
    target.mkdir(parents=True)
    (target / "locks").mkdir()
    shutil.copy(source / schema, target / schema)
    names = []
    for k in range(copies):
        name = "seg_" + base36(first + k)
        shutil.copytree(source / segments[0], target / name)
        meta = json.loads((target / name / "segmeta.json").read_text())
        meta["segmeta"]["name"] = name
        (target / name / "segmeta.json").write_text(json.dumps(meta, indent=2, sort_keys=True))
        names.append(name)
    snapshot["entries"] = sorted([schema] + names)
    gen = base36(first + copies)
    (target / f"snapshot_{gen}.json").write_text(json.dumps(snapshot, indent=2, sort_keys=True))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
