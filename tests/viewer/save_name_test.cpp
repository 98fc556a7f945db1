#include "viewer/save_name.h"

#include <gtest/gtest.h>

#include <string>

namespace sigilmark::viewer {
namespace {

constexpr const char* kFallback = "derravon_media.png";

TEST(SaveName, TheSendersNameBecomesOnePlainFileName) {
  struct Row {
    const char* name;
    std::string offered;
    std::string saved;
  };
  const Row rows[] = {
      {"plain", "pier.png", "pier.png"},
      {"climbs out", "../../.bashrc", "bashrc"},
      {"absolute", "/etc/passwd", "passwd"},
      {"Windows folders", "C:\\Users\\me\\pier.png", "pier.png"},
      {"dots only", "..", kFallback},
      {"ends in a folder", "media/", kFallback},
      {"empty", "", kFallback},
      {"control characters",
       "pi\x01"
       "er\n.png",
       "pier.png"},
      {"right-to-left override", "pier\u202Egnp.exe", "piergnp.exe"},
      {"invisible characters", "pi\u200Ber\uFEFF.png", "pier.png"},
      {"blanks of the white-space set", "\u3000 pier.png \u00A0", "pier.png"},
      {"trailing dots and blanks", "pier.png. .", "pier.png"},
      {"a wildcard", "*.jpg", "jpg"},
      {"every refused character", "a*b?c\"d<e>f|g:h.png", "abcdefgh.png"},
      {"a stream name", "pier.png:hidden", "pier.pnghidden"},
      {"a device name", "CON", "_CON"},
      {"a device name with an extension", "nul.txt", "_nul.txt"},
      {"a device name in any case", "Com1.tar.gz", "_Com1.tar.gz"},
      {"a device name with a superscript digit", "LPT\u00B9.log", "_LPT\u00B9.log"},
      {"a device name with a blank before the dot", "aux .png", "_aux .png"},
      {"a longer name is no device", "CONSOLE.txt", "CONSOLE.txt"},
      {"COM without a digit is no device", "COM.txt", "COM.txt"},
      {"a device name after its folder", "x/prn", "_prn"},
      {"the console's input", "CONIN$", "_CONIN$"},
      {"the console's output with an extension", "conout$.txt", "_conout$.txt"},
      {"a longer console name is no device", "CONIN$$", "CONIN$$"},
      {"bytes that are not UTF-8",
       std::string("pi\xff"
                   "er.png",
                   9),
       "pier.png"},
      {"Hebrew letters stay", "\u05D7\u05D5\u05E3.png", "\u05D7\u05D5\u05E3.png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(safeSaveName(row.offered, kFallback), row.saved);
  }
}

TEST(SaveName, ALongNameIsCutToWholeCharactersKeepingItsExtension) {
  std::string name;
  for (int i = 0; i < 300; ++i) {
    name += "\u00E9";  // two bytes each
  }
  const std::string saved = safeSaveName(name + ".mp4", kFallback);
  EXPECT_LE(saved.size(), kMaxSaveNameBytes);
  EXPECT_GE(saved.size(), kMaxSaveNameBytes - 1);
  ASSERT_GE(saved.size(), 4u);
  EXPECT_EQ(saved.substr(saved.size() - 4), ".mp4");
  // Only whole characters were cut: what is left before the extension is é after é.
  const std::string stem = saved.substr(0, saved.size() - 4);
  ASSERT_EQ(stem.size() % 2, 0u);
  for (std::size_t i = 0; i < stem.size(); i += 2) {
    ASSERT_EQ(stem.substr(i, 2), "\u00E9");
  }

  const std::string noExtension = safeSaveName(std::string(400, 'a'), kFallback);
  EXPECT_EQ(noExtension, std::string(kMaxSaveNameBytes, 'a'));
}

// Windows drops a final blank from the file it creates, so the cut must not
// leave one either. Each name below fills the limit exactly up to the end of
// its blanks and goes on past it, without a dot: a cut that reaches a short
// extension goes on before it instead.
TEST(SaveName, ACutNeverEndsTheNameInABlank) {
  struct Row {
    const char* name;
    std::string end;  // what the cut leaves after the kept "…ab"
  };
  const Row rows[] = {
      {"a blank", " "},
      {"blanks", "   "},
      {"a no-break space after a blank", " \u00A0"},
      {"an ideographic space", "\u3000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string kept = std::string(kMaxSaveNameBytes - 1 - row.end.size(), 'a') + "b";
    const std::string offered = kept + row.end + std::string(20, 'c');
    EXPECT_EQ(safeSaveName(offered, kFallback), kept);
  }
}

}  // namespace
}  // namespace sigilmark::viewer
