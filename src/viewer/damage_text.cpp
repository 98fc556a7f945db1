/*
 * Turns a record of damaged media into English sentences, into fractions for a bar, and into a
 * file name for the part that is still authentic. A range's sentence is joined from a size clause,
 * a time clause and the authentic share of the whole media. The two naming functions use one
 * marker builder, so a suggested name that later comes back as the chosen path is recognised and
 * not marked twice. Nothing is kept between calls, and the paths are handled as text without
 * touching the disk.
 */
#include "viewer/damage_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "core/text.h"
#include "viewer/viewer_session.h"

namespace sigilmark::viewer {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPackageExtension = ".dvnproof";

struct SizeUnit {
  double bytes;
  const char* name;
};

// The unit that suits the whole media, so that every figure of a sentence
// is in the same one.
SizeUnit unitFor(std::uint64_t mediaLength) {
  // The largest limit is tried first and the limits are decimal: 1,000,000 bytes count as MB,
  // 999,999 still as kB.
  if (mediaLength >= 1'000'000'000) {
    return {1e9, "GB"};
  }
  if (mediaLength >= 1'000'000) {
    return {1e6, "MB"};
  }
  if (mediaLength >= 1'000) {
    return {1e3, "kB"};
  }
  return {1, "bytes"};
}

std::string figure(std::uint64_t bytes, const SizeUnit& unit) {
  // Whole bytes get no decimal place. The exact comparison holds because unitFor hands out the
  // literal 1.
  if (unit.bytes == 1) {
    return std::to_string(bytes);
  }
  // to_chars, not printf: the window runs under the user's locale, and these
  // figures stand in English sentences the verifier prints the same way.
  char text[32];
  // The result's error code can go unread: even the largest 64-bit count, in kB, takes 19
  // characters of the 32.
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / unit.bytes,
                    std::chars_format::fixed, 1);
  // to_chars writes no terminating null, so the end pointer sets the string's length.
  return std::string(text, written.ptr);
}

// Both ends take the total's unit, named once: 37,700,000 and 41,900,000 of 212,400,000 give
// "37.7–41.9 MB".
std::string byteRange(std::uint64_t start, std::uint64_t end, std::uint64_t total) {
  const SizeUnit unit = unitFor(total);
  return figure(start, unit) + "\u2013" + figure(end, unit) + " " + unit.name;
}

// Drops the fraction, so the caller picks the rounding with floor or ceil first; a negative time
// counts as 0. 238 gives "3:58" and 3725 gives "1:02:05".
std::string clock(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds));
  const std::uint64_t hours = whole / 3600;
  const std::uint64_t minutes = whole / 60 % 60;
  const std::uint64_t secs = whole % 60;
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(secs));
  }
  return text;
}

// rfind from position 0 is a prefix test. Trimming and lowering come first, so " Video/MP4" plays
// as well.
bool plays(std::string_view mime) {
  const std::string lowered = text::toLower(text::trim(mime));
  return lowered.rfind("video/", 0) == 0 || lowered.rfind("audio/", 0) == 0;
}

// " (about 0:42 to 0:47 of 3:58)", or why there is no time; empty for media
// that does not play.
std::string timeClause(const package::MediaDamage& damage, const package::DamageRange& range,
                       std::string_view mime) {
  // The tests run from the media as a whole down to this one range, so the broadest reason is the
  // one given. They also establish that the duration and both range times are set before the last
  // return reads them.
  if (!plays(mime)) {
    return {};
  }
  if (!damage.timed) {
    return " (its playback time is not known for this kind of media)";
  }
  if (!damage.durationSeconds) {
    return " (its playback time cannot be known: the file's index is not among the authentic "
           "parts)";
  }
  if (!range.secondsStart || !range.secondsEnd) {
    return " (no playback time: no sound or picture is stored there)";
  }
  // A range from 42.7 to 46.2 s in media of 237.4 s reads "0:42 to 0:47 of 3:58".
  return " (about " + clock(std::floor(*range.secondsStart)) + " to " +
         clock(std::ceil(*range.secondsEnd)) + " of " + clock(std::ceil(*damage.durationSeconds)) +
         ")";
}

std::string authenticShare(const package::MediaDamage& damage) {
  // Integer division does the rounding down: 1,999 of 2,000 bytes is 99 %. Media of no length
  // reads as 0 % and is never divided by.
  const std::uint64_t percent =
      damage.mediaLength == 0 ? 0 : damage.authenticBytes() * 100 / damage.mediaLength;
  return std::to_string(percent) + " % of the media is authentic.";
}

