#!/usr/bin/env python3
"""Writes tests/data/vectors/crypto_vectors.json: known answers for the crypto
services, computed with an independent implementation (Debian's
python3-cryptography and hashlib) and checked against the published
examples before anything is written.

Inputs are derived deterministically from counters, so a re-run produces the
same file.

    python3 scripts/vectors/crypto_vectors.py
"""

import base64
import hashlib
import json
import pathlib

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

OUT = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data" / "vectors" / "crypto_vectors.json"


def stream(label: str, length: int) -> bytes:
    """Deterministic filler bytes: SHA-256 in counter mode over a label."""
    out = b""
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(f"{label}/{counter}".encode()).digest()
        counter += 1
    return out[:length]


def pbkdf2(password: bytes, salt: bytes, iterations: int, length: int = 32) -> bytes:
    return PBKDF2HMAC(hashes.SHA256(), length, salt, iterations).derive(password)


# The AES-256 GCM test cases 13-16 of McGrew and Viega, as used with NIST SP 800-38D.
NIST_KEY = bytes.fromhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
NIST_IV = bytes.fromhex("cafebabefacedbaddecaf888")
NIST_P = bytes.fromhex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
NIST_AAD = bytes.fromhex("feedfacedeadbeeffeedfacedeadbeefabaddad2")
NIST_GCM = [
    {"name": "test case 13", "key": "00" * 32, "nonce": "00" * 12, "aad": "", "plaintext": "",
     "ciphertext": "", "tag": "530f8afbc74536b9a963b4f1c4cb738b"},
    {"name": "test case 14", "key": "00" * 32, "nonce": "00" * 12, "aad": "", "plaintext": "00" * 16,
     "ciphertext": "cea7403d4d606b6e074ec5d3baf39d18", "tag": "d0d1c8a799996bf0265b98b5d48ab919"},
    {"name": "test case 15", "key": NIST_KEY.hex(), "nonce": NIST_IV.hex(), "aad": "",
     "plaintext": NIST_P.hex(),
     "ciphertext": "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                   "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "tag": "b094dac5d93471bdec1a502270e3cc6c"},
    {"name": "test case 16", "key": NIST_KEY.hex(), "nonce": NIST_IV.hex(), "aad": NIST_AAD.hex(),
     "plaintext": NIST_P[:60].hex(),
     "ciphertext": "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                   "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "tag": "76fc6ece0f4e1768cddf8853bb2d551b"},
]

# RFC 7914 section 11: PBKDF2-HMAC-SHA256 with 64 bytes out; we derive one
# 32-byte block, which is the first half.
RFC7914 = [
    {"password": "passwd", "salt": "salt", "iterations": 1,
     "key64": "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"password": "Password", "salt": "NaCl", "iterations": 80000,
     "key64": "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
]

# FIPS 180-4 examples (the one-million-"a" message is built by the test).
FIPS180 = [
    {"name": "abc", "message": b"abc".hex(),
     "digest": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"name": "two-block", "message": b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq".hex(),
     "digest": "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
]
MILLION_A = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"


def check_published() -> None:
    for case in NIST_GCM:
        sealed = AESGCM(bytes.fromhex(case["key"])).encrypt(
            bytes.fromhex(case["nonce"]), bytes.fromhex(case["plaintext"]),
            bytes.fromhex(case["aad"]) or None)
        assert sealed.hex() == case["ciphertext"] + case["tag"], case["name"]
    for case in RFC7914:
        key = pbkdf2(case["password"].encode(), case["salt"].encode(), case["iterations"], 64)
        assert key.hex() == case["key64"], case
    for case in FIPS180:
        assert hashlib.sha256(bytes.fromhex(case["message"])).hexdigest() == case["digest"]
    assert hashlib.sha256(b"a" * 1_000_000).hexdigest() == MILLION_A


def gcm_vectors() -> list:
    out = []
    lengths = [(0, 0), (0, 13), (1, 0), (15, 1), (16, 16), (17, 63), (31, 0), (33, 7), (64, 63),
               (255, 20), (1000, 63), (4097, 0)]
    for index, (plain_len, aad_len) in enumerate(lengths):
        key = stream(f"gcm-key-{index}", 32)
        nonce = stream(f"gcm-nonce-{index}", 12)
        aad = stream(f"gcm-aad-{index}", aad_len)
        plaintext = stream(f"gcm-plain-{index}", plain_len)
        sealed = AESGCM(key).encrypt(nonce, plaintext, aad or None)
        out.append({"name": f"plain {plain_len}, aad {aad_len}", "key": key.hex(),
                    "nonce": nonce.hex(), "aad": aad.hex(), "plaintext": plaintext.hex(),
                    "ciphertext": sealed[:-16].hex(), "tag": sealed[-16:].hex()})
    return out


def pbkdf2_vectors() -> list:
    passwords = ["password", "", " password ", "p\u00e4ssw\u00f6rd", "\u5bc6\u7801\U0001f511",
                 "x" * 64, "y" * 65, "Unlock key with spaces\tand tab"]
    salts = [b"salt", b"", stream("salt-16", 16), stream("salt-100", 100)]
    iterations = [1, 2, 3, 1000, 16383, 16384, 16385, 32769, 100000]
    out = []
    for index, password in enumerate(passwords):
        salt = salts[index % len(salts)]
        for count in iterations[index % 3::3]:
            out.append({"password": password, "salt": salt.hex(), "iterations": count,
                        "key": pbkdf2(password.encode("utf-8"), salt, count).hex()})
    return out


def sha256_vectors() -> list:
    out = []
    for length in [0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 1000, 4099]:
        message = stream(f"sha-{length}", length)
        out.append({"name": f"{length} bytes", "message": message.hex(),
                    "digest": hashlib.sha256(message).hexdigest()})
    return out


def base64_vectors() -> list:
    out = []
    for length in list(range(0, 10)) + [48, 100]:
        data = stream(f"b64-{length}", length)
        out.append({"bytes": data.hex(), "text": base64.b64encode(data).decode()})
    return out


def main() -> None:
    check_published()
    document = {
        "source": "scripts/vectors/crypto_vectors.py (python3-cryptography, hashlib, base64)",
        "nist_gcm": NIST_GCM,
        "gcm": gcm_vectors(),
        "rfc7914_pbkdf2": RFC7914,
        "pbkdf2": pbkdf2_vectors(),
        "fips180_sha256": FIPS180,
        "sha256_million_a": MILLION_A,
        "sha256": sha256_vectors(),
        "base64": base64_vectors(),
    }
    OUT.parent.mkdir(parents=True, exist_ok=True)
    OUT.write_text(json.dumps(document, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
