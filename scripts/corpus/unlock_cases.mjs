// Writes the unlock cases of the corpus into tests/data/corpus/unlock/:
// version 1 and version 2 packages sealed by seal.mjs, unlocked by the
// verifier with right, wrong and empty keys, keys from notes and links, and
// damaged or malformed payloads, with the session's sentences and check lines
// each outcome must show.
//
//   node scripts/corpus/unlock_cases.mjs
//
// Chunk-boundary cases use a small plain_chunk_bytes so that every committed
// package stays small.

import { LOCKED_LINES, ATTEST_ABSENT, clearGroup, seededBytes, sha256Hex, writeCase } from './lib.mjs';
import { assembleV2, flipBit, sealV1, sealV2 } from './seal.mjs';

const GROUP = 'unlock';
const KEY = 'harbour-wall-4417';
const NOTE = 'derravon-unlock-key.txt';
const SMALL_CHUNK = 16;

const WRONG_KEY = 'That unlock key does not open this file.';
const MISMATCH = 'The unlocked media does not match the fingerprint recorded in this backup.';
const DID_NOT_UNLOCK = 'The package did not unlock.';
const DATE_UNCHECKED = {
  label: 'Date stamp (Polygon)',
  status: 'unchecked',
  detail: 'Not checked yet. This does not upload media.',
};
const FILE_CONFIRMED = {
  label: 'File',
  status: 'confirmed',
  detail: 'Decrypted media matches the fingerprint recorded in this package.',
};
const NO_SIGNATURE = {
  label: 'Signature',
  status: 'absent',
  detail: 'This package has no owner signature.',
};

const INNER = { title: 'Harbour Wall', description: 'North pier at dawn' };

function media(seed, length) {
  return seededBytes(`unlock:media:${seed}`, length);
}

function preview(version, mime, bytes) {
  return { version, mime, length: bytes.length, fingerprint: sha256Hex(bytes), has_record: false };
}

function unlocked(previewValue, { title, description, downloadName }) {
  return {
    package: '{package}',
    preview: previewValue,
    error: null,
    checks: [FILE_CONFIRMED, NO_SIGNATURE, DATE_UNCHECKED],
    attest: ATTEST_ABSENT,
    media: { title, description, download_name: downloadName, saved_to: null },
  };
}

function wrongKey(previewValue) {
  return {
    package: '{package}',
    preview: previewValue,
    error: WRONG_KEY,
    checks: [
      { label: 'File', status: 'unchecked', detail: DID_NOT_UNLOCK },
      { label: 'Signature', status: 'unchecked', detail: DID_NOT_UNLOCK },
      DATE_UNCHECKED,
    ],
    attest: ATTEST_ABSENT,
    media: null,
  };
}

function mismatch(previewValue) {
  return {
    package: '{package}',
    preview: previewValue,
    error: MISMATCH,
    checks: [{ label: 'File', status: 'failed', detail: MISMATCH }, NO_SIGNATURE, DATE_UNCHECKED],
    attest: ATTEST_ABSENT,
    media: null,
  };
}

// A malformed payload keeps the lines the package was opened with.
function malformed(previewValue, sentence) {
  return {
    package: '{package}',
    preview: previewValue,
    error: sentence,
    checks: LOCKED_LINES,
    attest: ATTEST_ABSENT,
    media: null,
  };
}

function args(key) {
  return ['--json', '--key', key, '{package}'];
}

function add(name, description, bytes, key, exit, expect, extra = {}) {
  writeCase(`${GROUP}/${name}`, bytes, { description, args: args(key), exit, expect }, extra);
}

// A JSON object text of exactly `length` bytes.
function innerOfLength(length) {
  const head = '{"title":"Padded","pad":"';
  const tail = '"}';
  return head + 'x'.repeat(length - head.length - tail.length) + tail;
}

clearGroup(GROUP);

// --- keys ---------------------------------------------------------------------

