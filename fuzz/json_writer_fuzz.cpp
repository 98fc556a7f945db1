// The verifier's JSON output carries texts from the package (titles, names,
// descriptions) whatever bytes they hold. Whatever the bytes: the sanitised
// text is valid UTF-8, sanitising it again changes nothing, valid UTF-8 comes
// through unchanged, and the string literal the writer makes reads back with
// the strict JSON reader as exactly the sanitised text, also inside an object.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/json_writer.h"
#include "core/text.h"
#include "domain/proof/json_reader.h"
#include "fuzz_check.h"

namespace {

using sigilmark::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string clean = sigilmark::cli::sanitizeUtf8(text);
  require(sigilmark::text::isValidUtf8(clean), "sanitised text is valid UTF-8");
  require(sigilmark::cli::sanitizeUtf8(clean) == clean, "sanitising is idempotent");
  if (sigilmark::text::isValidUtf8(text)) {
    require(clean == text, "valid UTF-8 comes through unchanged");
  } else {
    require(clean.find("\xEF\xBF\xBD") != std::string::npos, "ill-formed bytes become U+FFFD");
  }

  const sigilmark::proof::Json literal =
      sigilmark::proof::readJson(sigilmark::cli::jsonString(text));
  require(literal.is_string() && literal.get<std::string>() == clean,
          "the literal reads back as the sanitised text");

  sigilmark::cli::JsonWriter writer;
  writer.beginObject().key(text).value(text).key("list").beginArray().value(text).null().endArray();
  writer.endObject();
  const sigilmark::proof::Json object = sigilmark::proof::readJson(writer.text());
  require(object.is_object() && object.contains(clean), "the text is a key of the object");
  if (clean != "list") {
    require(object.size() == 2 && object[clean] == clean, "the text is the key's value");
  }
  require(object["list"] == sigilmark::proof::Json::array({clean, nullptr}),
          "the text reads back inside an array");
  return 0;
}
