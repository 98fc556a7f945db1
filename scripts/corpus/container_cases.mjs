// Writes the inspection cases of the corpus into tests/data/corpus/container/:
// every sentence of the container's failure table, the header bounds,
// version/meta agreement, chunking checks, fingerprint normalisation, damaged
// records and type errors, all opened without a key.
//
//   node scripts/corpus/container_cases.mjs
//
// Cases larger than the committed-size limit (an exactly 8 MiB meta) are made
// by the C++ corpus test at run time instead.

import {
  canonicalJson,
  clearGroup,
  container,
  formatFailureExpectation,
  header,
  metaV1,
  metaV2,
  openedExpectation,
  seededBytes,
  sha256Hex,
  writeCase,
} from './lib.mjs';

const GROUP = 'container';
const ARGS = ['--json', '{package}'];

const media = seededBytes('container:media', 3000);
const fingerprint = sha256Hex(media);
const MIME = 'image/jpeg';
// Inspection never reads the payload; these bytes only make the files look real.
const payload = seededBytes('container:payload', 64);

function opened(name, description, bytes, preview) {
  writeCase(`${GROUP}/${name}`, bytes, {
    description,
    args: ARGS,
    exit: 0,
    expect: openedExpectation(preview),
  });
}

function failed(name, description, bytes, sentence) {
  writeCase(`${GROUP}/${name}`, bytes, {
    description,
    args: ARGS,
    exit: 1,
    expect: formatFailureExpectation(sentence),
  });
}

// Failures the verifier passes on instead of reporting: exit 2, nothing on stdout.
function passedOn(name, description, bytes, args = ARGS) {
  writeCase(`${GROUP}/${name}`, bytes, {
    description,
    args,
    exit: 2,
    expect: {},
    stderr_contains: 'error: ',
  });
}

const v1Preview = { version: 1, mime: MIME, length: media.length, fingerprint };
const v2Preview = { version: 2, mime: MIME, length: media.length, fingerprint };

function withMeta(base, change) {
  const meta = structuredClone(base);
  change(meta);
  return meta;
}

const TRUNCATED = 'Proof package header is truncated.';
const TOO_LARGE = 'Proof package header is too large.';
const NOT_PACKAGE = 'Not a Derravon proof package (missing DVNPROOF header).';
const NOT_OBJECT = 'Proof package meta is not an object.';
const MISMATCH = 'Proof package version does not match its meta.';
const MISSING_KDF_MEDIA = 'Proof package meta is missing kdf or media.';
const MISSING_CHUNKING = 'Chunked proof package is missing chunking.';
const BAD_MODE = 'Unsupported chunked proof mode.';
const BAD_CHUNK_SIZE = 'Unsupported plain chunk size.';
const BAD_COUNT = 'Chunk count does not match the media length.';
const BAD_FINGERPRINT = 'Sigilmarked backup header carries an invalid media fingerprint.';

clearGroup(GROUP);

// --- valid packages ----------------------------------------------------------

const v1 = metaV1(media, MIME);
const v2 = metaV2(media, MIME, { plainChunkBytes: 1024 });

opened('v1-valid', 'Version 1 package with a canonical meta and no record.',
    container(1, v1, payload), v1Preview);
opened('v2-valid', 'Version 2 package, 3000 bytes of media in 1024-byte chunks (4 frames).',
    container(2, v2, payload), v2Preview);
opened('v1-defaults-left-out',
    'Version 1 meta without "v", "cipher" and kdf "alg": the defaults apply.',
    container(1, withMeta(v1, (m) => {
      delete m.v;
      delete m.cipher;
      delete m.kdf.alg;
    }), payload), v1Preview);
opened('v1-nulls-are-defaults', 'Version 1 meta whose "v", "cipher", "chunking" and "proof" are null.',
    container(1, JSON.stringify({ ...v1, v: null, cipher: null, chunking: null, proof: null }), payload),
    v1Preview);
opened('v1-blanks-unsorted-extra-keys',
    'Version 1 meta with blanks, unsorted keys and unknown keys: version 1 has no canonical rule.',
    container(1, JSON.stringify({ media: v1.media, zz: [1, 2], kdf: { ...v1.kdf, extra: true }, v: 1 },
        null, 2), payload), v1Preview);
opened('v1-other-kdf-alg', 'A kdf "alg" naming another algorithm is carried, never checked.',
    container(1, withMeta(v1, (m) => {
      m.kdf.alg = 'argon2id';
    }), payload), v1Preview);
