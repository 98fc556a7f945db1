/*
 * Builds sealed package bytes from a recipe, in memory or in a file. Both ways go through seal(),
 * which hashes the media, writes the header and meta, derives the key and encrypts either one
 * payload or a run of separately sealed frames. It pulls media from a callback and pushes output
 * into a Sink, so it works piece by piece. Media is read once for its hash and, unless an envelope
 * replaces it, again for encryption, so the callback must give the same bytes both times. Damage
 * options are applied afterwards, by sealPackage() alone.
 */
#include "support/package_writer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace sigilmark::testing {

namespace {

// A copy of `value` without object members whose value is null, at any depth
// (nulls inside arrays stay). Written values are shallow, so recursion is fine.
nlohmann::json withoutNullMembers(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
      if (!member.is_null()) {
        out[key] = withoutNullMembers(member);
      }
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) {
      out.push_back(withoutNullMembers(element));
    }
    return out;
  }
  return value;
}

// Pieces of 1 MiB bound the buffer for hashing and version 1 encryption, and keep each length
// within the int that EVP_EncryptUpdate takes.
constexpr std::size_t kPieceBytes = 1024 * 1024;
constexpr std::size_t kTagBytes = 16;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

void appendUint16Be(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Most significant byte first: 0x00100000 is written as 00 10 00 00.
void appendUint32Be(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void appendUint64Be(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The result only points into `text`, which has to outlive it.
ByteView textBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The OpenSSL calls checked here return 1 for success and 0 or a negative number for failure, so
// anything but 1 throws.
void check(int ok, const char* what) {
  if (ok != 1) {
    throw std::runtime_error(std::string("package writer: ") + what + " failed");
  }
}

std::string hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

// EVP_EncodeBlock writes a terminating NUL that its returned length leaves out, hence the extra
// byte and the resize. A 16-byte salt gets a 25-byte buffer and ends as 24 characters.
std::string base64(ByteView bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Salt and iteration count come from the recipe's fields, not from the meta as written, so
// editMeta or metaText can make the meta disagree with the key really used.
std::array<std::uint8_t, 32> deriveKey(const PackageRecipe& recipe) {
  std::array<std::uint8_t, 32> key{};
  check(
      PKCS5_PBKDF2_HMAC(recipe.key.data(), static_cast<int>(recipe.key.size()), recipe.salt.data(),
                        static_cast<int>(recipe.salt.size()), static_cast<int>(recipe.iterations),
                        EVP_sha256(), static_cast<int>(key.size()), key.data()),
      "PBKDF2");
  return key;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// AES-256-GCM sealing, fed in pieces.
class GcmSealer {
 public:
  // One sealer makes one sealed message: construct it, call update() for the pieces in order, then
  // finish() once for the tag.
  GcmSealer(ByteView key, ByteView nonce, ByteView aad) : _context(EVP_CIPHER_CTX_new()) {
    check(EVP_EncryptInit_ex(_context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr),
          "GCM init");
    // The nonce length has to be set after the cipher is chosen and before the nonce is passed in,
    // so initialisation takes two calls.
    check(EVP_CIPHER_CTX_ctrl(_context.get(), EVP_CTRL_GCM_SET_IVLEN,
                              static_cast<int>(nonce.size()), nullptr),
          "GCM nonce length");
    check(EVP_EncryptInit_ex(_context.get(), nullptr, nullptr, key.data(), nonce.data()),
          "GCM key");
    if (!aad.empty()) {
      int ignored = 0;
      // A null output buffer tells EVP that the input is associated data, authenticated but not
      // encrypted. It has to come before the plaintext.
      check(EVP_EncryptUpdate(_context.get(), nullptr, &ignored, aad.data(),
                              static_cast<int>(aad.size())),
            "GCM AAD");
    }
  }
  // GCM output is as long as its input, so the buffer needs no spare block. Empty input skips the
  // call: an empty vector's data() may be null, which EVP would take as associated data.
  Bytes update(ByteView plaintext) {
    Bytes out(plaintext.size());
    int length = 0;
    if (!plaintext.empty()) {
      check(EVP_EncryptUpdate(_context.get(), out.data(), &length, plaintext.data(),
                              static_cast<int>(plaintext.size())),
            "GCM encrypt");
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  std::array<std::uint8_t, kTagBytes> finish() {
    std::array<std::uint8_t, kTagBytes> tag{};
    int length = 0;
    // GCM holds back no bytes, so the final call gets no output buffer. It completes the tag,
    // which can be read only afterwards.
    check(EVP_EncryptFinal_ex(_context.get(), nullptr, &length), "GCM final");
    check(EVP_CIPHER_CTX_ctrl(_context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()),
          "GCM tag");
    return tag;
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> _context;
};

class Sha256Hasher {
 public:
  Sha256Hasher() : _context(EVP_MD_CTX_new()) {
    check(EVP_DigestInit_ex(_context.get(), EVP_sha256(), nullptr), "SHA-256 init");
  }
  void update(ByteView bytes) {
    check(EVP_DigestUpdate(_context.get(), bytes.data(), bytes.size()), "SHA-256 update");
  }
  std::array<std::uint8_t, 32> finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(_context.get(), digest.data(), &length), "SHA-256 final");
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> _context;
};

// Where sealed bytes go: appended, and patched in place for the version 1
// tag, which stands before the ciphertext but is known only after it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void append(ByteView bytes) = 0;
  virtual void patch(std::uint64_t offset, ByteView bytes) = 0;
  virtual std::uint64_t size() const = 0;
};

class VectorSink final : public Sink {
 public:
  // Holds a reference, so the vector must outlive the sink.
  explicit VectorSink(Bytes& out) : _out(out) {}
  void append(ByteView bytes) override { _out.insert(_out.end(), bytes.begin(), bytes.end()); }
  void patch(std::uint64_t offset, ByteView bytes) override {
    // Overwrites bytes appended earlier; the range is not checked against the vector's size.
    std::copy(bytes.begin(), bytes.end(), _out.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  std::uint64_t size() const override { return _out.size(); }

 private:
  Bytes& _out;
};

class FileSink final : public Sink {
 public:
  explicit FileSink(const std::filesystem::path& path)
      : _file(path, std::ios::binary | std::ios::trunc | std::ios::out) {
    if (!_file) {
      throw std::runtime_error("package writer: cannot create " + path.string());
    }
  }
  void append(ByteView bytes) override {
    // patch() leaves the write position inside the file, so each append goes back to the end
    // first.
    _file.seekp(0, std::ios::end);
    _file.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    // Only append() adds to the size, so a patch has to stay within what was already appended.
    _size += bytes.size();
    failIfBad();
  }
  void patch(std::uint64_t offset, ByteView bytes) override {
    _file.seekp(static_cast<std::streamoff>(offset));
    _file.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    failIfBad();
  }
  std::uint64_t size() const override { return _size; }
  void close() {
    // Closing flushes buffered bytes. A failure there throws here, while the stream's destructor
    // would swallow it.
    _file.close();
    failIfBad();
  }

 private:
  void failIfBad() const {
    if (!_file) {
      throw std::runtime_error("package writer: write failed");
    }
  }
  std::ofstream _file;
  std::uint64_t _size = 0;
};

// The 63 bytes every version 2 chunk is authenticated with.
Bytes chunkAad(std::uint32_t index, std::uint32_t count, bool media, std::uint64_t offset,
               std::uint32_t length, ByteView metaHash) {
  // The fields take 8 + 2 + 4 + 4 + 1 + 8 + 4 + 32 = 63 bytes. With index, count and offset among
  // them, a frame moved to another place no longer authenticates there.
  Bytes aad;
  const std::string magic = "DVNPROOF";
  aad.insert(aad.end(), magic.begin(), magic.end());
  appendUint16Be(aad, 2);
  appendUint32Be(aad, index);
  appendUint32Be(aad, count);
  aad.push_back(media ? 1 : 0);
  appendUint64Be(aad, offset);
  appendUint32Be(aad, length);
  aad.insert(aad.end(), metaHash.begin(), metaHash.end());
  return aad;
}

// Four zero bytes, then the index in big-endian: index 1 gives eleven zero bytes and 01. Each
// frame of a package so gets its own nonce under the shared key.
Bytes chunkNonce(std::uint64_t index) {
  Bytes nonce(4, 0);
  appendUint64Be(nonce, index);
  return nonce;
}

// Chunk 0 holds the inner meta, and the media is rounded up to whole chunks after it. 2,500,000
// bytes in chunks of 1,048,576 make 1 + 3 = 4; empty media leaves just chunk 0. plainChunkBytes
// must not be zero.
std::uint32_t chunkCount(std::uint64_t mediaLength, std::uint32_t plainChunkBytes) {
  return mediaLength == 0 ? 1
                          : static_cast<std::uint32_t>(1 + (mediaLength + plainChunkBytes - 1) /
                                                               plainChunkBytes);
}

// mediaSha256 is the real hash even when the meta claims another, and frameOffsets stays empty
// unless the version is 2.
struct Layout {
  std::string mediaSha256;
  std::size_t payloadOffset = 0;
  std::vector<std::size_t> frameOffsets;
};

Layout seal(Sink& sink, const PackageRecipe& recipe, std::uint64_t mediaLength,
            const MediaSource& media) {
  Layout layout;
  Bytes piece;
  {
    // The hash goes into the meta, which stands before the payload, so the media has to be read
    // through once before anything is written.
    Sha256Hasher hasher;
    for (std::uint64_t offset = 0; offset < mediaLength; offset += kPieceBytes) {
      piece.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, mediaLength - offset)));
      media(offset, piece);
      hasher.update(piece);
    }
    const auto digest = hasher.finish();
    layout.mediaSha256 = hex(digest);
  }

  const std::uint32_t count = chunkCount(mediaLength, recipe.plainChunkBytes);
  nlohmann::json meta = {
      {"cipher", "aes-256-gcm"},
      {"kdf",
       {{"alg", "pbkdf2-hmac-sha256"},
        {"iterations", recipe.iterations},
        {"salt_b64", base64(recipe.salt)}}},
      {"media",
       {{"len", mediaLength},
        {"mime", recipe.mime},
        {"sha256", recipe.claimedSha256.value_or(layout.mediaSha256)}}},
      {"v", recipe.version},
  };
  // Editing these fields changes only what the meta claims; the frames below still follow the
  // recipe's own chunk size and count.
  if (recipe.version == 2) {
    meta["chunking"] = {{"aad", "dvnproof-v2-aad"},
                        {"chunks", count},
                        {"nonce", "counter-v1"},
                        {"plain_chunk_bytes", recipe.plainChunkBytes}};
  }
  if (recipe.proof) {
    meta["proof"] = *recipe.proof;
  }
  // Runs after the other fields are in place, so it can change or remove them. Its result goes
  // unused when the recipe gives metaText.
  if (recipe.editMeta) {
    recipe.editMeta(meta);
  }
  // nlohmann's objects keep keys sorted, and a compact dump writes the
  // escapes of the canonical form; with null members dropped (a record's
  // toJson writes them) it is canonical for the values written here.
  const std::string metaText = recipe.metaText    ? *recipe.metaText
                               : recipe.writeMeta ? recipe.writeMeta(meta)
                                                  : withoutNullMembers(meta).dump();

  Bytes head;
  const std::string magic = "DVNPROOF";
  head.insert(head.end(), magic.begin(), magic.end());
  appendUint16Be(head, static_cast<std::uint16_t>(recipe.version));
  appendUint32Be(head, static_cast<std::uint32_t>(metaText.size()));
  head.insert(head.end(), metaText.begin(), metaText.end());
  sink.append(head);
  // Magic, version and length take 8 + 2 + 4 = 14 bytes, so a 300-byte meta puts the payload at
  // 314.
  layout.payloadOffset = head.size();

  auto key = deriveKey(recipe);
  const std::string innerText = recipe.innerMetaText.value_or(recipe.innerMeta.dump());

  // Every version but 2 gets the single-payload layout, with its own number still in the header.
  if (recipe.version != 2) {
    sink.append(recipe.nonce);
    // Reserves the tag's 16 bytes, so that the ciphertext can be streamed out behind them before
    // the tag is known.
    const std::array<std::uint8_t, kTagBytes> placeholder{};
    sink.append(placeholder);
    GcmSealer sealer(key, recipe.nonce, {});
    // The envelope replaces length prefix, inner meta and media alike; the meta still describes
    // the media that was hashed.
    if (recipe.envelope) {
      sink.append(sealer.update(*recipe.envelope));
    } else {
      Bytes prefix;
      appendUint32Be(prefix, static_cast<std::uint32_t>(innerText.size()));
      sink.append(sealer.update(prefix));
      sink.append(sealer.update(textBytes(innerText)));
      for (std::uint64_t offset = 0; offset < mediaLength; offset += kPieceBytes) {
        piece.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, mediaLength - offset)));
        media(offset, piece);
        sink.append(sealer.update(piece));
      }
    }
    // The tag belongs right after the nonce: with a payload at 314 and a 12-byte nonce, at 326.
    sink.patch(layout.payloadOffset + recipe.nonce.size(), sealer.finish());
    return layout;
  }

  // Hashes the meta exactly as written, so frames match even a reformatted or replaced meta text.
  Sha256Hasher metaHasher;
  metaHasher.update(textBytes(metaText));
  const auto metaHash = metaHasher.finish();
  const auto writeFrame = [&](std::uint32_t index, ByteView plaintext, bool isMedia,
                              std::uint64_t offset) {
    // Taken before the append, while the sink's size is still the start of this frame.
    layout.frameOffsets.push_back(static_cast<std::size_t>(sink.size()));
    const auto length = static_cast<std::uint32_t>(plaintext.size());
    const Bytes nonce = chunkNonce(index);
    GcmSealer sealer(key, nonce, chunkAad(index, count, isMedia, offset, length, metaHash));
    // The whole chunk is encrypted before the frame is put together, because the tag stands ahead
    // of the ciphertext. A frame is length (4), nonce (12), tag (16), ciphertext.
    Bytes ciphertext = sealer.update(plaintext);
    const auto tag = sealer.finish();
    Bytes frame;
    appendUint32Be(frame, length);
    frame.insert(frame.end(), nonce.begin(), nonce.end());
    frame.insert(frame.end(), tag.begin(), tag.end());
    frame.insert(frame.end(), ciphertext.begin(), ciphertext.end());
    sink.append(frame);
  };
  // Written even for empty media. The inner meta is not split, whatever its length.
  writeFrame(0, textBytes(innerText), false, 0);
  for (std::uint32_t index = 1; index < count; ++index) {
    // Widened to 64 bits before multiplying: with 1 MiB chunks, index 4097 starts at 4 GiB, which
    // would wrap to 0 in 32 bits.
    const std::uint64_t offset = std::uint64_t{index - 1} * recipe.plainChunkBytes;
    // The last chunk may be short: of 2,500,000 bytes, chunk 3 starts at 2,097,152 and holds
    // 402,848.
    piece.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(recipe.plainChunkBytes, mediaLength - offset)));
    media(offset, piece);
    writeFrame(index, piece, true, offset);
  }
  std::fill(key.begin(), key.end(), 0);
  return layout;
}

