// The report as a sequence of blocks, in the order every printed form shows
// them. Text that came from the package (or from the user: paths) is made
// visible-safe here, once, with the terminal's escaping: controls and
// bidirectional overrides are shown as \uNNNN instead of acting on the text
// around them. The HTML writer escapes markup on top of that.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "report/report_model.h"

namespace sigilmark::report {

// The colour a block is drawn in (the window's tokens for the check lines).
enum class Tone : std::uint8_t { body, muted, confirmed, warning, neutral };

enum class BlockKind : std::uint8_t {
  title,      // the report's title
  subtitle,   // the tool, version and time of the check
  heading,    // a section heading
  field,      // "label: value"
  line,       // one verification line or the error sentence, on the dark panel
  paragraph,  // a sentence of the report's own
  thumbnail,  // the model's thumbnail
  damageBar,  // the media's length with its damaged ranges, on the dark panel
  footer,
};

struct Block {
  BlockKind kind = BlockKind::paragraph;
  std::string label;  // fields only
  std::string text;
  Tone tone = Tone::body;
  bool mono = false;  // set in the monospace face (hashes, addresses, lines)
  // The damage bar's damaged ranges as fractions (start, end) of the media's
  // length; its text is the damage sentences, for readers that cannot see it.
  std::vector<std::pair<double, double>> spans;
};

std::vector<Block> layoutReport(const ReportModel& model);

// The report's title for a package: "Verification report: <name>".
std::string reportTitle(const ReportModel& model);

}  // namespace sigilmark::report
