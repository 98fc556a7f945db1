// Known-answer vectors for Keccak-256, EIP-55 addresses and EIP-191
// personal-message signer recovery, made with ethers and @noble/curves
// (versions pinned in package.json) so the C++ code is checked against an
// implementation that shares nothing with it.
//
//   cd scripts/vectors && npm ci && node signature_vectors.mjs
//
// writes tests/data/vectors/signature_vectors.json. Every key is derived from
// a fixed seed text, so a rerun gives the same file.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createHash } from 'node:crypto';
import {
  Wallet, getAddress, hashMessage, keccak256, toUtf8Bytes, getBytes, hexlify, computeAddress,
} from 'ethers';
import { secp256k1 } from '@noble/curves/secp256k1';

import { canonicalJson, manifestForHash } from '../lib/canonical.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outPath = join(here, '..', '..', 'tests', 'data', 'vectors', 'signature_vectors.json');

const N = secp256k1.CURVE.n;
const P = secp256k1.CURVE.Fp.ORDER;
const hex32 = (x) => x.toString(16).padStart(64, '0');
const strip = (h) => (h.startsWith('0x') ? h.slice(2) : h);
const sha256 = (text) => createHash('sha256').update(Buffer.from(text, 'utf8')).digest('hex');
const toBig = (h) => BigInt('0x' + strip(h));

// --- Keccak-256 ------------------------------------------------------------
const pattern = (n) => Buffer.from(Array.from({ length: n }, (_, i) => (i * 7 + 3) & 0xff));
const keccakInputs = [
  { name: 'empty', text: '' },
  { name: 'abc', text: 'abc' },
  { name: 'non_ascii', text: 'Grüße, 世界 🌍' },
  { name: 'long_text', text: 'The quick brown fox jumps over the lazy dog. '.repeat(40) },
  { name: 'rate_minus_one', bytes: pattern(135) },
  { name: 'rate', bytes: pattern(136) },
  { name: 'rate_plus_one', bytes: pattern(137) },
  { name: 'two_blocks', bytes: pattern(272) },
];
const keccak = keccakInputs.map((c) => {
  const bytes = c.bytes ?? Buffer.from(toUtf8Bytes(c.text));
  const entry = { name: c.name, input_hex: Buffer.from(bytes).toString('hex'), digest_hex: strip(keccak256(bytes)) };
  if (c.text !== undefined) entry.text = c.text;
  return entry;
});

// --- keys and EIP-55 -----------------------------------------------------------
const keys = ['owner', 'other', 'third'].map((seed) => {
  const privateKey = keccak256(toUtf8Bytes(`sigilmark test key ${seed}`));
  const wallet = new Wallet(privateKey);
  return {
    seed, private_key: strip(privateKey), public_key: strip(wallet.signingKey.publicKey).slice(2),
    address: wallet.address.toLowerCase(), checksum_address: wallet.address,
  };
});
const checksum = [
  ...keys.map((k) => ({ input: k.address, checksum: k.checksum_address })),
  ...['0x' + 'ab'.repeat(20), 'ABCDEF0123456789ABCDEF0123456789ABCDEF01', '0x' + '00'.repeat(20)].map((a) => ({
    input: a, checksum: getAddress('0x' + strip(a).toLowerCase()),
  })),
];

// --- recovery ---------------------------------------------------------------------
const recover = [];
const personal = (digestHex) => getBytes(hashMessage(getBytes('0x' + digestHex)));
const addressOf = (point) => computeAddress(hexlify(point.toRawBytes(false))).toLowerCase();
// What an independent EIP-191 recovery gives for r, s and the raw v byte, or null.
function nobleRecover(digestHex, r, s, v) {
  const normalisedV = v < 27 ? v + 27 : v;
  if (normalisedV > 34) return null;
  try {
    const sig = new secp256k1.Signature(r, s).addRecoveryBit(normalisedV - 27);
    return addressOf(sig.recoverPublicKey(personal(digestHex)));
  } catch {
    return null;
  }
}
function add(name, digestHex, r, s, v, note) {
  const signatureHex = hex32(r) + hex32(s) + v.toString(16).padStart(2, '0');
  const entry = {
    name, digest_hex: digestHex, message_hash_hex: strip(hexlify(personal(digestHex))), signature_hex: signatureHex,
    address: nobleRecover(digestHex, r, s, v),
  };
  if (note) entry.note = note;
  recover.push(entry);
}

