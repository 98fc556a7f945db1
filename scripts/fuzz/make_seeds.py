#!/usr/bin/env python3
"""Writes the fuzzing seeds under tests/data/fuzz/<harness>/ from the committed
corpus and vectors. Run from anywhere; it rewrites the generated seeds
(files named gen-*) and leaves findings (finding-*) and hand-made seeds alone.
"""
import glob
import json
import os
import struct

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(ROOT, "tests", "data")
FUZZ = os.path.join(DATA, "fuzz")
SMALL = 16 * 1024


def write(harness, name, data):
    folder = os.path.join(FUZZ, harness)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, "gen-" + name), "wb") as out:
        out.write(data)


def clear(harness):
    for path in glob.glob(os.path.join(FUZZ, harness, "gen-*")):
        os.remove(path)


def small_packages():
    for path in sorted(glob.glob(os.path.join(DATA, "corpus", "*", "*.dvnproof"))):
        if os.path.getsize(path) <= SMALL:
            group = os.path.basename(os.path.dirname(path))
            with open(path, "rb") as f:
                yield group + "-" + os.path.basename(path), f.read()


def vectors(name):
    with open(os.path.join(DATA, "vectors", name), encoding="utf-8") as f:
        return json.load(f)


def dumps(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


signature = vectors("signature_vectors.json")
canonical = vectors("canonical_json.json")
inner_metas = [case["inner_meta"] for case in signature["attest"]] + [
    {"title": "Harbour Wall", "description": "North pier at dawn", "download_name": "pier.jpg",
     "gps_latitude": "59.9139", "gps_longitude": "10.7522", "sender_name": "Ada"},
    {},
]

for harness in ("container", "v2_stream", "v1_inner", "proof_checks", "unlock_key_note"):
    clear(harness)

# Container: every small corpus package as it stands.
for name, data in small_packages():
    write("container", name, data)

# Version 2 stream. Mode byte 0: raw package in memory; 2: raw package to a
# file; 1/3/5/7: sealed by the harness (v2 memory, v1 memory, v2 file, v1 file).
for name, data in small_packages():
    if "unlock-" in name or "signatures-" in name:
        write("v2_stream", "raw-" + name, b"\x00" + data)
for name, data in list(small_packages())[:8]:
    write("v2_stream", "raw-file-" + name, b"\x02" + data)
media = bytes(range(256)) * 2
for index, meta in enumerate(inner_metas):
    text = dumps(meta).encode("utf-8")
    for mode in (1, 3, 5, 7):
        chunk = (7 + index * 13) % 64
        head = bytes([mode, chunk, 0, 0, 0]) + struct.pack(">H", len(text))
        write("v2_stream", "sealed-%d-%d" % (mode, index), head + text + media[: 40 + index * 37])
write("v2_stream", "sealed-damaged", bytes([1, 3, 0x80, 0, 40]) + struct.pack(">H", 2) + b"{}" + media[:50])
write("v2_stream", "sealed-not-object", bytes([1, 3, 0, 0, 0]) + struct.pack(">H", 2) + b"[]" + media[:9])

# Version 1 inner envelope: length, inner meta, media.
for index, meta in enumerate(inner_metas):
    text = dumps(meta).encode("utf-8")
    write("v1_inner", "envelope-%d" % index, struct.pack(">I", len(text)) + text + media[: index * 11])
write("v1_inner", "envelope-short", b"\x00\x00\x00\x05{}")
write("v1_inner", "envelope-array", struct.pack(">I", 2) + b"[]")

# Proof records with inner meta (the attestation cases), and records alone.
for index, case in enumerate(signature["attest"]):
    write("proof_checks", "attest-%d" % index, dumps({"record": case["record"], "inner": case["inner_meta"]}))
for index, case in enumerate(signature["records"]):
    write("proof_checks", "record-%d" % index, dumps(case["record"]))
for index, case in enumerate(canonical["records"]):
    write("proof_checks", "canonical-record-%d" % index, case["input_json"])

# Unlock-key texts: the corpus notes and the rule's own examples.
for path in sorted(glob.glob(os.path.join(DATA, "corpus", "unlock", "notes", "*", "derravon-unlock-key.txt"))):
    if os.path.isfile(path) and os.path.getsize(path) <= SMALL:
        with open(path, "rb") as f:
            write("unlock_key_note", "note-" + os.path.basename(os.path.dirname(path)), f.read())
for index, text in enumerate([
    "Unlock key: abc123",
    "unlock key:abc123",
    "Hello\n  Unlock key:   abc123   \nBye",
    "https://x.example/open#key=xyz\nUnlock key: abc",
    "https://x.example/open?key=a%2Bb&x=1",
    "https://x.example/open#key=a+b",
    "https://x.example/open#Key=abc",
    "?key=a%zz", "?key=%C3%A9t%C3%A9", "?key=%FF%FE", "#key=caf\u00e9",
    "  \n\t bare-key \u3000",
    "two words",
    "\u00a0\u2028",
    "Unlock key:\u0085x",
]):
    write("unlock_key_note", "text-%d" % index, text)
