// Report files written by sigilmark-verify --report: every outcome of a
// check (confirmed, failed, wrong key, inspection only) in every form, read
// back with independent tools (poppler's pdftotext, pdffonts and pdfinfo,
// qpdf --check); package text escaped; the key never written; the package
// and its note refused as destinations; a video's still frame (clips made
// with ffmpeg, the still decoded back with cairo).

#include <cairo.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/container_bytes.h"
#include "support/expected_lines.h"
#include "support/package_writer.h"
#include "support/run_program.h"
#include "support/signature_vectors.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/verifier_process.h"

namespace sigilmark {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PackageRecipe;

const std::string kKey = PackageRecipe{}.key;
const std::string kSampleMedia = "sigilmark sample media";
const std::string kNotUnlocked =
    "The package was not unlocked. This report holds what inspecting it gave.";
const std::string kMediaFailed =
    "The package was unlocked, but its media did not verify; no media is shown as verified.";

std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

// Runs of blanks and line breaks as one blank, so that text a PDF wrapped
// compares with the line it came from.
std::string squeezed(const std::string& text) {
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

testing::ProgramResult tool(const std::string& program, const std::vector<std::string>& args) {
  return testing::runProgram(fs::path("/usr/bin") / program, args);
}

class ReportFileTest : public ::testing::Test {
 protected:
  fs::path writePackage(const std::string& name, PackageRecipe spec,
                        const std::string& media = kSampleMedia) {
    const fs::path directory = work / name;
    fs::create_directories(directory);
    const fs::path path = directory / (name + ".dvnproof");
    testing::writeFile(
        path,
        testing::sealPackage(spec, std::vector<std::uint8_t>(media.begin(), media.end())).bytes);
    return path;
  }

  static PackageRecipe signedSpec() {
    PackageRecipe spec;
    spec.mime = "image/png";
    const json& vector = testing::signatureVector("attest", "all_fields");
    spec.innerMeta = vector.at("inner_meta");
    spec.proof = vector.at("record");
    return spec;
  }

  testing::VerifierEnd verify(const std::vector<std::string>& args) {
    const testing::VerifierRunner verifier("sigilmark_report_");
    testing::VerifierLaunch launch{args};
    launch.environment.emplace("SIGILMARK_POLYGON_RPC", "http://127.0.0.1:9/");
    return verifier.run(launch);
  }

  testing::TempDir work{"sigilmark_report_work_"};
};

struct OutcomeCase {
  const char* name;
  std::string media;
  std::vector<std::string> keyArgs;
  int exit;
  bool unlocked;
  // Version 2 media chunk (counted from 1) whose ciphertext is flipped.
  std::optional<std::uint32_t> damagedChunk = std::nullopt;
  // The meta claims a fingerprint other than the media's.
  bool wrongFingerprint = false;
};

constexpr std::uint32_t kSmallChunk = 64;

TEST_F(ReportFileTest, EveryOutcomeInEveryForm) {
  const OutcomeCase cases[] = {
      {"confirmed", kSampleMedia, {"--key", kKey}, 0, true},
      // The record's manifest names the sample media; this package holds other bytes.
      {"failed", "other media", {"--key", kKey}, 1, true},
      {"wrong-key", kSampleMedia, {"--key", testing::expected::kWrongKey}, 1, false},
      {"inspect-only", kSampleMedia, {}, 0, false},
      // Ten chunks of media, the fourth (media bytes 192 to 256 of 640) damaged.
      {"damaged", std::string(10 * kSmallChunk, 'm'), {"--key", kKey}, 1, false, 4},
      {"wrong-fingerprint", kSampleMedia, {"--key", kKey}, 1, false, std::nullopt, true},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    PackageRecipe spec = signedSpec();
    if (c.damagedChunk) {
      spec.plainChunkBytes = kSmallChunk;
      spec.flipCiphertextOfChunk = *c.damagedChunk;
    }
    if (c.wrongFingerprint) {
      spec.claimedSha256 = std::string(64, 'a');
    }
    const fs::path package = writePackage(c.name, spec, c.media);
    const std::string packageSha = sha256Hex(testing::readFile(package));
    // The damage sentences as the verifier prints them.
    std::vector<std::string> damageLines;
    {
      std::vector<std::string> textArgs = c.keyArgs;
      textArgs.push_back(package.string());
      std::istringstream lines(verify(textArgs).out);
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Damaged: ")) {
          damageLines.push_back(line);
        }
      }
    }
    EXPECT_EQ(damageLines.size(), c.damagedChunk ? 1u : 0u);
    std::vector<std::string> args = c.keyArgs;
    args.insert(args.end(), {"--json", package.string()});
    const testing::VerifierEnd plain = verify(args);
    ASSERT_EQ(plain.exitCode, c.exit) << plain.err;
    const json printed = json::parse(plain.out);

    for (const std::string form : {"pdf", "html", "json"}) {
      SCOPED_TRACE(form);
      const fs::path report = work / (std::string(c.name) + "-report." + form);
      std::vector<std::string> withReport = {"--report", report.string()};
      withReport.insert(withReport.end(), args.begin(), args.end());
      const testing::VerifierEnd run = verify(withReport);
      EXPECT_EQ(run.exitCode, c.exit) << run.err;
      EXPECT_EQ(run.out, plain.out) << "the JSON output does not change with --report";
      ASSERT_TRUE(fs::is_regular_file(report));
      const std::string bytes = testing::readText(report);
      EXPECT_FALSE(contains(bytes, kKey)) << "the unlock key is in the report";

      std::string shown;  // the report's text as a reader sees it
      if (form == "pdf") {
        const testing::ProgramResult text = tool("pdftotext", {report.string(), "-"});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        shown = squeezed(text.out);
        EXPECT_EQ(tool("qpdf", {"--check", report.string()}).exitCode, 0);
        const std::string fonts = tool("pdffonts", {report.string()}).out;
        EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(\+Inter-\S+.* yes yes)"))) << fonts;
        EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(\+SpaceMono-\S+.* yes yes)"))) << fonts;
        const std::string info = tool("pdfinfo", {report.string()}).out;
        EXPECT_TRUE(
            contains(info, "Title:           Verification report: " + package.filename().string()))
            << info;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(Creator:\s+sigilmark-verify \d+\.\d+)")))
            << info;
        EXPECT_TRUE(std::regex_search(info, std::regex(R"(CreationDate:\s+\S.* UTC)"))) << info;
        EXPECT_TRUE(contains(info, "(A4)")) << info;
        EXPECT_FALSE(contains(text.out, kKey));
      } else if (form == "html") {
        shown = squeezed(bytes);
        EXPECT_FALSE(std::regex_search(bytes, std::regex(R"((src|href)=\"(https?:|//))")))
            << "the HTML report loads nothing from outside";
        // The bar: one damaged segment where the damaged chunk lies in the media.
        const std::regex damaged(R"(<rect class="damaged" x="([0-9.]+)%" width="([0-9.]+)%")");
        std::vector<std::pair<double, double>> segments;
        for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), damaged);
             it != std::sregex_iterator(); ++it) {
          segments.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
        }
        if (c.damagedChunk) {
          ASSERT_EQ(segments.size(), 1u) << bytes;
          const double length = static_cast<double>(c.media.size());
          EXPECT_NEAR(segments[0].first, 100.0 * (*c.damagedChunk - 1) * kSmallChunk / length,
                      0.01);
          EXPECT_NEAR(segments[0].second, 100.0 * kSmallChunk / length, 0.01);
          EXPECT_TRUE(contains(bytes, "role=\"img\" aria-label=\"Damage map: " + damageLines[0]))
              << "the bar reads as its sentence";
        } else {
          EXPECT_TRUE(segments.empty());
        }
      } else {
        const json added = json::parse(bytes);
        // The verifier's object, member for member and in its order, then the report's.
        const std::string printedObject = plain.out.substr(0, plain.out.rfind('}'));
        EXPECT_EQ(bytes.rfind(printedObject + ",\"tool\":", 0), 0u) << bytes;
        EXPECT_EQ(added["tool"], "sigilmark-verify");
        EXPECT_EQ(added["package_sha256"], packageSha);
        EXPECT_EQ(added["package_size"], fs::file_size(package));
        EXPECT_EQ(added["unlocked"], c.unlocked);
        EXPECT_EQ(added["record"]["manifest_hash"], signedSpec().proof->at("manifest_hash"));
        EXPECT_EQ(added.contains("damage"), c.damagedChunk.has_value());
        if (c.damagedChunk) {
          EXPECT_EQ(added["damage"], printed["damage"]);
          EXPECT_EQ(added["damage"]["ranges"].size(), 1u);
        }
        continue;
      }
      for (const json& line : printed["checks"]) {
        const std::string text = line["label"].get<std::string>() + " \u2014 " +
                                 line["status"].get<std::string>() + ". " +
                                 line["detail"].get<std::string>();
        EXPECT_TRUE(contains(shown, text)) << text << "\n" << shown;
      }
      if (printed["error"].is_string()) {
        EXPECT_TRUE(contains(shown, printed["error"].get<std::string>())) << shown;
      }
      EXPECT_TRUE(contains(shown, printed["preview"]["fingerprint"].get<std::string>()));
      EXPECT_TRUE(contains(shown, packageSha)) << shown;
      // The key opened the damaged package and the one with a wrong
      // fingerprint; only their media failed.
      const bool mediaFailed = c.damagedChunk.has_value() || c.wrongFingerprint;
      EXPECT_EQ(contains(shown, kNotUnlocked), !c.unlocked && !mediaFailed) << shown;
      EXPECT_EQ(contains(shown, kMediaFailed), mediaFailed) << shown;
      // The Signer section states what the Signature line states, whether or
      // not the media verified; the attestation is judged only with the media.
      const std::string signature = printed["checks"][1]["detail"];
      const std::string signer = printed["checks"][1]["status"] == "confirmed"
                                     ? signature.substr(signature.find("0x"), 42)
                                     : std::string("none");
      const std::string attestation =
          c.unlocked ? printed["attest"]["status"].get<std::string>() : "not checked";
      if (form == "pdf") {
        EXPECT_TRUE(contains(shown, "Signer address " + signer)) << signer << "\n" << shown;
        EXPECT_TRUE(contains(shown, "Attestation " + attestation + " ")) << shown;
      } else {
        EXPECT_TRUE(contains(shown, "<dt>Signer address</dt><dd class=\"mono\">" + signer + "<"))
            << signer << "\n"
            << shown;
        EXPECT_TRUE(contains(shown, "<dt>Attestation</dt><dd>" + attestation + "<")) << shown;
      }
      for (const std::string& sentence : damageLines) {
        EXPECT_TRUE(contains(shown, sentence)) << sentence << "\n" << shown;
      }
    }
  }
}