const digests = ['sigilmark manifest one', 'sigilmark manifest two'].map(sha256);
for (const key of keys) {
  const wallet = new Wallet('0x' + key.private_key);
  digests.forEach((digest, i) => {
    const sig = wallet.signingKey.sign(hashMessage(getBytes('0x' + digest)));
    const r = toBig(sig.r);
    const s = toBig(sig.s);
    const signer = key.address;
    // ethers' own EIP-191 signature text, v of 27 or 28.
    const serialized = strip(wallet.signMessageSync(getBytes('0x' + digest)));
    if (serialized !== hex32(r) + hex32(s) + sig.v.toString(16)) throw new Error('ethers disagrees with itself');
    add(`${key.seed}_d${i}_v${sig.v}`, digest, r, s, sig.v);
    add(`${key.seed}_d${i}_v${sig.v - 27}`, digest, r, s, sig.v - 27);
    // The same signature with s replaced by n - s and the parity flipped: still valid.
    const flipped = sig.v === 27 ? 28 : 27;
    add(`${key.seed}_d${i}_high_s`, digest, r, N - s, flipped);
    if (recover.at(-1).address !== signer || recover.at(-3).address !== signer) throw new Error('recovery mismatch');
  });
}

const base = recover[0];
const baseR = toBig(base.signature_hex.slice(0, 64));
const baseS = toBig(base.signature_hex.slice(64, 128));
const digest0 = digests[0];
add('parity_flipped_other_key', digest0, baseR, baseS, base.signature_hex.endsWith('1b') ? 28 : 27,
    'the other parity recovers a different key');
for (const v of [2, 3, 7, 8, 26, 29, 30, 31, 34, 35, 36, 255]) {
  add(`v_${v}`, digest0, baseR, baseS, v);
}
add('r_zero', digest0, 0n, baseS, 27);
add('s_zero', digest0, baseR, 0n, 27);
add('r_equals_n', digest0, N, baseS, 27);
add('s_equals_n', digest0, baseR, N, 27);
add('r_max', digest0, (1n << 256n) - 1n, baseS, 27);
add('s_max', digest0, baseR, (1n << 256n) - 1n, 27);

// An r whose x has no point on the curve.
function hasPoint(x) {
  try { secp256k1.ProjectivePoint.fromHex('02' + hex32(x)); return true; } catch { return false; }
}
let noPoint = 1n;
while (hasPoint(noPoint)) noPoint += 1n;
add('r_not_on_curve', digest0, noPoint, baseS, 27);
add('r_not_on_curve_odd', digest0, noPoint, baseS, 28);

// Recovery ids 2 and 3: x = r + n, which names a point for some small r.
let small = 1n;
while (!hasPoint(small + N)) small += 1n;
const sForHigh = toBig(sha256('sigilmark high recovery id'));
add('recovery_id_2', digest0, small, sForHigh, 29, 'x = r + n lies below p');
add('recovery_id_3', digest0, small, sForHigh, 30, 'x = r + n lies below p');
add('recovery_id_2_beyond_p', digest0, P - N, sForHigh, 29, 'x = r + n is not below p');

// s chosen so that s.R = e.G: the recovered point is at infinity.
{
  const k = toBig(sha256('sigilmark infinity nonce')) % N;
  const R = secp256k1.ProjectivePoint.BASE.multiply(k);
  const r = R.toAffine().x % N;
  const e = toBig(hexlify(personal(digest0))) % N;
  const kInv = modInv(k, N);
  const s = (e * kInv) % N;
  const v = R.toAffine().y % 2n === 0n ? 27 : 28;
  add('recovers_infinity', digest0, r, s, v, 's.R equals e.G');
}
function modInv(a, m) {
  let [oldR, r] = [a % m, m];
  let [oldS, s] = [1n, 0n];
  while (r !== 0n) {
    const q = oldR / r;
    [oldR, r] = [r, oldR - q * r];
    [oldS, s] = [s, oldS - q * s];
  }
  return ((oldS % m) + m) % m;
}