std::string marker(const package::MediaDamage& damage) {
  return ".authentic-0-to-" + std::to_string(damage.authenticPrefixChunks()) + "-of-" +
         std::to_string(damage.chunks);
}

}  // namespace

std::string damageRangeSentence(const package::MediaDamage& damage,
                                const package::DamageRange& range, std::string_view mime) {
  const std::uint64_t total = damage.mediaLength;
  const std::string where = byteRange(range.mediaStart, range.mediaEnd, total) + " of " +
                            figure(total, unitFor(total)) + " " + unitFor(total).name;
  std::string sentence;
  // A moved range is reported as such even when the package is also cut short, because this test
  // comes first.
  if (range.movedFrom) {
    // movedFrom counts chunks from 1, so with chunks of 1,000,000 bytes a value of 3 means the
    // media belongs at byte 2,000,000.
    const std::uint64_t homeStart =
        (static_cast<std::uint64_t>(*range.movedFrom) - 1) * damage.plainChunkBytes;
    const std::uint64_t homeEnd = homeStart + (range.mediaEnd - range.mediaStart);
    sentence = "Moved: " + where + " holds authentic media that belongs at " +
               byteRange(homeStart, homeEnd, total);
  } else if (damage.truncatedAt && range.mediaStart >= *damage.truncatedAt) {
    // The whole range lies at or past the cut. One that starts before the cut and ends after it
    // takes the next branch, and one that ends exactly at the cut is plain damage.
    sentence = "Missing (the package is cut short): " + where;
  } else if (damage.truncatedAt && range.mediaEnd > *damage.truncatedAt) {
    sentence = "Damaged, then cut short: " + where;
  } else {
    sentence = "Damaged: " + where;
  }
  return sentence + timeClause(damage, range, mime) + "; " + authenticShare(damage);
}

std::vector<std::pair<double, double>> damageSpans(const package::MediaDamage& damage) {
  std::vector<std::pair<double, double>> spans;
  // One block gives no position to draw, and a length of 0 would be divided by below.
  if (damage.sealedAsOneBlock || damage.mediaLength == 0) {
    return spans;
  }
  const auto length = static_cast<double>(damage.mediaLength);
  for (const package::DamageRange& range : damage.ranges) {
    spans.emplace_back(static_cast<double>(range.mediaStart) / length,
                       static_cast<double>(range.mediaEnd) / length);
  }
  return spans;
}

std::vector<std::string> damageSentences(const package::MediaDamage& damage,
                                         std::string_view mime) {
  if (damage.sealedAsOneBlock) {
    return {std::string(damage_text::kOneBlock)};
  }
  std::vector<std::string> sentences;
  for (std::size_t i = 0; i < damage.ranges.size() && i < damage_text::kShownRanges; ++i) {
    sentences.push_back(damageRangeSentence(damage, damage.ranges[i], mime));
  }
  // The remainder is taken from rangeCount(), not from the sentences written: a count of 5 ends
  // with "and 2 more."
  if (damage.rangeCount() > damage_text::kShownRanges) {
    sentences.push_back("and " + std::to_string(damage.rangeCount() - damage_text::kShownRanges) +
                        " more.");
  }
  return sentences;
}

std::string authenticPartPath(const std::string& chosen, const package::MediaDamage& damage) {
  const std::string mark = marker(damage);
  const fs::path path(chosen);
  const std::string name = path.filename().string();
  // Only a marker with these very numbers counts; a name marked for other damage gets the new
  // marker as well.
  if (name.find(mark) != std::string::npos) {
    return chosen;
  }
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  // "clip.mp4" becomes "clip.authentic-0-to-36-of-512.mp4", in the same folder.
  return (path.parent_path() / (stem + mark + extension)).string();
}

std::string suggestedAuthenticPartName(std::string_view packagePath, std::string_view mime,
                                       const package::MediaDamage& damage) {
  std::string name = fs::path(std::string(packagePath)).filename().string();
  const std::string lowered = text::toLower(name);
  // The comparison uses a lowered copy, so ".DVNPROOF" is cut too while the rest of the name keeps
  // its case. A name that is nothing but the extension is left whole.
  if (lowered.size() > kPackageExtension.size() &&
      lowered.compare(lowered.size() - kPackageExtension.size(), kPackageExtension.size(),
                      kPackageExtension) == 0) {
    name.resize(name.size() - kPackageExtension.size());
  }
  // A path that is empty or ends in a separator has no file name.
  if (name.empty()) {
    name = "media";
  }
  return name + marker(damage) + mediaExtension(mime);
}

}  // namespace sigilmark::viewer