opened('v1-cipher-other', 'A "cipher" naming another cipher is carried, never checked.',
    container(1, withMeta(v1, (m) => {
      m.cipher = 'chacha20-poly1305';
    }), payload), v1Preview);
opened('v1-v-fraction-dropped', 'Meta "v" of 1.9 is read as 1.',
    container(1, JSON.stringify({ ...v1, v: 1.9 }), payload), v1Preview);
opened('v2-v-fraction-dropped', 'Meta "v" of 2.5 on a version 2 header is read as 2.',
    container(2, canonicalJson(v2).replace('"v":2}', '"v":2.5}'), payload), v2Preview);
opened('v1-len-fraction-dropped', 'Media "len" of 3000.75 is read as 3000.',
    container(1, canonicalJson(v1).replace(`"len":${media.length}`, `"len":${media.length}.75`),
        payload), v1Preview);
opened('v1-header-and-meta-only', 'A version 1 file that ends right after its meta: inspection needs nothing more.',
    container(1, v1), v1Preview);
opened('v1-mime-kept-as-stored', 'The MIME type is reported exactly as stored.',
    container(1, withMeta(v1, (m) => {
      m.media.mime = ' Image/JPEG; q=1 ';
    }), payload), { ...v1Preview, mime: ' Image/JPEG; q=1 ' });
opened('v1-chunking-not-object', 'A "chunking" that is not an object counts as absent.',
    container(1, { ...v1, chunking: 'counter-v1' }, payload), v1Preview);

// --- fingerprint -----------------------------------------------------------------

opened('fingerprint-capitals-0x', 'Media sha256 in capitals with "0X": reported as 64 lower-case digits.',
    container(1, withMeta(v1, (m) => {
      m.media.sha256 = '0X' + fingerprint.toUpperCase();
    }), payload), v1Preview);
opened('fingerprint-surrounding-blanks', 'Media sha256 with a blank, a tab and a line break around it.',
    container(1, withMeta(v1, (m) => {
      m.media.sha256 = ' \t0x' + fingerprint + '\n';
    }), payload), v1Preview);
failed('fingerprint-63-digits', 'Media sha256 one digit short.',
    container(1, withMeta(v1, (m) => {
      m.media.sha256 = fingerprint.slice(1);
    }), payload), BAD_FINGERPRINT);
failed('fingerprint-65-digits', 'Media sha256 one digit long.',
    container(1, withMeta(v1, (m) => {
      m.media.sha256 = fingerprint + '0';
    }), payload), BAD_FINGERPRINT);
failed('fingerprint-not-hex', 'Media sha256 with one non-hex character.',
    container(1, withMeta(v1, (m) => {
      m.media.sha256 = 'g' + fingerprint.slice(1);
    }), payload), BAD_FINGERPRINT);
failed('fingerprint-double-prefix', 'Media sha256 behind "0x0x": the prefix is dropped once only.',
    container(1, withMeta(v1, (m) => {
      m.media.sha256 = '0x0x' + fingerprint.slice(2);
    }), payload), BAD_FINGERPRINT);

// --- proof record -----------------------------------------------------------------

const manifest = {
  v: 1,
  media_sha256: fingerprint,
  media_len: media.length,
  mime: MIME,
  captured_at: '2025-03-01T10:20:30Z',
  owner_address: '0x' + seededBytes('container:owner', 20).toString('hex'),
  device_key_class: 'software',
};
const record = {
  manifest,
  manifest_hash: sha256Hex(Buffer.from(canonicalJson(manifest), 'utf8')),
  owner_signature: '0x' + seededBytes('container:signature', 65).toString('hex'),
};

opened('record-readable', 'A readable proof record (its signature is not checked before unlocking).',
    container(1, { ...v1, proof: record }, payload), { ...v1Preview, hasRecord: true });
opened('record-missing-manifest', 'A "proof" without "manifest": the package opens without a record.',
    container(1, { ...v1, proof: { manifest_hash: record.manifest_hash } }, payload), v1Preview);
opened('record-missing-owner-address', 'A manifest without "owner_address": no record.',
    container(1, withMeta({ ...v1, proof: record }, (m) => {
      delete m.proof.manifest.owner_address;
    }), payload), v1Preview);
opened('record-captured-at-word', 'A "captured_at" that is a word, not a date: no record.',
    container(1, withMeta({ ...v1, proof: record }, (m) => {
      m.proof.manifest.captured_at = 'yesterday';
    }), payload), v1Preview);
opened('record-wrong-type', 'A record whose "chain_id" is a text: no record.',
    container(1, withMeta({ ...v1, proof: record }, (m) => {
      m.proof.chain_id = '137';
    }), payload), v1Preview);
