#!/usr/bin/env python3
"""Writes the seeds of the `lucy` fuzz target from the Lucy-written test
fixtures (tests/fixtures/lucy) as index bundles (see
support/index_bundle.h): `multi` with its segments packed as Lucy left them
and with every packed file loose (so that a mutation of one file leaves the
others in place), and `stacked-deletions` packed. The first byte is the
target's flags."""
import io
import json
import struct
import sys
import tarfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FIXTURES = ROOT / "tests" / "fixtures" / "lucy"


def folder_files(name):
    files = {}
    with tarfile.open(FIXTURES / f"{name}.tar.gz") as tar:
        for member in tar.getmembers():
            if member.isfile():
                relative = member.name.split("/", 1)[1]
                files[relative] = tar.extractfile(member).read()
    return files


def loose(files):
    out = {}
    for path, data in files.items():
        folder, _, base = path.rpartition("/")
        if base == "cfmeta.json":
            meta = json.loads(data)
            packed = files[folder + "/cf.dat"]
            for virtual, span in meta["files"].items():
                offset, length = int(span["offset"]), int(span["length"])
                out[folder + "/" + virtual] = packed[offset:offset + length]
        elif base != "cf.dat":
            out[path] = data
    return out


def bundle(flags, files):
    out = io.BytesIO()
    out.write(bytes([flags]))
    for path in sorted(files):
        name = path.encode()
        out.write(bytes([len(name)]) + name + struct.pack("<I", len(files[path])) + files[path])
    return out.getvalue()


def main(target):
    target = Path(target)
    target.mkdir(parents=True, exist_ok=True)
    multi = folder_files("multi")
    (target / "multi_packed").write_bytes(bundle(1, multi))
    (target / "multi_loose").write_bytes(bundle(0, loose(multi)))
    (target / "stacked-deletions_packed").write_bytes(bundle(0, folder_files("stacked-deletions")))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ROOT / "fuzz" / "corpus" / "lucy")
