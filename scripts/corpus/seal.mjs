// Sealing of version 1 and version 2 packages with node:crypto, written from
// the package format's description alone, so that the corpus checks the C++
// unlock against an independent implementation of the format.
//
// Version 1 payload: nonce (12) | GCM tag (16) | ciphertext of the inner
// envelope, no associated data. Inner envelope: N (u32 big-endian) | N bytes
// of inner meta JSON | media.
//
// Version 2 payload: frames back to back, chunk 0 the inner meta JSON, chunks
// 1.. the media in pieces of plain_chunk_bytes. Frame: L (u32) | nonce
// (00000000 | index as u64) | tag (16) | ciphertext (L). Each chunk's AAD is
// "DVNPROOF" | 0002 | index (u32) | count (u32) | kind (0 metadata, 1 media) |
// media offset (u64) | plain length (u32) | SHA-256 of the stored meta bytes.
// All integers big-endian.

import { createCipheriv, createHash, pbkdf2Sync } from 'node:crypto';

import { canonicalJson, chunkCountFor, header, metaV1, metaV2, seededBytes } from './lib.mjs';

export const DEFAULT_ITERATIONS = 1000;

function u32(value) {
  const out = Buffer.alloc(4);
  out.writeUInt32BE(value);
  return out;
}

function u64(value) {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(value));
  return out;
}

export function deriveKey(key, salt, iterations) {
  return pbkdf2Sync(Buffer.from(key, 'utf8'), salt, iterations, 32, 'sha256');
}

function gcmSeal(key, nonce, plaintext, aad) {
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  if (aad !== undefined) {
    cipher.setAAD(aad);
  }
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return { ciphertext, tag: cipher.getAuthTag() };
}

export function chunkAad({ index, count, isMedia, offset, length, metaHash }) {
  const aad = Buffer.concat([
    Buffer.from('DVNPROOF', 'ascii'),
    Buffer.from([0x00, 0x02]),
    u32(index),
    u32(count),
    Buffer.from([isMedia ? 1 : 0]),
    u64(offset),
    u32(length),
    metaHash,
  ]);
  if (aad.length !== 63) {
    throw new Error('chunk AAD must be 63 bytes');
  }
  return aad;
}

export function chunkNonce(index) {
  return Buffer.concat([Buffer.alloc(4), u64(index)]);
}

function innerBytes({ innerMeta = {}, innerMetaText }) {
  return Buffer.from(innerMetaText ?? JSON.stringify(innerMeta), 'utf8');
}

// The stored meta bytes: canonical unless `writeMeta` says otherwise.
function metaBytesOf(meta, writeMeta) {
  return Buffer.from(writeMeta ? writeMeta(meta) : canonicalJson(meta), 'utf8');
}

// Options: media (Buffer), mime, key, seed (names the salt and nonce),
// iterations, innerMeta or innerMetaText, envelope (exact plaintext),
// claimedSha256, editMeta(meta), writeMeta(meta) -> text.
export function sealV1(options) {
  const { media, mime = 'image/jpeg', key, seed, iterations = DEFAULT_ITERATIONS } = options;
  const salt = seededBytes(`unlock:salt:${seed}`, 16);
  const meta = metaV1(media, mime, { iterations, saltB64: salt.toString('base64') });
  if (options.claimedSha256 !== undefined) {
    meta.media.sha256 = options.claimedSha256;
  }
  options.editMeta?.(meta);
  const metaBytes = metaBytesOf(meta, options.writeMeta);
  const inner = innerBytes(options);
  const envelope = options.envelope ?? Buffer.concat([u32(inner.length), inner, media]);
  const nonce = seededBytes(`unlock:nonce:${seed}`, 12);
  const { ciphertext, tag } = gcmSeal(deriveKey(key, salt, iterations), nonce, envelope);
  const head = Buffer.concat([header(1, metaBytes.length), metaBytes]);
  return {
    bytes: Buffer.concat([head, nonce, tag, ciphertext]),
    payloadOffset: head.length,
    fingerprint: meta.media.sha256,
  };
}

// Options as sealV1 (without envelope), plus plainChunkBytes. Returns the
// header and meta, the frames (for damage) and the whole package.
export function sealV2(options) {
  const {
    media,
    mime = 'image/jpeg',
    key,
    seed,
    iterations = DEFAULT_ITERATIONS,
    plainChunkBytes = 65536,
  } = options;
  const salt = seededBytes(`unlock:salt:${seed}`, 16);
  const meta = metaV2(media, mime, { plainChunkBytes, iterations, saltB64: salt.toString('base64') });
  if (options.claimedSha256 !== undefined) {
    meta.media.sha256 = options.claimedSha256;
  }
  options.editMeta?.(meta);
  const metaBytes = metaBytesOf(meta, options.writeMeta);
  const metaHash = createHash('sha256').update(metaBytes).digest();
  const derived = deriveKey(key, salt, iterations);
  const count = chunkCountFor(media.length, plainChunkBytes);

  const frame = (index, plaintext, isMedia, offset) => {
    const nonce = chunkNonce(index);
    const aad = chunkAad({ index, count, isMedia, offset, length: plaintext.length, metaHash });
    const { ciphertext, tag } = gcmSeal(derived, nonce, plaintext, aad);
    return Buffer.concat([u32(ciphertext.length), nonce, tag, ciphertext]);
  };
  const frames = [frame(0, innerBytes(options), false, 0)];
  for (let index = 1; index < count; index++) {
    const offset = (index - 1) * plainChunkBytes;
    frames.push(frame(index, media.subarray(offset, offset + plainChunkBytes), true, offset));
  }
  const head = Buffer.concat([header(2, metaBytes.length), metaBytes]);
  return { head, frames, bytes: Buffer.concat([head, ...frames]), fingerprint: meta.media.sha256 };
}

// Reassembles a version 2 package from (possibly damaged) frames.
export function assembleV2(head, frames, trailing = Buffer.alloc(0)) {
  return Buffer.concat([head, ...frames, trailing]);
}

// A copy of `bytes` with one bit flipped at `offset`.
export function flipBit(bytes, offset) {
  const out = Buffer.from(bytes);
  out[offset] ^= 0x01;
  return out;
}