opened('record-not-object', 'A "proof" that is an array counts as absent.',
    container(1, { ...v1, proof: [record] }, payload), v1Preview);

// --- header ---------------------------------------------------------------------

failed('empty-file', 'An empty file: the header read runs out.', Buffer.alloc(0), TRUNCATED);
failed('thirteen-bytes', 'Thirteen bytes of a valid header.', header(1, 0).subarray(0, 13), TRUNCATED);
failed('meta-length-beyond-file',
    'The meta length field promises more bytes than the file holds.',
    Buffer.concat([header(1, 5000), Buffer.from(canonicalJson(v1))]), TRUNCATED);
failed('meta-cut-short', 'A valid package cut in the middle of its meta.',
    container(1, v1).subarray(0, 60), TRUNCATED);
failed('meta-length-8MiB-plus-1',
    'A meta length of 8,388,609: refused before the meta is read.', header(1, 8 * 1024 * 1024 + 1),
    TOO_LARGE);
failed('meta-length-max', 'A meta length of 4,294,967,295.', header(1, 0xffffffff), TOO_LARGE);
failed('text-file-too-large',
    'A text file whose bytes 10 to 13 read as a number above 8 MiB: the size rule comes before the magic.',
    Buffer.from('This is just a plain text file, not a package.\n', 'ascii'), TOO_LARGE);
failed('text-file-small-length',
    'A text file whose bytes 10 to 13 read as a small number: the magic is what fails.',
    Buffer.concat([Buffer.from('NOTAPKG!\u0000\u0001', 'latin1'), Buffer.from([0, 0, 0, 2]),
      Buffer.from('{}')]), NOT_PACKAGE);
failed('magic-lower-case', 'Magic "dvnproof" in lower case.',
    Buffer.concat([Buffer.from('dvnproof'), container(1, v1, payload).subarray(8)]), NOT_PACKAGE);
failed('version-0', 'Header version 0.', container(0, v1, payload),
    'Unsupported proof package version 0.');
failed('version-3', 'Header version 3.', container(3, v2, payload), 'Unsupported proof package version 3.');
failed('version-65535', 'Header version 65535.', container(0xffff, v1, payload),
    'Unsupported proof package version 65535.');
failed('version-256', 'Header version bytes 01 00: big-endian 256, not 1.',
    container(0x100, v1, payload), 'Unsupported proof package version 256.');

// --- meta text -------------------------------------------------------------------

failed('meta-empty', 'A meta length of 0: the empty meta is not JSON.', container(1, ''));
failed('meta-invalid-json', 'A meta that is not JSON.', container(1, '{"kdf": {'));
failed('meta-trailing-text', 'A JSON object followed by more text.',
    container(1, canonicalJson(v1) + ' x'));
failed('meta-invalid-utf8', 'A meta with a byte that is not UTF-8 inside a string.',
    container(1, Buffer.concat([Buffer.from('{"x":"'), Buffer.from([0xff]), Buffer.from('"}')])));
failed('meta-byte-order-mark', 'A meta that begins with a UTF-8 byte-order mark.',
    container(1, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(canonicalJson(v1))])));
for (const [name, text] of [['array', '[]'], ['string', '"meta"'], ['number', '42'], ['true', 'true'],
  ['false', 'false'], ['null', 'null']]) {
  failed(`meta-${name}`, `A meta that is the JSON ${name} ${text}.`, container(1, text), NOT_OBJECT);
}

// --- kdf and media -------------------------------------------------------------

failed('missing-kdf', 'A meta without "kdf".',
    container(1, withMeta(v1, (m) => delete m.kdf), payload), MISSING_KDF_MEDIA);
failed('missing-media', 'A meta without "media".',
    container(1, withMeta(v1, (m) => delete m.media), payload), MISSING_KDF_MEDIA);
failed('kdf-not-object', 'A "kdf" that is a text.',
    container(1, { ...v1, kdf: 'pbkdf2' }, payload), MISSING_KDF_MEDIA);
failed('media-null', 'A "media" that is null.',
    container(1, JSON.stringify({ ...v1, media: null }), payload), MISSING_KDF_MEDIA);
failed('missing-kdf-before-chunking',
    'Version 2 without "kdf" and without "chunking": the kdf/media rule is checked first.',
    container(2, withMeta(v2, (m) => {
      delete m.kdf;
      delete m.chunking;
    }), payload), MISSING_KDF_MEDIA);

// --- version and meta agreement ---------------------------------------------------