for (const version of [1, 2]) {
  const seal = version === 1 ? sealV1 : sealV2;
  const bytes = media(`keys-v${version}`, 70);
  const mime = 'image/jpeg';
  const p = preview(version, mime, bytes);
  const sealed = seal({ media: bytes, mime, key: KEY, seed: `keys-v${version}`, innerMeta: INNER,
    plainChunkBytes: SMALL_CHUNK });
  const name = version === 1 ? 'harbour_wall.jpg' : 'derravon_media.bin';
  add(`v${version}-right-key`, `Version ${version} unlocked with its key.`, sealed.bytes, KEY, 0,
      unlocked(p, { title: INNER.title, description: INNER.description, downloadName: name }));
  add(`v${version}-wrong-key`, `Version ${version} with a key one digit off.`, sealed.bytes,
      'harbour-wall-4418', 1, wrongKey(p));
  add(`v${version}-empty-key`, `Version ${version} with the empty key.`, sealed.bytes, '', 1,
      wrongKey(p));
  add(`v${version}-key-with-blanks`,
      `Version ${version}, the key with blanks and a line break around it: the verifier `
      + 'extracts the key from the text it is given, which trims it.',
      sealed.bytes, `  ${KEY}\n`, 0,
      unlocked(p, { title: INNER.title, description: INNER.description, downloadName: name }));

  const emptySealed = seal({ media: bytes, mime, key: '', seed: `empty-key-v${version}`,
    innerMeta: INNER, plainChunkBytes: SMALL_CHUNK });
  add(`v${version}-sealed-with-empty-key`,
      `Version ${version} sealed with the empty key opens with the empty key.`, emptySealed.bytes,
      '', 0, unlocked(p, { title: INNER.title, description: INNER.description, downloadName: name }));
}

// --- version 1 payloads ---------------------------------------------------------

{
  const bytes = media('v1-damage', 64);
  const mime = 'image/png';
  const p = preview(1, mime, bytes);
  const sealed = sealV1({ media: bytes, mime, key: KEY, seed: 'v1-damage', innerMeta: INNER });
  const at = sealed.payloadOffset;
  add('v1-damaged-tag', 'Version 1 with one bit of its tag flipped: a key that does not open it.',
      flipBit(sealed.bytes, at + 12), KEY, 1, wrongKey(p));
  add('v1-damaged-ciphertext', 'Version 1 with one bit of its ciphertext flipped.',
      flipBit(sealed.bytes, at + 40), KEY, 1, wrongKey(p));
  add('v1-trailing-byte', 'Version 1 with one byte appended: it joins the ciphertext, the tag fails.',
      Buffer.concat([sealed.bytes, Buffer.from([0])]), KEY, 1, wrongKey(p));
  add('v1-payload-27-bytes', 'Version 1 whose payload is too short to hold nonce and tag.',
      sealed.bytes.subarray(0, at + 27), KEY, 1, wrongKey(p));

  const other = sealV1({ media: bytes, mime, key: KEY, seed: 'v1-mismatch', innerMeta: INNER,
    claimedSha256: sha256Hex(Buffer.from('other media')) });
  add('v1-fingerprint-mismatch', 'Version 1 whose meta names the SHA-256 of other media.',
      other.bytes, KEY, 1,
      mismatch({ ...p, fingerprint: sha256Hex(Buffer.from('other media')) }));

  const envelopes = [
    ['v1-envelope-truncated', 'Inner envelope of 3 bytes.', Buffer.from([0, 0, 0]),
      'Sigilmarked inner envelope is truncated.'],
    ['v1-envelope-empty', 'Inner envelope of 0 bytes (a 28-byte payload).', Buffer.alloc(0),
      'Sigilmarked inner envelope is truncated.'],
    ['v1-envelope-header-truncated', 'Inner meta length running past the plaintext.',
      Buffer.concat([Buffer.from([0, 0, 1, 0]), Buffer.from('{}')]),
      'Sigilmarked inner envelope header is truncated.'],
    ['v1-inner-meta-not-object', 'Inner meta is a JSON array.',
      Buffer.concat([Buffer.from([0, 0, 0, 2]), Buffer.from('[]'), bytes]),
      'Sigilmarked inner meta is not an object.'],
  ];
  for (const [name, description, envelope, sentence] of envelopes) {
    const broken = sealV1({ media: bytes, mime, key: KEY, seed: name, envelope });
    add(name, `Version 1, right key. ${description}`, broken.bytes, KEY, 1, malformed(p, sentence));
  }
  const notJson = sealV1({ media: bytes, mime, key: KEY, seed: 'v1-inner-meta-not-json',
    innerMetaText: '{title' });
  writeCase(`${GROUP}/v1-inner-meta-not-json`, notJson.bytes, {
    description: 'Version 1, right key, inner meta not JSON: the JSON reader\'s own sentence.',
    args: args(KEY),
    exit: 1,
    expect: { preview: p, checks: LOCKED_LINES, media: null },
  });

  const salt = sealV1({ media: bytes, mime, key: KEY, seed: 'v1-salt',
    editMeta: (meta) => { meta.kdf.salt_b64 = 'not base64!'; } });
  add('v1-salt-malformed', 'A salt outside the Base64 alphabet.', salt.bytes, KEY, 1,
      malformed(p, 'Sigilmarked backup KDF salt is malformed.'));
  const zero = sealV1({ media: bytes, mime, key: KEY, seed: 'v1-iterations',
    editMeta: (meta) => { meta.kdf.iterations = 0; } });
  add('v1-iterations-zero', 'An iteration count of 0 is refused before any derivation.',
      zero.bytes, KEY, 1,
      malformed(p, 'Sigilmarked backup KDF iteration count must be at least 1.'));
}

