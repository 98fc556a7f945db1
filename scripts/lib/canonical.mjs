// Canonical JSON and the manifest's hashed form, as the package format
// describes them, for the scripts that make test data: the known-answer
// vectors (scripts/vectors) and the package corpus (scripts/corpus). Written
// from the format's description over JSON.parse and native UTF-16 strings,
// so that the C++ code is checked against an independent reading of the
// rules. No npm package is used here, so either folder's scripts can import
// it whichever node_modules they have.

// A string: the short escapes, other control characters as \u00xx, lone
// surrogates as \udxxx, everything else (U+007F, U+2028, "/") as it is.
function escapeString(s) {
  let out = '"';
  for (let i = 0; i < s.length; i++) {
    const unit = s.charCodeAt(i);
    if (unit === 0x22) out += '\\"';
    else if (unit === 0x5c) out += '\\\\';
    else if (unit === 0x08) out += '\\b';
    else if (unit === 0x09) out += '\\t';
    else if (unit === 0x0a) out += '\\n';
    else if (unit === 0x0c) out += '\\f';
    else if (unit === 0x0d) out += '\\r';
    else if (unit < 0x20) out += '\\u' + unit.toString(16).padStart(4, '0');
    else if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = i + 1 < s.length ? s.charCodeAt(i + 1) : -1;
      if (next >= 0xdc00 && next <= 0xdfff) {
        out += s[i] + s[i + 1];
        i++;
      } else {
        out += '\\u' + unit.toString(16);
      }
    } else if (unit >= 0xdc00 && unit <= 0xdfff) out += '\\u' + unit.toString(16);
    else out += s[i];
  }
  return out + '"';
}

// What canonicalJson throws for a number that is not whole.
export class CanonicalError extends Error {}

// Sorting by UTF-16 code units, a prefix first: plain < on JS strings.
function compareUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Keys sorted by UTF-16 code units, null (and undefined) members dropped,
// integers only (BigInts too), no white space.
export function canonicalJson(value) {
  if (value === null) return 'null';
  if (value === true) return 'true';
  if (value === false) return 'false';
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'number') {
    if (!Number.isFinite(value) || !Number.isInteger(value)) {
      throw new CanonicalError('Canonical JSON only accepts integers, got ' + String(value));
    }
    // Exact digits of the whole number; negative zero is 0.
    return value === 0 ? '0' : BigInt(value).toString();
  }
  if (typeof value === 'string') return escapeString(value);
  if (Array.isArray(value)) return '[' + value.map(canonicalJson).join(',') + ']';
  if (typeof value === 'object') {
    const keys = Object.keys(value)
      .filter((k) => value[k] !== null && value[k] !== undefined)
      .sort(compareUnits);
    return '{' + keys.map((k) => escapeString(k) + ':' + canonicalJson(value[k])).join(',') + '}';
  }
  throw new Error(`Unsupported canonical JSON type: ${typeof value}`);
}

const strip0x = (hex) => (hex.startsWith('0x') ? hex.slice(2) : hex);

// How a manifest is written before hashing: the fixed keys, their defaults,
// the fingerprint trimmed, lower-cased and without "0x", the owner address
// trimmed and lower-cased (its "0x", if any, kept).
export function manifestForHash(manifest) {
  return {
    captured_at: manifest.captured_at,
    device_key_class: manifest.device_key_class ?? 'software',
    media_len: manifest.media_len,
    media_sha256: strip0x(manifest.media_sha256.trim().toLowerCase()),
    mime: manifest.mime,
    owner_address: manifest.owner_address.trim().toLowerCase(),
    v: manifest.v ?? 1,
  };
}