failed('v1-header-meta-v2-no-chunking', 'Version 1 header, meta "v" 2 without "chunking".',
    container(1, withMeta(v1, (m) => {
      m.v = 2;
    }), payload), MISSING_CHUNKING);
failed('v1-header-meta-v3-chunking-not-object', 'Meta "v" 3 whose "chunking" is an array.',
    container(1, { ...v1, v: 3, chunking: [] }, payload), MISSING_CHUNKING);
failed('v1-header-meta-v2-with-chunking', 'Version 1 header, a valid version 2 meta.',
    container(1, v2, payload), MISMATCH);
failed('v1-header-chunking-present', 'Version 1 header, meta "v" 1 with a "chunking" object.',
    container(1, { ...v2, v: 1 }, payload), MISMATCH);
failed('v2-header-meta-v1', 'Version 2 header, a version 1 meta.', container(2, v1, payload), MISMATCH);
failed('v2-header-meta-without-v', 'Version 2 header, "chunking" present but "v" left out (so 1).',
    container(2, withMeta(v2, (m) => delete m.v), payload), MISMATCH);
failed('v2-header-meta-v3', 'Version 2 header, meta "v" 3 with a valid "chunking".',
    container(2, { ...v2, v: 3 }, payload), MISMATCH);
failed('v2-header-chunking-not-object', 'Version 2 header, "chunking" a text: counts as absent.',
    container(2, { ...v2, chunking: 'x' }, payload), MISSING_CHUNKING);
failed('v2-mismatch-before-chunking-checks',
    'Version 1 header, version 2 meta with a broken chunking: the mismatch is reported, not the chunking.',
    container(1, withMeta(v2, (m) => {
      m.chunking.nonce = 'random';
    }), payload), MISMATCH);

// --- chunking --------------------------------------------------------------------

const empty = Buffer.alloc(0);
const emptyV2 = metaV2(empty, 'audio/wav');
opened('v2-empty-media', 'Version 2, media length 0, one frame (the metadata chunk).',
    container(2, emptyV2, payload),
    { version: 2, mime: 'audio/wav', length: 0, fingerprint: sha256Hex(empty) });
failed('v2-empty-media-zero-chunks', 'Version 2, media length 0, "chunks" 0.',
    container(2, withMeta(emptyV2, (m) => {
      m.chunking.chunks = 0;
    }), payload), BAD_COUNT);
failed('v2-chunks-one-short', 'Version 2, "chunks" one below the count for the media length.',
    container(2, withMeta(v2, (m) => {
      m.chunking.chunks -= 1;
    }), payload), BAD_COUNT);
failed('v2-chunks-one-over', 'Version 2, "chunks" one above the count for the media length.',
    container(2, withMeta(v2, (m) => {
      m.chunking.chunks += 1;
    }), payload), BAD_COUNT);
failed('v2-chunks-negative', 'Version 2, "chunks" -1.',
    container(2, withMeta(v2, (m) => {
      m.chunking.chunks = -1;
    }), payload), BAD_COUNT);
for (const [length, size, chunks] of [[1, 1048576, 2], [1048576, 1048576, 2], [1048577, 1048576, 3],
  [3000, 1000, 4], [3001, 1000, 5], [7, 1, 8]]) {
  const fake = { len: length, mime: 'video/mp4', sha256: fingerprint };
  opened(`v2-count-${length}-by-${size}`,
      `Version 2, media length ${length} in chunks of ${size}: ${chunks} frames.`,
      container(2, { ...v2, media: fake, chunking: { ...v2.chunking, chunks, plain_chunk_bytes: size } },
          payload),
      { version: 2, mime: 'video/mp4', length, fingerprint });
}
opened('v2-chunk-size-max', 'Version 2, "plain_chunk_bytes" 1,048,576 (the largest allowed).',
    container(2, metaV2(media, MIME, { plainChunkBytes: 1048576 }), payload), v2Preview);
opened('v2-chunk-size-1', 'Version 2, "plain_chunk_bytes" 1 (the smallest allowed).',
    container(2, metaV2(media, MIME, { plainChunkBytes: 1 }), payload), v2Preview);
failed('v2-chunk-size-too-big', 'Version 2, "plain_chunk_bytes" 1,048,577.',
    container(2, withMeta(v2, (m) => {
      m.chunking.plain_chunk_bytes = 1048577;
    }), payload), BAD_CHUNK_SIZE);
failed('v2-chunk-size-0', 'Version 2, "plain_chunk_bytes" 0.',
    container(2, withMeta(v2, (m) => {
      m.chunking.plain_chunk_bytes = 0;
    }), payload), BAD_CHUNK_SIZE);