TEST_F(ReportFileTest, LetterPaperHoldsEveryLine) {
  const fs::path package = writePackage("letter", signedSpec());
  const fs::path report = work / "letter.pdf";
  const testing::VerifierEnd run =
      verify({"--report", report.string(), "--paper", "letter", "--key", kKey, package.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(tool("pdfinfo", {report.string()}).out, "612 x 792 pts (letter)"));
  // The crop box is the page: text past its edge would be missing here.
  const std::string shown = squeezed(tool("pdftotext", {report.string(), "-"}).out);
  EXPECT_TRUE(contains(shown,
                       "A passing check confirms this file and its signed record. It does "
                       "not prove the physical scene was true."))
      << shown;
  EXPECT_TRUE(contains(shown, testing::expected::kFileConfirmed)) << shown;
}

// A known signer's label is in the report, as plain text beside the address.
TEST_F(ReportFileTest, NamesAKnownSigner) {
  const fs::path package = writePackage("known", signedSpec());
  const testing::VerifierEnd first = verify({"--json", "--key", kKey, package.string()});
  const std::string detail = json::parse(first.out).at("checks").at(1).at("detail");
  const std::string address = detail.substr(detail.find("0x"), 42);
  const fs::path book = work / "known-signers.json";
  testing::writeText(book, "{\"" + address + "\": \"Harbour <b>desk</b> phone\"}");

  const fs::path pdf = work / "known.pdf";
  const fs::path html = work / "known.html";
  const fs::path report = work / "known.json";
  for (const fs::path& target : {pdf, html, report}) {
    const testing::VerifierEnd run = verify(
        {"--signers", book.string(), "--report", target.string(), "--key", kKey, package.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  EXPECT_TRUE(contains(squeezed(tool("pdftotext", {pdf.string(), "-"}).out),
                       "Known signer Harbour <b>desk</b> phone"));
  EXPECT_TRUE(contains(testing::readText(html), "Harbour &lt;b&gt;desk&lt;/b&gt; phone"));
  EXPECT_EQ(json::parse(testing::readText(report)).at("signer_label"), "Harbour <b>desk</b> phone");
}

TEST_F(ReportFileTest, PackageTextIsEscaped) {
  PackageRecipe spec;
  spec.mime = "image/png";
  spec.innerMeta = {{"title", "<script>alert(1)</script>\u202eevil"},
                    {"description", "\"><img src=x onerror=alert(2)>"}};
  const fs::path package = writePackage("hostile", spec);
  const fs::path html = work / "hostile.html";
  const fs::path pdf = work / "hostile.pdf";
  ASSERT_EQ(verify({"--report", html.string(), "--key", kKey, package.string()}).exitCode, 0);
  ASSERT_EQ(verify({"--report", pdf.string(), "--key", kKey, package.string()}).exitCode, 0);

  const std::string page = testing::readText(html);
  EXPECT_FALSE(contains(page, "<script")) << page;
  EXPECT_FALSE(contains(page, "<img src=x")) << page;
  EXPECT_TRUE(contains(page, "&lt;script&gt;alert(1)&lt;/script&gt;\\u202eevil")) << page;
  EXPECT_TRUE(contains(page, "&quot;&gt;&lt;img src=x onerror=alert(2)&gt;")) << page;
  EXPECT_FALSE(contains(page, "\u202e")) << "the override is shown, never applied";

  const std::string shown = tool("pdftotext", {pdf.string(), "-"}).out;
  EXPECT_TRUE(contains(shown, "<script>alert(1)</script>\\u202eevil")) << shown;
  EXPECT_FALSE(contains(shown, "\u202e"));
}

// The first data: URL image of an HTML report, decoded by cairo; the colour
// of its centre pixel as 0xRRGGBB, and its size.
struct EmbeddedImage {
  int width = 0;
  int height = 0;
  std::uint32_t centre = 0;
};

struct PngReader {
  const std::vector<unsigned char>* bytes;
  std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<PngReader*>(closure);
  if (source->bytes->size() - source->at < length) {
    return CAIRO_STATUS_READ_ERROR;
  }
  std::memcpy(data, source->bytes->data() + source->at, length);
  source->at += length;
  return CAIRO_STATUS_SUCCESS;
}

std::optional<EmbeddedImage> embeddedPng(const std::string& html) {
  const std::string prefix = "src=\"data:image/png;base64,";
  const std::size_t start = html.find(prefix);
  if (start == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t from = start + prefix.size();
  const std::string text = html.substr(from, html.find('"', from) - from);
  std::vector<unsigned char> png(text.size());
  const int decoded =
      EVP_DecodeBlock(png.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (decoded < 0) {
    return std::nullopt;
  }
  png.resize(
      static_cast<std::size_t>(decoded));  // padding leaves zero bytes past the end: harmless
  PngReader reader{&png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
  std::optional<EmbeddedImage> image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    image.emplace();
    image->width = cairo_image_surface_get_width(surface);
    image->height = cairo_image_surface_get_height(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) +
        static_cast<std::ptrdiff_t>(image->height / 2) * cairo_image_surface_get_stride(surface);
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(image->width / 2) * 4, 4);
    image->centre = pixel & 0xFFFFFFu;
  }
  cairo_surface_destroy(surface);
  return image;
}

std::vector<std::uint8_t> ffmpegClip(const fs::path& out, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  const testing::ProgramResult made = tool("ffmpeg", all);
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return testing::readFile(out);
}

struct StillCase {
  const char* name;
  const char* mime;
  const char* clip;  // the clip the media is cut from
  std::size_t keep;  // bytes kept from the clip's start; 0 for all of it
  bool wrongFingerprint;
  bool hugeFrame;  // the sample entry states 65535 x 65535 pixels
  bool still;
  bool sentence;  // "no still frame"
};

// The verifier's report of a video holds one still of it; a video that
// cannot be decoded, or whose bytes are not the ones its fingerprint names,
// gives the sentence instead and the report is still written; audio (in a
// video container too) gives neither.
TEST_F(ReportFileTest, VideoStillFrame) {
  const fs::path clips = work / "clips";
  fs::create_directories(clips);
  // Solid red for two seconds (the still is taken at one second), in H.264
  // as cameras write it; a second of tone in AAC and in WAV.
  const auto red = ffmpegClip(clips / "red.mp4", {"-f", "lavfi", "-i", "color=c=red:s=320x240:d=2",
                                                  "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const auto tone =
      ffmpegClip(clips / "tone.mp4", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
  const auto wav = ffmpegClip(clips / "tone.wav", {"-f", "lavfi", "-i", "sine=d=1"});
  ASSERT_FALSE(red.empty());
  const StillCase cases[] = {
      {"red", "video/mp4", "red.mp4", 0, false, false, true, false},
      // The index (moov) is written after the frames: half the file has none.
      {"cut", "video/mp4", "red.mp4", red.size() / 2, false, false, false, true},
      // Over the pixel bound of images: refused before a frame is decoded.
      {"huge", "video/mp4", "red.mp4", 0, false, true, false, true},
      // Bytes the fingerprint does not name are never decoded (the package's
      // media then did not verify, which the report says instead).
      {"mismatch", "video/mp4", "red.mp4", 0, true, false, false, false},
      {"audio-in-mp4", "video/mp4", "tone.mp4", 0, false, false, false, false},
      {"wav", "audio/wav", "tone.wav", 0, false, false, false, false},
  };
  for (const StillCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> media = testing::readFile(clips / c.clip);
    if (c.keep != 0) {
      media.resize(c.keep);
    }
    if (c.hugeFrame) {
      // The avc1 sample entry (the last "avc1": the first is a brand in ftyp):
      // its width and height follow 24 bytes after its type.
      const std::string_view type = "avc1";
      const auto at = std::find_end(media.begin(), media.end(), type.begin(), type.end());
      ASSERT_NE(at, media.end());
      std::fill_n(at + 28, 4, std::uint8_t{0xFF});
    }
    PackageRecipe spec;
    spec.mime = c.mime;
    if (c.wrongFingerprint) {
      spec.claimedSha256 = std::string(64, 'a');
    }
    const fs::path package = work / (std::string(c.name) + ".dvnproof");
    testing::writeFile(package, testing::sealPackage(spec, media).bytes);
    const fs::path html = work / (std::string(c.name) + ".html");
    const testing::VerifierEnd run =
        verify({"--report", html.string(), "--key", kKey, package.string()});
    ASSERT_TRUE(fs::is_regular_file(html)) << run.err;
    EXPECT_EQ(run.err, "") << "the decoder says nothing of its own";
    const std::string page = testing::readText(html);
    EXPECT_EQ(contains(page, "This report holds no still frame of the video."), c.sentence);
    const std::optional<EmbeddedImage> still = embeddedPng(page);
    EXPECT_EQ(still.has_value(), c.still);
    if (still) {
      EXPECT_EQ(still->width, 320);
      EXPECT_EQ(still->height, 240);
      const int r = static_cast<int>(still->centre >> 16);
      const int g = static_cast<int>((still->centre >> 8) & 0xFF);
      const int b = static_cast<int>(still->centre & 0xFF);
      EXPECT_TRUE(r > 235 && g < 20 && b < 20) << std::hex << still->centre;
    }
  }
}

TEST_F(ReportFileTest, RefusesThePackageAndItsNote) {
  const fs::path package = writePackage("refuse", signedSpec());
  const fs::path note = package.parent_path() / "derravon-unlock-key.txt";
  testing::writeText(note, "Unlock key: " + kKey + "\n");
  const auto packageBytes = testing::readFile(package);
  // Other names for the same two files.
  const fs::path packageLink = package.parent_path() / "package-link.pdf";
  const fs::path noteLink = package.parent_path() / "note-link.html";
  fs::create_hard_link(package, packageLink);
  fs::create_symlink(note.filename(), noteLink);

  for (const fs::path& target : {packageLink, noteLink}) {
    SCOPED_TRACE(target.filename().string());
    const testing::VerifierEnd run = verify({"--report", target.string(), package.string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(contains(run.err, "Refusing")) << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(testing::readFile(package), packageBytes);
  EXPECT_EQ(testing::readText(note), "Unlock key: " + kKey + "\n");
  EXPECT_EQ(testing::namesIn(package.parent_path()).size(), 4u) << "nothing staged is left";

  const testing::VerifierEnd unknown =
      verify({"--report", (work / "report.txt").string(), package.string()});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(contains(unknown.err, ".pdf, .html or .json")) << unknown.err;
  EXPECT_FALSE(fs::exists(work / "report.txt"));
}

// The drawing is a library opened from a fixed place beside the program, on
// the first report that needs it: a verifier without it still writes HTML and
// JSON and says why a PDF failed; an unusable file there is refused the same
// way; the real library there is found without any search path.
TEST_F(ReportFileTest, DrawingLibraryBesideTheProgram) {
  const fs::path package = writePackage("beside", signedSpec());
  const fs::path built = SIGILMARK_VERIFY_BIN;
  const fs::path library = built.parent_path().parent_path() /
                           "lib/sigilmark-file-viewer/plugins/libsigilmark-report-render.so";
  ASSERT_TRUE(fs::exists(library)) << library;
  const fs::path program = work / "copy" / "src" / "sigilmark-verify";
  fs::create_directories(program.parent_path());
  fs::copy_file(built, program);
  const fs::path placed = work / "copy/lib/sigilmark-file-viewer/plugins" / library.filename();
  fs::create_directories(placed.parent_path());
  // The verifier opens the crypto library, from the same folder, at its start.
  const fs::path cryptoLibrary = library.parent_path() / "libsigilmark-crypto.so";
  fs::copy_file(cryptoLibrary, placed.parent_path() / cryptoLibrary.filename());

  struct Case {
    const char* name;
    std::optional<fs::path> from;  // what is put where the library belongs
    bool pdf;
  };
  const fs::path empty = work / "empty.so";
  testing::writeText(empty, "");
  for (const Case& c : std::vector<Case>{{"missing", std::nullopt, false},
                                         {"not a library", empty, false},
                                         {"the library", library, true}}) {
    SCOPED_TRACE(c.name);
    fs::remove(placed);
    if (c.from) {
      fs::copy_file(*c.from, placed);
    }
    const fs::path pdf = work / (std::string(c.name) + ".pdf");
    const fs::path html = work / (std::string(c.name) + ".html");
    const testing::ProgramResult drawn =
        testing::runProgram(program, {"--report", pdf.string(), "--key", kKey, package.string()});
    if (c.pdf) {
      EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
      EXPECT_EQ(testing::readText(pdf).substr(0, 5), "%PDF-");
    } else {
      EXPECT_NE(drawn.exitCode, 0);
      EXPECT_TRUE(contains(drawn.err, "report library")) << drawn.err;
      EXPECT_FALSE(fs::exists(pdf)) << "nothing is left under the report's name";
    }
    const testing::ProgramResult written =
        testing::runProgram(program, {"--report", html.string(), "--key", kKey, package.string()});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(contains(testing::readText(html), "Verification report"))
        << "HTML needs no library";
  }
}

}  // namespace
}  // namespace sigilmark