std::uint64_t splitMix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

SealedPackage sealPackage(const PackageRecipe& recipe, std::span<const std::uint8_t> media) {
  SealedPackage sealed;
  VectorSink sink(sealed.bytes);
  // Does no bounds check; seal() asks only for ranges within the length it was given.
  const MediaSource source = [media](std::uint64_t offset, std::span<std::uint8_t> out) {
    std::copy_n(media.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  };
  Layout layout = seal(sink, recipe, media.size(), source);
  sealed.mediaSha256 = layout.mediaSha256;
  sealed.payloadOffset = layout.payloadOffset;
  sealed.frameOffsets = layout.frameOffsets;

  Bytes& bytes = sealed.bytes;
  // A version 2 frame opens with a 4-byte length that version 1 lacks. Starting 4 bytes early lets
  // the same tag and ciphertext offsets serve both, provided the version 1 nonce has 12 bytes.
  const auto frameStart = [&](std::uint32_t index) -> std::size_t {
    if (recipe.version != 2) {
      return sealed.payloadOffset - 4;  // as if version 1 were one frame
    }
    return sealed.frameOffsets.at(index);
  };
  // Flips come before the swap, so their indexes mean the original order: flipping chunk 1 and
  // swapping 1 with 2 leaves the damage in second media position. An index past the last version 2
  // frame throws.
  if (recipe.flipTagOfChunk) {
    // 4 bytes of length and 12 of nonce precede the tag's first byte.
    bytes.at(frameStart(*recipe.flipTagOfChunk) + 16) ^= 0x01;
  }
  if (recipe.flipCiphertextOfChunk) {
    // 32 skips length, nonce and tag. The chunk needs at least one byte of ciphertext, or this
    // hits the next frame or throws.
    bytes.at(frameStart(*recipe.flipCiphertextOfChunk) + 32) ^= 0x01;
  }
  if (recipe.swapFrames && recipe.version == 2) {
    const auto frame = [&](std::uint32_t index) {
      const std::size_t begin = sealed.frameOffsets.at(index);
      const std::size_t end =
          index + 1 < sealed.frameOffsets.size() ? sealed.frameOffsets[index + 1] : bytes.size();
      return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
    };
    // Frames can differ in length, so all are copied out, reordered and written again, with
    // frameOffsets updated to the new starts.
    std::vector<Bytes> frames;
    for (std::uint32_t i = 0; i < sealed.frameOffsets.size(); ++i) {
      frames.push_back(frame(i));
    }
    std::swap(frames.at(recipe.swapFrames->first), frames.at(recipe.swapFrames->second));
    bytes.resize(sealed.payloadOffset);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      sealed.frameOffsets[i] = bytes.size();
      bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
    }
  }
  // Added last, because the swap takes the end of the buffer as the end of the last frame.
  bytes.insert(bytes.end(), recipe.trailingBytes, 0x00);
  return sealed;
}