failed('v2-nonce-capital', 'Version 2, nonce "Counter-v1": the scheme names are case-sensitive.',
    container(2, withMeta(v2, (m) => {
      m.chunking.nonce = 'Counter-v1';
    }), payload), BAD_MODE);
failed('v2-aad-other', 'Version 2, aad "dvnproof-v1-aad".',
    container(2, withMeta(v2, (m) => {
      m.chunking.aad = 'dvnproof-v1-aad';
    }), payload), BAD_MODE);
failed('v2-aad-missing', 'Version 2 without "aad" (empty by default).',
    container(2, withMeta(v2, (m) => delete m.chunking.aad), payload), BAD_MODE);
failed('v2-mode-before-size', 'Version 2 with a wrong nonce and a chunk size of 0: the mode is checked first.',
    container(2, withMeta(v2, (m) => {
      m.chunking.nonce = 'x';
      m.chunking.plain_chunk_bytes = 0;
    }), payload), BAD_MODE);
failed('v2-size-before-count', 'Version 2 with a chunk size of 0 and a wrong count: the size is checked first.',
    container(2, withMeta(v2, (m) => {
      m.chunking.plain_chunk_bytes = 0;
      m.chunking.chunks = 99;
    }), payload), BAD_CHUNK_SIZE);
opened('v2-meta-not-canonical',
    'Version 2 meta with blanks and without defaults: inspection accepts it (unlocking does not).',
    container(2, JSON.stringify(withMeta(v2, (m) => {
      delete m.cipher;
      delete m.kdf.alg;
      m.media.sha256 = fingerprint.toUpperCase();
    }), null, 1), payload), v2Preview);

// --- failures passed on (type and invalid-argument errors, file system) -----------

passedOn('type-media-len-missing', 'Media without "len": a type error, exit 2.',
    container(1, withMeta(v1, (m) => delete m.media.len), payload));
passedOn('type-media-mime-number', 'Media "mime" is a number: a type error.',
    container(1, withMeta(v1, (m) => {
      m.media.mime = 7;
    }), payload));
passedOn('type-media-sha256-null', 'Media "sha256" is null: a required key is missing.',
    container(1, JSON.stringify(withMeta(v1, (m) => {
      m.media.sha256 = null;
    })), payload));
passedOn('type-kdf-iterations-text', 'Kdf "iterations" is a text.',
    container(1, withMeta(v1, (m) => {
      m.kdf.iterations = '1000';
    }), payload));
passedOn('type-kdf-salt-missing', 'Kdf without "salt_b64".',
    container(1, withMeta(v1, (m) => delete m.kdf.salt_b64), payload));
passedOn('type-v-text', 'Meta "v" is the text "1".', container(1, { ...v1, v: '1' }, payload));
passedOn('type-cipher-number', 'Meta "cipher" is a number.', container(1, { ...v1, cipher: 256 }, payload));
passedOn('type-chunks-text', 'Chunking "chunks" is a text.',
    container(2, withMeta(v2, (m) => {
      m.chunking.chunks = '4';
    }), payload));
passedOn('type-chunking-nonce-number', 'Chunking "nonce" is a number.',
    container(2, withMeta(v2, (m) => {
      m.chunking.nonce = 1;
    }), payload));
passedOn('type-kdf-alg-boolean', 'Kdf "alg" is false: a type error, although "alg" is never checked.',
    container(1, withMeta(v1, (m) => {
      m.kdf.alg = false;
    }), payload));
passedOn('v2-negative-media-length',
    'Version 2 with media "len" -1: the chunk count rejects the length (invalid argument).',
    container(2, withMeta(v2, (m) => {
      m.media.len = -1;
    }), payload));
passedOn('missing-file', 'A package path where no file exists.', null);
passedOn('directory', 'A directory given as the package.', null, ['--json', '{dir}']);

// --- usage --------------------------------------------------------------------

passedOn('usage-unknown-option', 'An unknown option is a usage error.', container(1, v1, payload),
    ['--json', '--verbose', '{package}']);
passedOn('usage-two-packages', 'Two packages are a usage error.', container(1, v1, payload),
    ['--json', '{package}', '{package}']);
passedOn('usage-key-and-key-file', '--key and --key-file together are a usage error.',
    container(1, v1, payload), ['--json', '--key', 'k', '--key-file', '-', '{package}']);
passedOn('usage-missing-value', 'An option without its value is a usage error.',
    container(1, v1, payload), ['--json', '{package}', '--save']);

console.log('container cases written');
