#include "domain/proof/json_reader.h"

#include "core/errors.h"

namespace sigilmark::proof {

Json readJson(std::string_view bytes) {
  (void)bytes;
  throw FormatError("JSON reader not available yet.");
}

}  // namespace sigilmark::proof
