// SHA-256 (FIPS 180-4), over a whole array or incrementally.
#pragma once

#include <memory>

#include "core/crypto/bytes.h"

namespace sigilmark::crypto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(ByteView bytes);
  // The digest of everything fed so far; the hasher starts afresh afterwards.
  [[nodiscard]] Digest32 finish();

  static Digest32 digest(ByteView bytes);

 private:
  struct State;
  std::unique_ptr<State> _state;
};

}  // namespace sigilmark::crypto
