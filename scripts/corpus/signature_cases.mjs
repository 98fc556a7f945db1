// Writes the signature cases of the corpus into tests/data/corpus/signatures/:
// sealed version 1 packages, unlocked with a key on the command line, whose
// proof records and attestations exercise the File and Signature lines and
// every attestation state.
//
//   node scripts/corpus/signature_cases.mjs
//
// Records and attestations are signed here with ethers (EIP-191 personal
// messages), so the verifier is checked against an independent signer.

import { Signature, Wallet, getBytes, keccak256, toUtf8Bytes } from 'ethers';

import {
  canonicalJson, clearGroup, manifestForHash, seededBytes, sha256Hex, writeCase,
} from './lib.mjs';
import { sealV1, sealV2 } from './seal.mjs';

const GROUP = 'signatures';
const KEY = 'sigilmark-signature-corpus';
const ARGS = ['--json', '--key', KEY, '{package}'];

const wallet = (seed) => new Wallet(keccak256(toUtf8Bytes(`sigilmark test key ${seed}`)));
const owner = wallet('owner');
const other = wallet('other');
const ownerLower = owner.address.toLowerCase();

const media = seededBytes('signatures:media', 48);
const fingerprint = sha256Hex(media);
const MIME = 'image/png';
const strip = (hex) => (hex.startsWith('0x') ? hex.slice(2) : hex);
const signHash = (signer, hashHex) => strip(signer.signMessageSync(getBytes('0x' + strip(hashHex))));

// --- sealing -------------------------------------------------------------------

function seal(name, innerMetaText, proof, version) {
  const sealer = version === 2 ? sealV2 : sealV1;
  return sealer({
    media,
    mime: MIME,
    key: KEY,
    seed: `signatures:${name}`,
    innerMetaText,
    editMeta: (meta) => {
      if (proof !== undefined) {
        meta.proof = proof;
      }
    },
  }).bytes;
}

// --- records ------------------------------------------------------------------

// The hash of the manifest's canonical hashed form.
function manifestHash(manifest) {
  return sha256Hex(Buffer.from(canonicalJson(manifestForHash(manifest)), 'utf8'));
}

function record({ ownerAddress = owner.address, mediaSha = fingerprint, signer = owner } = {}) {
  const manifest = {
    v: 1,
    media_sha256: mediaSha,
    media_len: media.length,
    mime: MIME,
    captured_at: '2025-03-01T10:20:30Z',
    owner_address: ownerAddress,
    device_key_class: 'software',
  };
  const hash = manifestHash(manifest);
  return { manifest, manifest_hash: hash, owner_signature: signHash(signer, hash), chain_id: 137 };
}

// --- attestations ---------------------------------------------------------------

const ATTESTED = ['description', 'download_name', 'gps_latitude', 'gps_longitude', 'sender_name', 'title'];
const ATTESTED_AT = '2025-03-02T08:00:00Z';

function attestation(fields, hash, { signer = owner, attestedAt = ATTESTED_AT } = {}) {
  const signed = {};
  for (const key of ATTESTED) {
    if (fields[key] !== undefined && fields[key] !== null) {
      signed[key] = fields[key];
    }
  }
  const text = canonicalJson({
    attested_at: attestedAt,
    domain: 'dvnproof-attest-v1',
    fields: signed,
    manifest_hash: strip(hash.trim().toLowerCase()),
    v: 1,
  });
  return { v: 1, attested_at: attestedAt, owner_signature: '0x' + signHash(signer, sha256Hex(Buffer.from(text, 'utf8'))) };
}

// --- expected lines -----------------------------------------------------------------

const FILE_OK = { label: 'File', status: 'confirmed', detail: 'Decrypted media matches the fingerprint recorded in this package.' };
const FILE_NOT_MANIFEST = { label: 'File', status: 'failed', detail: 'Decrypted media does not match the signed manifest.' };
const SIG_OK = { label: 'Signature', status: 'confirmed', detail: `Signature recovers to ${ownerLower}.` };
const SIG_ABSENT = { label: 'Signature', status: 'absent', detail: 'This package has no owner signature.' };
const SIG_HASH = { label: 'Signature', status: 'failed', detail: 'Canonical manifest hash does not match the embedded manifest hash.' };
const SIG_NOT_OWNER = { label: 'Signature', status: 'failed', detail: 'Owner signature does not recover to the manifest owner address.' };
const SIG_UNCHECKABLE = { label: 'Signature', status: 'failed', detail: 'Owner signature could not be checked.' };
const DATE = { label: 'Date stamp (Polygon)', status: 'unchecked', detail: 'Not checked yet. This does not upload media.' };

const ABSENT = { status: 'absent', signer: null, reason: null };
const VALID = { status: 'valid', signer: ownerLower, reason: null };
const invalid = (reason) => ({ status: 'invalid', signer: null, reason });

function unlocked(name, description, {
  inner = {}, innerText, proof, file = FILE_OK, signature = SIG_OK, attest = ABSENT, version = 1,
}) {
  const checks = [file, signature, DATE];
  const exit = checks.some((line) => line.status === 'failed') ? 1 : 0;
  writeCase(`${GROUP}/${name}`, seal(name, innerText ?? JSON.stringify(inner), proof, version), {
    description,
    args: ARGS,
    exit,
    expect: { error: null, preview: { version, has_record: proof !== undefined }, checks, attest },
  });
}

clearGroup(GROUP);