// The recipe is taken by value, so editRecipe leaves the caller's copy alone. editBytes sees the
// package after the recipe's own damage options.
SealedPackage sealEdited(PackageRecipe recipe, std::span<const std::uint8_t> media,
                         const std::function<void(PackageRecipe&)>& editRecipe,
                         const std::function<void(SealedPackage&)>& editBytes) {
  if (editRecipe) {
    editRecipe(recipe);
  }
  SealedPackage sealed = sealPackage(recipe, media);
  if (editBytes) {
    editBytes(sealed);
  }
  return sealed;
}

std::string writeSealedPackage(const std::filesystem::path& path, const PackageRecipe& recipe,
                               std::uint64_t mediaLength, const MediaSource& media) {
  FileSink sink(path);
  Layout layout = seal(sink, recipe, mediaLength, media);
  // Closed before returning, so a hash comes back only if the file's last flush succeeded.
  sink.close();
  return layout.mediaSha256;
}

void fillPatternMedia(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out) {
  // Word w of the stream is splitMix64(seed, w): any offset can be produced
  // without producing what comes before it.
  std::uint64_t word = offset / 8;
  // Offset 10 starts in word 1 at its third byte. Only the first word is entered midway, so skip
  // is cleared after it.
  std::size_t skip = static_cast<std::size_t>(offset % 8);
  std::size_t done = 0;
  // Mixing the seed first keeps nearby seeds apart; with plain seed + word, seed 2 would repeat
  // seed 1's stream one word later.
  const std::uint64_t base = splitMix64(seed);
  while (done < out.size()) {
    const std::uint64_t value = splitMix64(base + word);
    for (std::size_t byte = skip; byte < 8 && done < out.size(); ++byte) {
      // Low byte first by shifting, so the stream does not depend on the host's byte order.
      out[done++] = static_cast<std::uint8_t>(value >> (8 * byte));
    }
    skip = 0;
    ++word;
  }
}

std::vector<std::uint8_t> patternMedia(std::size_t length, std::uint64_t seed) {
  std::vector<std::uint8_t> media(length);
  fillPatternMedia(seed, 0, media);
  return media;
}

MediaSource patternSource(std::uint64_t seed) {
  return [seed](std::uint64_t offset, std::span<std::uint8_t> out) {
    fillPatternMedia(seed, offset, out);
  };
}

void writePatternMediaFile(const std::filesystem::path& path, std::uint64_t length,
                           std::uint64_t seed) {
  FileSink sink(path);
  Bytes piece;
  for (std::uint64_t offset = 0; offset < length; offset += kPieceBytes) {
    piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, length - offset)));
    fillPatternMedia(seed, offset, piece);
    sink.append(piece);
  }
  sink.close();
}

std::string innerMetaOfLength(std::size_t length) {
  const std::string head = R"({"title":"Padded","pad":")";
  const std::string tail = R"("})";
  if (length < head.size() + tail.size()) {
    throw std::invalid_argument("innerMetaOfLength: too short");
  }
  // The fixed text takes 27 bytes, so a length of 30 gets three x characters.
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

}  // namespace sigilmark::testing