// --- version 2 payloads ---------------------------------------------------------

{
  // Three media chunks of 16 bytes and a fourth of 5: chunks 0..4.
  const bytes = media('v2-damage', 3 * SMALL_CHUNK + 5);
  const mime = 'video/mp4';
  const p = preview(2, mime, bytes);
  const base = { media: bytes, mime, key: KEY, innerMeta: INNER, plainChunkBytes: SMALL_CHUNK };
  const sealed = sealV2({ ...base, seed: 'v2-damage' });
  const damaged = (index, offset) => {
    const frames = [...sealed.frames];
    frames[index] = flipBit(frames[index], offset);
    return assembleV2(sealed.head, frames);
  };
  add('v2-damaged-metadata-tag', 'The tag of the metadata chunk damaged: the key did not open it.',
      damaged(0, 16), KEY, 1, wrongKey(p));
  add('v2-damaged-third-chunk', 'One bit of the third media chunk flipped.', damaged(3, 32), KEY, 1,
      mismatch(p));
  add('v2-damaged-last-tag', 'The tag of the last media chunk damaged.', damaged(4, 20), KEY, 1,
      mismatch(p));
  const swapped = [...sealed.frames];
  [swapped[1], swapped[2]] = [swapped[2], swapped[1]];
  add('v2-swapped-frames', 'Media chunks 1 and 2 swapped: caught by the nonce counter.',
      assembleV2(sealed.head, swapped), KEY, 1,
      malformed(p, 'Chunk nonce does not match the v2 counter.'));
  add('v2-trailing-byte', 'One byte after the last frame.',
      assembleV2(sealed.head, sealed.frames, Buffer.from([0])), KEY, 1,
      malformed(p, 'Proof package has trailing bytes after the last chunk.'));
  add('v2-truncated', 'The last frame cut one byte short.',
      sealed.bytes.subarray(0, sealed.bytes.length - 1), KEY, 1,
      malformed(p, 'Proof package is truncated.'));
  add('v2-last-frame-missing', 'The last frame missing altogether.',
      assembleV2(sealed.head, sealed.frames.slice(0, -1)), KEY, 1,
      malformed(p, 'Proof package is truncated.'));
  // A frame is read whole before its length is judged against its chunk: one
  // that declares the largest length (1 MiB) and ends early is a cut package.
  const declaringOneMiB = (index) => {
    const frames = [...sealed.frames];
    frames[index] = Buffer.from(frames[index]);
    frames[index].writeUInt32BE(1024 * 1024, 0);
    return assembleV2(sealed.head, frames);
  };
  add('v2-metadata-frame-cut-at-1-mib', 'The metadata frame declares 1 MiB; the package ends first.',
      declaringOneMiB(0), KEY, 1, malformed(p, 'Proof package is truncated.'));
  add('v2-media-frame-cut-at-1-mib', 'A media frame declares 1 MiB; the package ends first.',
      declaringOneMiB(2), KEY, 1, malformed(p, 'Proof package is truncated.'));

  const blanks = sealV2({ ...base, seed: 'v2-blanks', writeMeta: (meta) => JSON.stringify(meta, null, 1) });
  add('v2-meta-with-blanks', 'A meta written with blanks and line breaks.', blanks.bytes, KEY, 1,
      malformed(p, 'Proof package meta is not canonical.'));
  const unsorted = sealV2({ ...base, seed: 'v2-unsorted',
    writeMeta: (meta) => JSON.stringify({ v: meta.v, media: meta.media, kdf: meta.kdf,
      cipher: meta.cipher, chunking: meta.chunking }) });
  add('v2-meta-keys-unsorted', 'A meta with its keys out of order.', unsorted.bytes, KEY, 1,
      malformed(p, 'Proof package meta is not canonical.'));
  const capitals = sealV2({ ...base, seed: 'v2-capitals',
    editMeta: (meta) => { meta.media.sha256 = meta.media.sha256.toUpperCase(); } });
  add('v2-fingerprint-capitals', 'The meta fingerprint in capitals: not the canonical form.',
      capitals.bytes, KEY, 1, malformed(p, 'Proof package meta is not canonical.'));
  const noCipher = sealV2({ ...base, seed: 'v2-default-left-out',
    editMeta: (meta) => { delete meta.cipher; } });
  add('v2-default-left-out', 'A meta without "cipher": its canonical form writes the default.',
      noCipher.bytes, KEY, 1, malformed(p, 'Proof package meta is not canonical.'));

  const otherSha = sha256Hex(Buffer.from('other media'));
  const claimed = sealV2({ ...base, seed: 'v2-mismatch', claimedSha256: otherSha });
  add('v2-fingerprint-mismatch', 'Every chunk opens, but the media is not what the meta names.',
      claimed.bytes, KEY, 1, mismatch({ ...p, fingerprint: otherSha }));

  const metaNotJson = sealV2({ ...base, seed: 'v2-metadata-not-json', innerMetaText: 'title=x' });
  add('v2-metadata-not-json', 'The metadata chunk is not JSON.', metaNotJson.bytes, KEY, 1,
      malformed(p, 'Sigilmarked metadata is not JSON.'));
  const metaArray = sealV2({ ...base, seed: 'v2-metadata-array', innerMetaText: '["x"]' });
  add('v2-metadata-not-object', 'The metadata chunk is a JSON array.', metaArray.bytes, KEY, 1,
      malformed(p, 'Sigilmarked metadata is not an object.'));

  const atLimit = sealV2({ ...base, seed: 'v2-metadata-65536', innerMetaText: innerOfLength(65536) });
  add('v2-metadata-65536', 'A metadata chunk of exactly 65,536 bytes is accepted.', atLimit.bytes,
      KEY, 0, unlocked(p, { title: 'Padded', description: '', downloadName: 'derravon_media.bin' }));
  const overLimit = sealV2({ ...base, seed: 'v2-metadata-65537', innerMetaText: innerOfLength(65537) });
  add('v2-metadata-65537', 'A metadata chunk of 65,537 bytes is refused.', overLimit.bytes, KEY, 1,
      malformed(p, 'Sigilmarked metadata chunk exceeds the v2 limit.'));
}