// Signature and File lines.
const base = record();
unlocked('valid', 'A record signed by its owner: File and Signature confirmed.', { proof: base });
unlocked('valid-v2', 'A chunked (version 2) package with a record signed by its owner.', { proof: base, version: 2 });
unlocked('signed-by-other-key', 'The manifest hash signed by another key.', {
  proof: record({ signer: other }), signature: SIG_NOT_OWNER,
});
{
  const low = structuredClone(base);
  const v = parseInt(low.owner_signature.slice(128), 16);
  low.owner_signature = low.owner_signature.slice(0, 128) + (v - 27).toString(16).padStart(2, '0');
  unlocked('v-zero-or-one', 'The signature\'s last byte written as 0 or 1 stands for 27 or 28.', { proof: low });
}
{
  const compact = structuredClone(base);
  compact.owner_signature = strip(Signature.from('0x' + base.owner_signature).compactSerialized);
  unlocked('signature-64-bytes', 'An EIP-2098 compact (64-byte) signature is not accepted.', {
    proof: compact, signature: SIG_UNCHECKABLE,
  });
}
unlocked('owner-eip55', 'Owner address stored in EIP-55 mixed case.', { proof: record({ ownerAddress: owner.address }) });
unlocked('owner-capitals', 'Owner address stored as 0X and capitals.', {
  proof: record({ ownerAddress: '0X' + strip(ownerLower).toUpperCase() }),
});
unlocked('owner-without-prefix', 'Owner address stored without "0x" (signed that way).', {
  proof: record({ ownerAddress: strip(ownerLower) }),
});
{
  const edited = structuredClone(base);
  edited.manifest.mime = 'image/jpeg';
  unlocked('manifest-edited-after-signing', 'The manifest MIME type changed after signing; the record keeps the old hash.', {
    proof: edited, signature: SIG_HASH,
  });
}
{
  const prefixed = structuredClone(base);
  prefixed.manifest_hash = '0x' + base.manifest_hash;
  unlocked('manifest-hash-0x', 'A manifest hash written with "0x" does not equal the canonical hash.', {
    proof: prefixed, signature: SIG_HASH,
  });
  const capitals = structuredClone(base);
  capitals.manifest_hash = base.manifest_hash.toUpperCase();
  unlocked('manifest-hash-capitals', 'A manifest hash written in capitals is accepted.', { proof: capitals });
}
unlocked('media-sha256-capitals', 'The manifest fingerprint in capitals matches the media.', {
  proof: record({ mediaSha: fingerprint.toUpperCase() }),
});
unlocked('media-sha256-0x', 'The manifest fingerprint with "0x" fails the File check; its canonical form still verifies.', {
  proof: record({ mediaSha: '0x' + fingerprint }), file: FILE_NOT_MANIFEST,
});
unlocked('no-record', 'No proof record: File confirmed, Signature absent.', { signature: SIG_ABSENT });

// Attestations, with the valid record.
const fields = {
  title: '', description: 'Harbour at dawn', download_name: 'harbour.png',
  gps_latitude: '59.3293', gps_longitude: '18.0686', sender_name: 'Ada',
};
const good = attestation(fields, base.manifest_hash);
const attested = (name, description, inner, attest, options = {}) =>
  unlocked(`attest-${name}`, description, { proof: base, inner, attest, ...options });

attested('valid', 'Every attested field, an empty title among them, signed by the owner.', { ...fields, attest: good }, VALID);
attested('valid-v2', 'The valid attestation in a chunked (version 2) package.',
    { ...fields, attest: good }, VALID, { version: 2 });
attested('no-fields', 'No attested fields: the signed fields object is empty.',
    { attest: attestation({}, base.manifest_hash) }, VALID);
attested('absent', 'No "attest" member.', { ...fields }, ABSENT);
attested('null', '"attest": null counts as absent.', { ...fields, attest: null }, ABSENT);
attested('version-2', '"v": 2 is an unknown version.', { ...fields, attest: { ...good, v: 2 } }, invalid('unknown attest version'));
attested('version-text', '"v": "1" is an unknown version.', { ...fields, attest: { ...good, v: '1' } }, invalid('unknown attest version'));
unlocked('attest-version-float', '"v": 1.0 is not the integer 1.', {
  proof: base,
  innerText: JSON.stringify({ ...fields, attest: { ...good, v: 'V' } }).replace('"v":"V"', '"v":1.0'),
  attest: invalid('unknown attest version'),
});
unlocked('attest-no-record', 'An attestation in a package without a proof record.', {
  inner: { ...fields, attest: good }, signature: SIG_ABSENT, attest: invalid('no signed record to bind to'),
});
attested('bad-attested-at', 'attested_at with fractional seconds.',
    { ...fields, attest: { ...good, attested_at: '2025-03-02T08:00:00.000Z' } },
    invalid('attested_at must be YYYY-MM-DDTHH:MM:SSZ'));
attested('field-types-after-attested-at', 'A numeric gps_latitude and a bad attested_at: the attested_at reason wins.',
    { ...fields, gps_latitude: 59.3293, attest: { ...good, attested_at: 'soon' } },
    invalid('attested_at must be YYYY-MM-DDTHH:MM:SSZ'));
attested('field-type-order', 'Numeric gps_latitude and title: gps_latitude comes first in the fixed order.',
    { ...fields, gps_latitude: 59.3293, title: 7, attest: good },
    invalid('attest field gps_latitude must be a string'));
attested('empty-title-removed', 'The signed empty title removed: the signature no longer recovers to the owner.',
    { ...fields, title: undefined, attest: good }, invalid('signer is not the owner'));
attested('signed-by-other', 'The attestation signed by another key.',
    { ...fields, attest: attestation(fields, base.manifest_hash, { signer: other }) },
    invalid('signer is not the owner'));
