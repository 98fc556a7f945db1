/*
 * Writes the report as one self-contained HTML page. renderHtml gets a flat list of blocks from
 * layoutReport and walks it once, opening a definition list or a dark panel when a block needs one
 * and closing it when a block of another kind follows. Text from the model passes through
 * escapeHtml before it enters the markup, while the damage bar becomes inline SVG and the
 * thumbnail a base64 data URL. The order of the blocks therefore decides the grouping.
 */
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cli/json_writer.h"
#include "report/report_layout.h"
#include "report/report_writer.h"

namespace sigilmark::report {

namespace {

// Text as HTML character data or a quoted attribute value: the five
// characters markup gives a meaning to are written as references. Text that
// is not well-formed UTF-8 is repaired first, so no byte can start a
// sequence a browser reads differently.
std::string escapeHtml(std::string_view raw) {
  const std::string text = cli::sanitizeUtf8(raw);
  std::string out;
  // An eighth of spare room covers a few references without growing the string again; more of them
  // only cost a reallocation.
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Three bytes become four digits of six bits each, and a short tail is padded with "=". For
// example "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ=="; empty input gives an empty
// string.
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The division rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
    for (int shift = 18; shift >= 0; shift -= 6) {
      out += kDigits[(group >> shift) & 0x3F];
    }
  }
  if (const std::size_t left = bytes.size() - at; left > 0) {
    // Missing bytes count as zero bits. With two bytes left the third digit still carries four
    // real bits; with one left it carries none and becomes padding.
    const std::uint32_t group =
        (std::uint32_t{bytes[at]} << 16) | (left == 2 ? std::uint32_t{bytes[at + 1]} << 8 : 0);
    out += kDigits[(group >> 18) & 0x3F];
    out += kDigits[(group >> 12) & 0x3F];
    out += left == 2 ? kDigits[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// A share of the bar's width as an SVG length: "37.500%". to_chars writes
// the point whatever the process's locale says.
std::string percent(double fraction) {
  // Shares from 0 to 1 need at most seven characters, as in "100.000", so the buffer has ample
  // room and the error code is not consulted.
  char text[32];
  const auto end =
      std::to_chars(text, text + sizeof text, fraction * 100.0, std::chars_format::fixed, 3);
  return std::string(text, end.ptr) + "%";
}

// The narrowest damaged range drawn, as a share of the bar: one that is too
// short to see still shows.
constexpr double kNarrowestSpan = 0.002;

// The damage bar as inline SVG (nothing to fetch), in the window's colours:
// the media's length in the muted colour, each damaged range in the failure
// colour. Its title and label are the damage sentences.
std::string damageBarSvg(const Block& block) {
  // Escaped once for both uses below: the quoted aria-label and the title element's text.
  const std::string description = escapeHtml(block.text);
  std::string out = "<svg class=\"damage-bar\" role=\"img\" aria-label=\"" + description +
                    "\" width=\"100%\" height=\"8\"><title>" + description + "</title>";
  // SVG paints in document order, so the full-width bar comes first and the damaged ranges lie on
  // top.
  out +=
      "<rect class=\"authentic\" width=\"100%\" height=\"100%\" fill=\"#FFFFFF\" "
      "fill-opacity=\"0.353\"/>";
  for (const auto& [start, end] : block.spans) {
    // Widening must not push a range off the right edge. A span from 0.9995 to 1.0 is widened to
    // 0.002 and moved left to 0.998, giving x "99.800%" and width "0.200%". Capping the width at
    // 1.0 keeps the upper bound for the left edge from going below zero, which std::clamp
    // requires.
    const double width = std::min(std::max(end - start, kNarrowestSpan), 1.0);
    const double left = std::clamp(start, 0.0, 1.0 - width);
    out += "<rect class=\"damaged\" x=\"" + percent(left) + "\" width=\"" + percent(width) +
           "\" height=\"100%\" fill=\"#FFB300\"/>";
  }
  out += "</svg>";
  return out;
}

// The names must match the class rules in kStyle. "body" has no rule there, so such text inherits
// its colour from its surroundings. With no default case, the compiler can warn when a new tone is
// not handled.
const char* toneClass(Tone tone) {
  switch (tone) {
    case Tone::confirmed:
      return "confirmed";
    case Tone::warning:
      return "warning";
    case Tone::neutral:
      return "neutral";
    case Tone::muted:
      return "muted";
    case Tone::body:
      break;
  }
  return "body";
}

// The window's colour tokens; the verification lines sit on its panel colour.
constexpr std::string_view kStyle = R"(
:root { color-scheme: light; }
body { font-family: Inter, "Helvetica Neue", Arial, sans-serif; color: #121212; background: #fff;
       max-width: 46rem; margin: 2rem auto; padding: 0 1.25rem; line-height: 1.4; }
h1 { font-family: "Space Mono", "DejaVu Sans Mono", monospace; font-size: 1.35rem; margin: 0 0 .25rem; }
h2 { font-family: "Space Mono", "DejaVu Sans Mono", monospace; font-size: 1rem; margin: 1.4rem 0 .4rem;
     border-bottom: 1px solid #ddd; padding-bottom: .2rem; }
dl { display: grid; grid-template-columns: 11rem 1fr; gap: .2rem .8rem; margin: 0; }
dt { color: #555; font-weight: 600; font-size: .85rem; }
dd { margin: 0; overflow-wrap: anywhere; white-space: pre-wrap; }
.mono { font-family: "Space Mono", "DejaVu Sans Mono", monospace; font-size: .85rem; }
.panel { background: #1C1C1C; border: 1px solid #2A2A2A; padding: .7rem .9rem; margin: .4rem 0;
         -webkit-print-color-adjust: exact; print-color-adjust: exact; }
.panel p { margin: .25rem 0; overflow-wrap: anywhere; white-space: pre-wrap; }
.confirmed { color: #39FF14; } .warning { color: #FFB300; } .neutral { color: rgba(255,255,255,.72); }
.muted { color: #555; }
p { overflow-wrap: anywhere; }
svg.damage-bar { display: block; margin: .45rem 0 .2rem; }
img.thumbnail { max-width: 100%; height: auto; border: 1px solid #ddd; margin-top: .6rem; }
footer { margin-top: 2rem; border-top: 1px solid #ddd; padding-top: .6rem; font-size: .85rem; }
@page { margin: 18mm; }
@media print { body { margin: 0; max-width: none; } h2 { break-after: avoid; } .panel { break-inside: avoid; } }
)";

}  // namespace

std::string renderHtml(const ReportModel& model) {
  const std::vector<Block> blocks = layoutReport(model);
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing in the file may fetch or run anything: images come as data:
  // URLs and the style is inline.
  out +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src 'unsafe-inline'\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<meta name=\"generator\" content=\"" + escapeHtml(model.tool + " " + model.version) +
         "\">\n";
  out += "<title>" + escapeHtml(reportTitle(model)) + "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";

  // At most one of these is true at a time: a field closes the panel before opening its list, and
  // a line or damage bar closes the list before opening a panel.
  bool inFields = false;
  bool inPanel = false;
  // Does nothing when neither is open, so it can be called without checking.
  const auto close = [&] {
    if (inFields) {
      out += "</dl>\n";
      inFields = false;
    }
    if (inPanel) {
      out += "</div>\n";
      inPanel = false;
    }
  };
  for (const Block& block : blocks) {
    if (block.kind != BlockKind::field && inFields) {
      close();
    }
    // A damage bar does not end the panel, so it sits among the verification lines around it; any
    // other kind ends it.
    if (block.kind != BlockKind::line && block.kind != BlockKind::damageBar && inPanel) {
      close();
    }
    // Escaped here once for the cases below, which must not escape it again. The damage bar starts
    // from the raw block text instead, and a field's label is escaped on its own.
    const std::string text = escapeHtml(block.text);
    switch (block.kind) {
      case BlockKind::title:
        out += "<h1>" + text + "</h1>\n";
        break;
      case BlockKind::subtitle:
        out += "<p class=\"muted\">" + text + "</p>\n";
        break;
      case BlockKind::heading:
        out += "<h2>" + text + "</h2>\n";
        break;
      case BlockKind::field:
        // Only the first of a run of fields opens the list; the following ones join it.
        if (!inFields) {
          out += "<dl>\n";
          inFields = true;
        }
        out += "<dt>" + escapeHtml(block.label) + "</dt><dd" +
               (block.mono ? " class=\"mono\"" : "") + ">" + text + "</dd>\n";
        break;
      case BlockKind::line:
        if (!inPanel) {
          out += "<div class=\"panel mono\">\n";
          inPanel = true;
        }
        out += std::string("<p class=\"") + toneClass(block.tone) + "\">" + text + "</p>\n";
        break;
      case BlockKind::damageBar:
        if (!inPanel) {
          out += "<div class=\"panel mono\">\n";
          inPanel = true;
        }
        out += damageBarSvg(block) + "\n";
        break;
      case BlockKind::paragraph:
        out += std::string("<p class=\"") + toneClass(block.tone) + "\">" + text + "</p>\n";
        break;
      case BlockKind::thumbnail:
        // A thumbnail block without a picture in the model writes nothing. The base64 alphabet has
        // no character that markup gives a meaning to, so the data goes into the attribute
        // unescaped.
        if (model.thumbnail) {
          out += "<img class=\"thumbnail\" alt=\"Thumbnail of the verified image\" width=\"" +
                 std::to_string(model.thumbnail->width) + "\" height=\"" +
                 std::to_string(model.thumbnail->height) + "\" src=\"data:image/png;base64," +
                 base64(model.thumbnail->png) + "\">\n";
        }
        break;
      case BlockKind::footer:
        out += "<footer class=\"mono\">" + text + "</footer>\n";
        break;
    }
  }
  // When the last block is a field, line or damage bar, its container is still open here.
  close();
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace sigilmark::report