// --- media lengths at the chunk boundaries ----------------------------------------

for (const [name, length, version] of [
  ['v1-media-empty', 0, 1],
  ['v2-media-empty', 0, 2],
  ['v2-media-one-chunk', SMALL_CHUNK, 2],
  ['v2-media-one-chunk-plus-one', SMALL_CHUNK + 1, 2],
  ['v2-media-two-chunks-plus-five', 2 * SMALL_CHUNK + 5, 2],
]) {
  const bytes = media(name, length);
  const mime = 'audio/wav';
  const seal = version === 1 ? sealV1 : sealV2;
  const sealed = seal({ media: bytes, mime, key: KEY, seed: name, plainChunkBytes: SMALL_CHUNK,
    innerMeta: { title: 'Tide', download_name: 'tide.wav' } });
  add(name, `Version ${version}, ${length} bytes of media in chunks of ${SMALL_CHUNK}.`,
      sealed.bytes, KEY, 0,
      unlocked(preview(version, mime, bytes), {
        title: 'Tide',
        description: '',
        // Version 1 names it from the title, version 2 takes "download_name": both give this.
        downloadName: 'tide.wav',
      }));
}

// --- download names -----------------------------------------------------------------

for (const [name, version, mime, inner, expected] of [
  ['download-v1-title-punctuation', 1, 'image/jpeg', { title: 'Harbour Wall, 3 March!' },
    'harbour_wall_3_march.jpg'],
  ['download-v1-empty-title', 1, 'image/png', {}, 'derravon_media.png'],
  ['download-v1-punctuation-only', 1, 'image/heic', { title: '?!…' }, 'derravon_media.bin'],
  ['download-v1-accented', 1, 'video/quicktime', { title: 'Café Crème' }, 'caf_cr_me.mov'],
  ['download-v1-ignores-download-name', 1, 'audio/mpeg',
    { title: 'Gulls', download_name: 'other.mp3' }, 'gulls.mpg'],
  ['download-v1-mime-capitals', 1, 'IMAGE/PNG', { title: 'Pier' }, 'pier.png'],
  ['download-v2-given', 2, 'image/jpeg', { title: 'Pier', download_name: 'Pier at Dawn.JPG' },
    'Pier at Dawn.JPG'],
  ['download-v2-missing', 2, 'image/jpeg', { title: 'Pier' }, 'derravon_media.bin'],
  ['download-v2-not-a-string', 2, 'image/jpeg', { title: 'Pier', download_name: 7 },
    'derravon_media.bin'],
]) {
  const bytes = media(name, 24);
  const seal = version === 1 ? sealV1 : sealV2;
  const sealed = seal({ media: bytes, mime, key: KEY, seed: name, innerMeta: inner });
  add(name, `Version ${version}: the suggested save name.`, sealed.bytes, KEY, 0,
      unlocked(preview(version, mime, bytes), {
        title: typeof inner.title === 'string' ? inner.title : '',
        description: '',
        downloadName: expected,
      }));
}