// EIP-2098 compact (64-byte) forms: a valid compact signature that this format
// does not accept, because signatures must be 65 bytes.
const compact = keys.map((key) => {
  const wallet = new Wallet('0x' + key.private_key);
  const sig = wallet.signingKey.sign(hashMessage(getBytes('0x' + digest0)));
  return { name: `${key.seed}_compact`, digest_hex: digest0, signature_hex: strip(sig.compactSerialized), eip2098_address: key.address };
});

const wallets = Object.fromEntries(keys.map((k) => [k.seed, new Wallet('0x' + k.private_key)]));
const signDigest = (seed, digestHex) => strip(wallets[seed].signMessageSync(getBytes('0x' + digestHex)));

// --- proof records: the owner signs the 32 bytes of the manifest hash -------------
const mediaSha = sha256('sigilmark sample media');
const owner = keys[0];
const ownerForms = {
  lower: owner.address,
  eip55: owner.checksum_address,
  capitals: '0X' + strip(owner.address).toUpperCase(),
  no_prefix: strip(owner.address),
};
const records = [];
for (const [form, address] of Object.entries(ownerForms)) {
  for (const signer of form === 'lower' ? ['owner', 'other'] : ['owner']) {
    const manifest = {
      v: 1, media_sha256: mediaSha, media_len: 22, mime: 'image/png',
      captured_at: '2025-03-01T10:20:30Z', owner_address: address, device_key_class: 'software',
    };
    const canonicalText = canonicalJson(manifestForHash(manifest));
    const manifestHash = sha256(canonicalText);
    records.push({
      name: `owner_${form}_signed_by_${signer}`,
      record: { manifest, manifest_hash: manifestHash, owner_signature: signDigest(signer, manifestHash), chain_id: 137 },
      canonical_manifest: canonicalText,
      signer: keys.find((k) => k.seed === signer).address,
    });
  }
}

// --- attestations: the owner signs sha256 of the canonical signed text -----------
const attestHash = records[0].record.manifest_hash;
function attestCase(name, innerFields, attestedAt, signer) {
  const fields = {};
  for (const key of ['description', 'download_name', 'gps_latitude', 'gps_longitude', 'sender_name', 'title']) {
    if (innerFields[key] !== undefined && innerFields[key] !== null) fields[key] = innerFields[key];
  }
  const signedText = canonicalJson({ attested_at: attestedAt, domain: 'dvnproof-attest-v1', fields, manifest_hash: attestHash, v: 1 });
  const digest = sha256(signedText);
  const signature = signDigest(signer, digest);
  return {
    name,
    inner_meta: { ...innerFields, attest: { v: 1, attested_at: attestedAt, owner_signature: '0x' + signature } },
    record: records[0].record,
    signed_text: signedText,
    digest_hex: digest,
    signer: keys.find((k) => k.seed === signer).address,
  };
}
const attest = [
  attestCase('all_fields', {
    title: '', description: 'Harbour at dawn', download_name: 'harbour.jpg', gps_latitude: '59.3293',
    gps_longitude: '18.0686', sender_name: 'Ada', unrelated: 42,
  }, '2025-03-01T10:20:30Z', 'owner'),
  attestCase('no_fields', { other: 'not attested' }, '2025-03-01T10:20:30Z', 'owner'),
  attestCase('escapes', {
    title: 'Tab\tquote" back\\slash /solidus \u0001 é 🌍', sender_name: 'line\nfeed\u001f',
  }, '2025-13-45T99:99:99Z', 'owner'),
  attestCase('null_field_left_out', { title: 'T', sender_name: 'S', description: null }, '2025-03-01T10:20:30Z', 'owner'),
  attestCase('signed_by_other', { title: 'T', sender_name: 'S' }, '2025-03-01T10:20:30Z', 'other'),
];

const doc = {
  about: 'Made by scripts/vectors/signature_vectors.mjs with ethers 6.13.4 and @noble/curves 1.2.0.',
  keccak256: keccak,
  keys,
  checksum,
  recover,
  compact,
  records,
  attest,
};
mkdirSync(dirname(outPath), { recursive: true });
writeFileSync(outPath, JSON.stringify(doc, null, 2) + '\n');
console.log(`wrote ${outPath}: ${keccak.length} keccak, ${recover.length} recover, ${compact.length} compact, ${records.length} records, ${attest.length} attest`);
