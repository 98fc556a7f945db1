// Writes tests/data/vectors/canonical_json.json: known answers for the
// canonical JSON writer, the manifest and record hashes, and the EIP-55 form of
// the default registry contract address.
//
// The canonical rules are read a second time, in JavaScript
// (scripts/lib/canonical.mjs) over JSON.parse and native UTF-16 strings, so
// the C++ writer is checked against an independent reading of the same rules. SHA-256 comes from node:crypto and
// EIP-55 from ethers.
//
//   cd scripts/vectors && npm install && node canonical_json.mjs
import { createHash } from "node:crypto";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { getAddress } from "ethers";

import { CanonicalError, canonicalJson as canonicalize } from "../lib/canonical.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const outPath = join(here, "..", "..", "tests", "data", "vectors", "canonical_json.json");

const sha256 = (text) => createHash("sha256").update(Buffer.from(text, "utf8")).digest("hex");

// ---------------------------------------------------------------------------
// Proof records, read and written by their documented rules.

const WHITE_SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
]);

function trim(s) {
  let start = 0;
  let end = s.length;
  while (start < end && WHITE_SPACE.has(s.charCodeAt(start))) start++;
  while (end > start && WHITE_SPACE.has(s.charCodeAt(end - 1))) end--;
  return s.slice(start, end);
}

function normalizeHex64(text) {
  let s = trim(text).toLowerCase();
  if (s.startsWith("0x")) s = s.slice(2);
  if (!/^[0-9a-f]{64}$/.test(s)) throw new Error("Expected 32-byte hex.");
  return s;
}

const present = (o, k) => o[k] !== undefined && o[k] !== null;
const int = (o, k, fallback) => (present(o, k) ? Math.trunc(o[k]) : fallback);
const textOr = (o, k, fallback) => (present(o, k) ? o[k] : fallback);

function lowerBoundToJson(o) {
  return { block: Math.trunc(o.block), block_hash: trim(o.block_hash).toLowerCase(), chain: textOr(o, "chain", "polygon") };
}

function manifestToJson(o) {
  const out = {
    captured_at: o.captured_at,
    device_key_class: textOr(o, "device_key_class", "software"),
    media_len: Math.trunc(o.media_len),
    media_sha256: normalizeHex64(o.media_sha256),
    mime: o.mime,
    owner_address: trim(o.owner_address).toLowerCase(),
    v: int(o, "v", 1),
  };
  const lb = o.lower_bound;
  if (lb !== null && typeof lb === "object" && !Array.isArray(lb)) out.lower_bound = lowerBoundToJson(lb);
  return out;
}

const DEFAULT_CONTRACT = getAddress("0x8f108d42d940cebd2b18762a8bf4fae67906dd69");

function recordToJson(o) {
  return {
    anchor_block_number: present(o, "anchor_block_number") ? Math.trunc(o.anchor_block_number) : null,
    chain_id: int(o, "chain_id", 137),
    chain_tx_hash: textOr(o, "chain_tx_hash", null),
    contract_address: textOr(o, "contract_address", DEFAULT_CONTRACT).toLowerCase(),
    device_signature: textOr(o, "device_signature", null),
    manifest: manifestToJson(o.manifest),
    manifest_hash: o.manifest_hash,
    owner_signature: o.owner_signature,
    v: 1,
  };
}

// ---------------------------------------------------------------------------
// Cases. Inputs are raw JSON texts; lone surrogates appear only as \u escapes
// so that every input is valid UTF-8.

const canonicalCases = [
  ["empty object", "{}"],
  ["empty array", "[]"],
  ["top-level null", "null"],
  ["top-level true", "true"],
  ["top-level false", "false"],
  ["integers", "[0, -1, 3, -3, 42, -9223372036854775808]"],
  ["keys sorted, null member dropped, null element kept", '{"b":1,"a":[true,null],"c":null}'],
  ["line feed escaped", '{"text":"x\\ny"}'],
  ["tab, U+0001, quote, backslash, solidus, accent", '"\\t\\u0001\\"\\\\\\/\\u00e9"'],
  ["short escapes", '"\\b\\f\\n\\r\\t"'],
  [
    "every control character",
    '"' + Array.from({ length: 32 }, (_, i) => "\\u" + i.toString(16).padStart(4, "0")).join("") + '"',
  ],
  ["U+007F and line separators are written raw", '"\\u007f|\\u2028|\\u2029|\\u0085"'],
  ["solidus kept raw", '{"url":"https:\\/\\/example.org/a/b"}'],
  ["non-ASCII text", '{"greeting":"Grüße, 東京 🎉","escaped":"\\u00E9\\u4E2D\\uD83C\\uDF89"}'],
  [
    "astral keys sort by UTF-16 units",
    '{"\\uFB01":1,"\\uD83D\\uDE00":2,"a":3,"\\uFFFF":4,"\\uE000":5,"\\uD800\\uDC00":6,"\\u00e9":7}',
  ],
  ["prefix keys and ASCII order", '{"ab":1,"a":2,"b":3,"":4,"A":5,"_":6,"1":7,"a_b":8,"aB":9}'],
  ["nested objects and arrays", '{"z":{"y":[{"b":2,"a":[[],{}]}],"x":[[1,[2,[3]]]]},"a":{"c":{"b":{"a":0}}}}'],
  ["nested nulls dropped", '{"a":{"b":null},"c":[null,{"d":null}],"e":null}'],
  ["whole floats", "[5.0, 5e0, -0.0, 1E2, 0.5e1, -3.0, 100e-2, 0.0, -0, 1e-400, -1e-400]"],
  ["whole floats beyond int64", "[1e20, 1e21, -1e19, 12345678901234567890, 1e300, 9223372036854775808]"],
  ["lone surrogates", '["\\ud800","\\uDC00","a\\ud83d","\\ude00\\ud83d","\\uD83D\\uDE00","\\ud800\\ud800\\udc00"]'],
  ["lone surrogate keys", '{"\\udc00":1,"\\ud800":2,"\\uFFFF":3,"\\ud800x":4}'],
  ["duplicate keys: the last one wins", '{"a":1,"b":{"c":1},"a":2,"b":{"d":2}}'],
  ["white space around tokens", ' \r\n\t{ "a" : [ 1 , 2 ] ,\n "b" : { } } \n'],
  ["empty object after nulls", '{"a":null,"b":{"c":null}}'],
];