// --- keys from notes and links --------------------------------------------------------

{
  const bytes = media('notes', 40);
  const mime = 'image/jpeg';
  const p = preview(2, mime, bytes);
  const noteKey = 'a+b c';
  const sealed = sealV2({ media: bytes, mime, key: noteKey, seed: 'notes', innerMeta: INNER });
  const opened = unlocked(p, { title: INNER.title, description: INNER.description,
    downloadName: 'derravon_media.bin' });
  const notes = [
    ['label-line', 'Hello,\nUnlock key:   a%2Bb%20c  \nRegards\n',
      'A note whose label line carries the key, URL-escaped, among other lines.', 0, opened],
    ['label-lower-case', 'unlock key:a%2Bb%20c', 'The label in lower case with no blank.', 0, opened],
    ['link-fragment', 'Open https://derravon.example/open#key=a%2Bb+c to view.',
      'A link whose fragment carries the key; "+" stands for a blank.', 0, opened],
    ['label-beats-link', 'https://derravon.example/open#key=wrong\nUnlock key: a%2Bb%20c\n',
      'A link first, then the label: the label wins.', 0, opened],
    ['wrong-key', 'Unlock key: a+b+c', 'A note whose key does not open the package.', 1,
      wrongKey(p)],
  ];
  for (const [name, text, description, exit, expect] of notes) {
    writeCase(`${GROUP}/notes/${name}/package`, sealed.bytes, {
      description: `${description} The verifier reads "${NOTE}" beside the package.`,
      args: ['--json', '{package}'],
      exit,
      expect,
    }, { files: { [NOTE]: text } });
  }
  writeCase(`${GROUP}/notes/blank-note/package`, sealed.bytes, {
    description: 'A note of blanks holds no key: the package is only opened.',
    args: ['--json', '{package}'],
    exit: 0,
    expect: { package: '{package}', preview: p, error: null, checks: LOCKED_LINES,
      attest: ATTEST_ABSENT, media: null },
  }, { files: { [NOTE]: '  \n\t\n' } });

  add('link-query', 'A link pasted as the key: its query parameter, URL-decoded.', sealed.bytes,
      'https://derravon.example/open?key=a%2Bb%20c&x=1', 0, opened);
  add('link-fragment-plus', 'A fragment key with "+" for the blank.', sealed.bytes,
      'https://derravon.example/open#key=a%2Bb+c', 0, opened);
  add('link-capital-key', 'A fragment parameter spelled "Key" does not match: the whole link is the key.',
      sealed.bytes, 'https://derravon.example/open#Key=a%2Bb+c', 1, wrongKey(p));
}
