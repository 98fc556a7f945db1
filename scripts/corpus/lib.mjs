// Shared helpers for the package corpus: canonical JSON, container writing and
// case files. Written from the package format's description alone, so that the
// corpus checks the C++ code against an independent reading of the format.
//
// A case is a package file tests/data/corpus/<name>.dvnproof and a sidecar
// <name>.json:
//   {
//     "description": "what the case holds and why",
//     "args": ["--json", ..., "{package}"],   // the verifier's arguments
//     "exit": 0 | 1 | 2,
//     "expect": {...},            // the JSON output must contain this: every key
//                                 // given matches exactly, recursively for objects;
//                                 // arrays match element-wise and have equal length
//     "stderr_contains": "...",   // optional
//     "stdin": "...",             // optional, fed to standard input
//     "requires": "feature"       // optional, see tests/corpus/corpus_test.cpp
//   }
// Placeholders in args and in expected texts: {package} (the package path),
// {dir} (its directory) and {out} (a fresh empty directory for outputs).
// Names may hold "/" to group cases in directories. A case whose package needs
// files beside it (an unlock-key note) must have a directory of its own.

import { createHash } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { canonicalJson, manifestForHash } from '../lib/canonical.mjs';

// Canonical JSON as the corpus writers use it.
export { canonicalJson, manifestForHash };

export const CORPUS_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'data',
    'corpus');

// Committed packages stay small; bigger cases are made by the C++ tests.
export const MAX_CASE_BYTES = 1024 * 1024;

export const MAGIC = Buffer.from('DVNPROOF', 'ascii');
export const MAX_META_BYTES = 8 * 1024 * 1024;
export const MAX_PLAIN_CHUNK_BYTES = 1024 * 1024;

export function sha256Hex(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// --- deterministic bytes ----------------------------------------------------

// Reproducible pseudo-random bytes, so that rerunning a writer leaves the
// committed corpus unchanged.
export function seededBytes(seed, length) {
  const out = Buffer.alloc(length);
  let filled = 0;
  for (let counter = 0; filled < length; counter++) {
    const block = createHash('sha256').update(`${seed}\u0000${counter}`).digest();
    filled += block.copy(out, filled);
  }
  return out;
}

// --- container --------------------------------------------------------------

// The number of version 2 frames: the metadata chunk plus the media chunks.
export function chunkCountFor(mediaLength, plainChunkBytes) {
  if (mediaLength === 0) {
    return 1;
  }
  return Math.ceil(mediaLength / plainChunkBytes) + 1;
}

// The 14-byte header. `metaLength` may differ from the meta actually written,
// for cases about a lying length field.
export function header(version, metaLength) {
  const out = Buffer.alloc(14);
  MAGIC.copy(out, 0);
  out.writeUInt16BE(version, 8);
  out.writeUInt32BE(metaLength, 10);
  return out;
}

// Header, meta and payload. `meta` is an object (written canonically), a
// string (written as its UTF-8) or a Buffer (written as it is).
export function container(version, meta, payload = Buffer.alloc(0)) {
  let metaBytes;
  if (Buffer.isBuffer(meta)) {
    metaBytes = meta;
  } else if (typeof meta === 'string') {
    metaBytes = Buffer.from(meta, 'utf8');
  } else {
    metaBytes = Buffer.from(canonicalJson(meta), 'utf8');
  }
  return Buffer.concat([header(version, metaBytes.length), metaBytes, payload]);
}

// A version 1 meta for `media` (a Buffer), with the written defaults.
export function metaV1(media, mime, { saltB64, iterations = 1000 } = {}) {
  return {
    v: 1,
    cipher: 'aes-256-gcm',
    kdf: {
      alg: 'pbkdf2-hmac-sha256',
      iterations,
      salt_b64: saltB64 ?? seededBytes(`salt:${mime}:${media.length}`, 16).toString('base64'),
    },
    media: { len: media.length, mime, sha256: sha256Hex(media) },
  };
}

// A version 2 meta for `media`, chunked by `plainChunkBytes`.
export function metaV2(media, mime, { plainChunkBytes = 65536, saltB64, iterations = 1000 } = {}) {
  return {
    ...metaV1(media, mime, { saltB64, iterations }),
    v: 2,
    chunking: {
      aad: 'dvnproof-v2-aad',
      chunks: chunkCountFor(media.length, plainChunkBytes),
      nonce: 'counter-v1',
      plain_chunk_bytes: plainChunkBytes,
    },
  };
}

// --- case files -------------------------------------------------------------

// Removes the cases under `group` (a directory name below the corpus), so a
// writer that drops a case leaves nothing stale behind.
export function clearGroup(group) {
  rmSync(join(CORPUS_DIR, group), { recursive: true, force: true });
}

// Writes <name>.dvnproof (unless `bytes` is null: a case about a missing file)
// and <name>.json. `files` maps names to contents written beside the package.
export function writeCase(name, bytes, sidecar, { files = {} } = {}) {
  for (const key of ['description', 'args', 'exit', 'expect']) {
    if (!(key in sidecar)) {
      throw new Error(`case ${name}: sidecar lacks "${key}"`);
    }
  }
  const base = join(CORPUS_DIR, name);
  mkdirSync(dirname(base), { recursive: true });
  if (bytes !== null) {
    if (bytes.length > MAX_CASE_BYTES) {
      throw new Error(`case ${name}: ${bytes.length} bytes is too big to commit`);
    }
    writeFileSync(`${base}.dvnproof`, bytes);
  }
  for (const [fileName, content] of Object.entries(files)) {
    writeFileSync(join(dirname(base), fileName), content);
  }
  writeFileSync(`${base}.json`, JSON.stringify(sidecar, null, 2) + '\n');
}

// --- expected verifier output -----------------------------------------------

export const LOCKED_LINES = [
  { label: 'File', status: 'unchecked', detail: 'Unlock the package to check the file.' },
  { label: 'Signature', status: 'unchecked', detail: 'Unlock the package to check the signature.' },
  {
    label: 'Date stamp (Polygon)',
    status: 'unchecked',
    detail: 'Not checked yet. This does not upload media.',
  },
];

export const ATTEST_ABSENT = { status: 'absent', signer: null, reason: null };

// The whole output of opening a package without a key.
export function openedExpectation({ version, mime, length, fingerprint, hasRecord = false }) {
  return {
    package: '{package}',
    preview: { version, mime, length, fingerprint, has_record: hasRecord },
    error: null,
    checks: LOCKED_LINES,
    attest: ATTEST_ABSENT,
    media: null,
  };
}

// The whole output of a package that failed to open with a sentence.
export function formatFailureExpectation(sentence) {
  const expect = {
    package: '{package}',
    preview: null,
    checks: [],
    attest: ATTEST_ABSENT,
    media: null,
  };
  if (sentence !== undefined) {
    expect.error = sentence;
  }
  return expect;
}