const errorCases = [
  ["fraction", "[2.5]"],
  ["negative fraction deep inside", '{"a":{"b":[-0.5]}}'],
  ["small fraction", "{\"a\":0.25}"],
  ["too large for a double", "[1e400]"],
  ["too small for a double, negative", "-1e400"],
];

const baseManifest = {
  captured_at: "2025-03-01T10:20:30Z",
  media_len: 48213,
  media_sha256: "0X" + "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
  mime: "image/jpeg",
  owner_address: " 0xAbCdEf0123456789aBcDeF0123456789ABCDEF01\n",
};

const manifestCases = [
  ["defaults filled in, normalised hash and owner", JSON.stringify(baseManifest)],
  [
    "same manifest, other key order, blanks and owner case",
    '{ "owner_address" : "0xabcdef0123456789abcdef0123456789abcdef01",\n  "mime":"image/jpeg", "media_len":48213, "captured_at":"2025-03-01T10:20:30Z",\n  "media_sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "v": null, "device_key_class": null, "note": "extra keys take no part" }',
  ],
  [
    "lower bound without chain, fraction dropped",
    JSON.stringify({
      ...baseManifest,
      v: 2.9,
      media_len: 1234.9,
      device_key_class: "secure_enclave",
      captured_at: "2025-03-01 10:20:30.123+01:00",
      lower_bound: { block: 12, block_hash: " 0xAB " },
    }),
  ],
  [
    "lower bound as a text counts as absent",
    JSON.stringify({ ...baseManifest, captured_at: "20250301T102030Z", lower_bound: "block 12" }),
  ],
  [
    "lower bound with chain, non-ASCII values",
    JSON.stringify({
      ...baseManifest,
      captured_at: "2025-03-01",
      mime: "video/mp4; note=\"Grüße 🎉\"",
      device_key_class: "strongbox\u2028",
      lower_bound: { block: 1900.7, block_hash: "0XDEADBEEF", chain: "amoy", extra: true },
    }),
  ],
];

const recordCases = [
  [
    "record with defaults",
    JSON.stringify({
      manifest: baseManifest,
      manifest_hash: " 0xABC ",
      owner_signature: "0x" + "11".repeat(65),
    }),
  ],
  [
    "record with every member",
    JSON.stringify({
      v: 7,
      manifest: { ...baseManifest, lower_bound: { block: 5, block_hash: "0x01", chain: "polygon" } },
      manifest_hash: "ab".repeat(32),
      owner_signature: "0x" + "22".repeat(65),
      device_signature: "dev-sig",
      chain_tx_hash: "0x" + "cd".repeat(32),
      anchor_block_number: 65000000.5,
      contract_address: "0xAAAAaaaaBBBBbbbbCCCCccccDDDDddddEEEEeeee",
      chain_id: 80002.0,
      ignored: { deep: [1, 2, 3] },
    }),
  ],
];

function canonicalVector([name, input]) {
  const canonical = canonicalize(JSON.parse(input));
  return { name, input_json: input, canonical, sha256: sha256(canonical) };
}

function errorVector([name, input]) {
  try {
    canonicalize(JSON.parse(input));
  } catch (e) {
    if (e instanceof CanonicalError) return { name, input_json: input, error: e.message };
    throw e;
  }
  throw new Error("expected a failure for " + name);
}

function recordVector(toJson) {
  return ([name, input]) => {
    const canonical = canonicalize(toJson(JSON.parse(input)));
    return { name, input_json: input, canonical, sha256: sha256(canonical) };
  };
}

const vectors = {
  about:
    "Made by scripts/vectors/canonical_json.mjs (an independent JavaScript reading of the rules, node:crypto SHA-256, ethers EIP-55). Do not edit by hand.",
  default_contract_address: DEFAULT_CONTRACT,
  canonical: canonicalCases.map(canonicalVector),
  errors: errorCases.map(errorVector),
  manifests: manifestCases.map(recordVector(manifestToJson)),
  records: recordCases.map(recordVector(recordToJson)),
};

writeFileSync(outPath, JSON.stringify(vectors, null, 2) + "\n");
console.log(`wrote ${outPath}`);
