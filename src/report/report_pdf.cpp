/*
 * Draws a report model as a paginated PDF in memory and returns its bytes. renderPdf takes the
 * font lock, opens a cairo surface that streams into a vector, and passes the laid-out blocks to
 * drawBlocks, which walks them once through a PageWriter. Text, panels, bars and pictures are
 * placed at the writer's vertical cursor and move it down, and a piece that does not fit sends the
 * cursor to a new page. The bytes are complete only after the surface is finished.
 */
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "report/report_fonts.h"
#include "report/report_layout.h"
#include "report/report_writer.h"

namespace sigilmark::report {

namespace {

// Page sizes in points.
struct PageSize {
  double width;
  double height;
};
constexpr PageSize kA4{595.276, 841.890};
constexpr PageSize kLetter{612.0, 792.0};
// Margins that fit inside the printable area of both papers.
constexpr double kMargin = 54.0;
constexpr double kLabelWidth = 128.0;
constexpr double kLabelGap = 10.0;
constexpr double kPanelPadding = 8.0;
constexpr double kThumbnailMaxHeight = 230.0;
constexpr double kDamageBarHeight = 8.0;
// The narrowest damaged range drawn: one too short to see still shows.
constexpr double kNarrowestSpan = 0.75;

struct Rgba {
  double r, g, b, a;
};
constexpr Rgba kBody{0x12 / 255.0, 0x12 / 255.0, 0x12 / 255.0, 1};
constexpr Rgba kMuted{0x55 / 255.0, 0x55 / 255.0, 0x55 / 255.0, 1};
constexpr Rgba kRule{0xCC / 255.0, 0xCC / 255.0, 0xCC / 255.0, 1};
// The window's tokens: panel, panel border and the three line colours.
constexpr Rgba kPanel{0x1C / 255.0, 0x1C / 255.0, 0x1C / 255.0, 1};
constexpr Rgba kPanelBorder{0x2A / 255.0, 0x2A / 255.0, 0x2A / 255.0, 1};
constexpr Rgba kConfirmed{0x39 / 255.0, 0xFF / 255.0, 0x14 / 255.0, 1};
constexpr Rgba kWarning{0xFF / 255.0, 0xB3 / 255.0, 0x00 / 255.0, 1};
constexpr Rgba kNeutral{1, 1, 1, 0.72};
// The damage bar's authentic parts: the neutral line colour, dimmed so that
// the damage stands out.
constexpr Rgba kDamageMuted{1, 1, 1, 0.353};

// Neutral is translucent white and needs the dark panel behind it to be seen. A value outside the
// listed cases falls through to the body colour.
Rgba colourOf(Tone tone) {
  switch (tone) {
    case Tone::confirmed:
      return kConfirmed;
    case Tone::warning:
      return kWarning;
    case Tone::neutral:
      return kNeutral;
    case Tone::muted:
      return kMuted;
    case Tone::body:
      break;
  }
  return kBody;
}

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct FontDescriptionDeleter {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A read position over borrowed PNG bytes; the offset stays at or below their size, so the
// subtraction in readPng cannot wrap round.
struct PngReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* source = static_cast<PngReader*>(closure);
  // All or nothing: with 100 bytes, an offset of 96 and a request for 8, only 4 remain, so nothing
  // is copied and the picture fails to load.
  if (source->bytes->size() - source->at < length) {
    return CAIRO_STATUS_READ_ERROR;
  }
  std::memcpy(data, source->bytes->data() + source->at, length);
  source->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// Draws blocks top to bottom, starting a new page where the next piece does
// not fit. Text is drawn one layout line at a time, so a text of any length
// continues on the next page instead of running off this one.
class PageWriter {
 public:
  PageWriter(cairo_t* cr, PangoContext* pango, PageSize page)
      : _cr(cr), _pango(pango), _page(page) {
    _y = kMargin;
  }

  double contentWidth() const { return _page.width - 2 * kMargin; }

  GPtr<PangoLayout> layout(const std::string& text, const char* font, double width) {
    GPtr<PangoLayout> layout(pango_layout_new(_pango));
    std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> description(
        pango_font_description_from_string(font));
    pango_layout_set_font_description(layout.get(), description.get());
    // The paragraph direction stays left to right whatever the text holds.
    pango_layout_set_auto_dir(layout.get(), FALSE);
    // Breaks inside a word when the word alone is too wide, so a long unbroken value stays within
    // its column.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // Pango takes widths in 1/PANGO_SCALE points: 128 points become 128 * 1024 = 131072.
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    // Set as plain text: nothing in it is read as markup.
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
  }

  static double heightOf(PangoLayout* layout) {
    int width = 0;
    int height = 0;
    pango_layout_get_size(layout, &width, &height);
    return static_cast<double>(height) / PANGO_SCALE;
  }

  // Makes no page check; a cursor moved past the bottom margin is caught by the next keep.
  void space(double points) { _y += points; }

  // Starts a new page unless `height` still fits on this one.
  void keep(double height) {
    // On A4 the limit is 841.89 - 54 = 787.89, so a 12-point line at 780 moves to a new page. At
    // the top margin the piece is drawn even when too tall, since a new page would give it no more
    // room.
    if (_y + height > _page.height - kMargin && _y > kMargin) {
      newPage();
    }
  }

  void newPage() {
    // The last page gets no such call; finishing the surface writes it out.
    cairo_show_page(_cr);
    _y = kMargin;
  }

  // Draws `layout` at `x`, line by line. With `panel`, each line sits on the
  // window's panel colour, which reaches kPanelPadding beyond the text.
  void text(PangoLayout* layout, double x, Rgba colour, bool panel = false, double panelWidth = 0) {
    const int lines = pango_layout_get_line_count(layout);
    for (int i = 0; i < lines; ++i) {
      PangoLayoutLine* line = pango_layout_get_line_readonly(layout, i);
      PangoRectangle logical{};
      pango_layout_line_get_extents(line, nullptr, &logical);
      const double height = static_cast<double>(logical.height) / PANGO_SCALE;
      // The logical rectangle is measured from the baseline, so its y is negative above it. With y
      // of -10 and a height of 14 points, a cursor at 100 puts the baseline at 110 and the next
      // line at 114.
      const double ascent = static_cast<double>(-logical.y) / PANGO_SCALE;
      // Checked before the panel fill, so that a line and its background land on the same page.
      keep(height);
      if (panel) {
        fill(x - kPanelPadding, _y, panelWidth + 2 * kPanelPadding, height, kPanel);
      }
      // Set again for each line, because the panel fill leaves its own colour as cairo's source.
      setColour(colour);
      cairo_move_to(_cr, x, _y + ascent);
      pango_cairo_show_layout_line(_cr, line);
      _y += height;
    }
  }

  void fill(double x, double y, double width, double height, Rgba colour) {
    setColour(colour);
    cairo_rectangle(_cr, x, y, width, height);
    cairo_fill(_cr);
  }

  // A panel strip of `height` with nothing in it (the panel's top and bottom).
  void panelStrip(double height) {
    keep(height);
    fill(kMargin - kPanelPadding, _y, contentWidth() + 2 * kPanelPadding, height, kPanel);
    _y += height;
  }

  // The damage bar on the panel: the media's length over `width` in the
  // muted colour, each damaged range (fractions of the length) in the
  // failure colour.
  void damageBar(const std::vector<std::pair<double, double>>& spans, double width) {
    keep(kDamageBarHeight);
    fill(kMargin - kPanelPadding, _y, width + 2 * kPanelPadding, kDamageBarHeight, kPanel);
    fill(kMargin, _y, width, kDamageBarHeight, kDamageMuted);
    for (const auto& [start, end] : spans) {
      // On Letter the bar is 504 points wide: a range from 0.5 to 0.501 is 0.504 points and is
      // widened to 0.75. The cap at the full width keeps the upper bound of the clamp below from
      // going negative, and the clamp moves a range at the very end left so that it stays on the
      // bar.
      const double span = std::min(std::max((end - start) * width, kNarrowestSpan), width);
      const double left = std::clamp(start * width, 0.0, width - span);
      fill(kMargin + left, _y, span, kDamageBarHeight, kWarning);
    }
    _y += kDamageBarHeight;
  }

  // Strokes centred on the cursor and leaves it where it is; callers add the space around the
  // line.
  void rule(Rgba colour) {
    setColour(colour);
    cairo_set_line_width(_cr, 0.6);
    cairo_move_to(_cr, kMargin, _y);
    cairo_line_to(_cr, kMargin + contentWidth(), _y);
    cairo_stroke(_cr);
  }

  void image(const Thumbnail& thumbnail) {
    PngReader reader{&thumbnail.png};
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> picture(
        cairo_image_surface_create_from_png_stream(readPng, &reader));
    // A picture that cannot be decoded comes back as a surface in an error state, not as null; it
    // is left out and the cursor stays put.
    if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) {
      return;
    }
    const double width = cairo_image_surface_get_width(picture.get());
    const double height = cairo_image_surface_get_height(picture.get());
    // Only ever shrinks. A 1280 by 720 picture on Letter takes the smallest of 1, 504 / 1280 =
    // 0.394 and 230 / 720 = 0.319, and is drawn about 409 by 230 points.
    const double scale = std::min({1.0, contentWidth() / width, kThumbnailMaxHeight / height});
    space(6);
    keep(height * scale);
    cairo_save(_cr);
    cairo_translate(_cr, kMargin, _y);
    cairo_scale(_cr, scale, scale);
    cairo_set_source_surface(_cr, picture.get(), 0, 0);
    cairo_paint(_cr);
    cairo_restore(_cr);
    _y += height * scale;
  }

  double y() const { return _y; }
  void setY(double y) { _y = y; }

 private:
  void setColour(Rgba colour) {
    cairo_set_source_rgba(_cr, colour.r, colour.g, colour.b, colour.a);
  }

  cairo_t* _cr;
  PangoContext* _pango;
  PageSize _page;
  double _y;
};

// The fonts: the window's two families at the report's sizes (points).
constexpr const char* kTitleFont = "Space Mono Bold 16";
constexpr const char* kHeadingFont = "Space Mono Bold 11";
constexpr const char* kLabelFont = "Inter Semi-Bold 8.5";
constexpr const char* kProseFont = "Inter 9.5";
constexpr const char* kMonoFont = "Space Mono 8.5";
constexpr const char* kFooterFont = "Space Mono 8";

void drawBlocks(PageWriter& page, const std::vector<Block>& blocks, const ReportModel& model) {
  const double width = page.contentWidth();
  bool inPanel = false;
  for (const Block& block : blocks) {
    // Consecutive lines and damage bars share one panel; any other kind of block first closes it
    // with the bottom padding.
    if (inPanel && block.kind != BlockKind::line && block.kind != BlockKind::damageBar) {
      page.panelStrip(kPanelPadding);
      inPanel = false;
    }
    switch (block.kind) {
      case BlockKind::title: {
        auto layout = page.layout(block.text, kTitleFont, width);
        page.text(layout.get(), kMargin, kBody);
        page.space(2);
        break;
      }
      case BlockKind::subtitle: {
        auto layout = page.layout(block.text, kProseFont, width);
        page.text(layout.get(), kMargin, colourOf(block.tone));
        break;
      }
      case BlockKind::heading: {
        auto layout = page.layout(block.text, kHeadingFont, width);
        // Added before the keep, so a heading moved to a new page starts at the top margin without
        // this gap.
        page.space(14);
        // A heading is kept with the first row under it.
        page.keep(PageWriter::heightOf(layout.get()) + 24);
        page.text(layout.get(), kMargin, kBody);
        page.space(2);
        page.rule(kRule);
        page.space(5);
        break;
      }
      case BlockKind::field: {
        auto label = page.layout(block.label, kLabelFont, kLabelWidth);
        auto value =
            page.layout(block.text.empty() ? std::string("\u2014") : block.text,
                        block.mono ? kMonoFont : kProseFont, width - kLabelWidth - kLabelGap);
        pango_layout_set_wrap(label.get(), PANGO_WRAP_WORD_CHAR);
        // The label goes beside the value's first line, on the page where
        // that line lands.
        PangoRectangle first{};
        pango_layout_line_get_extents(pango_layout_get_line_readonly(value.get(), 0), nullptr,
                                      &first);
        // Room for the whole label but only the value's first line; a longer value may continue on
        // the next page.
        page.keep(std::max(static_cast<double>(first.height) / PANGO_SCALE,
                           PageWriter::heightOf(label.get())));
        // Label and value share their first baseline.
        const double top = page.y();
        // Moves the label down, never up: baselines of 10 for the value and 8 for the label give a
        // shift of 2.
        const double shift =
            std::max(0.0, static_cast<double>(pango_layout_get_baseline(value.get()) -
                                              pango_layout_get_baseline(label.get())) /
                              PANGO_SCALE);
        page.setY(top + shift);
        page.text(label.get(), kMargin, kMuted);
        const double labelBottom = page.y();
        // Drawing the label moved the cursor, so it goes back up for the value.
        page.setY(top);
        page.text(value.get(), kMargin + kLabelWidth + kLabelGap, kBody);
        page.setY(std::max(page.y(), labelBottom) + 3);
        break;
      }
      case BlockKind::line: {
        auto layout = page.layout(block.text, kMonoFont, width);
        if (!inPanel) {
          // Reserves the whole first text with both paddings, so the panel does not open at the
          // foot of a page with no text in it.
          page.keep(kPanelPadding + PageWriter::heightOf(layout.get()) + kPanelPadding);
          page.panelStrip(kPanelPadding);
          inPanel = true;
        } else {
          // A painted strip instead of plain space, so the page does not show through between
          // lines.
          page.panelStrip(3);
        }
        page.text(layout.get(), kMargin, colourOf(block.tone), true, width);
        break;
      }
      case BlockKind::damageBar:
        if (!inPanel) {
          page.keep(2 * kPanelPadding + kDamageBarHeight);
          page.panelStrip(kPanelPadding);
          inPanel = true;
        } else {
          page.panelStrip(6);
        }
        page.damageBar(block.spans, width);
        break;
      case BlockKind::paragraph: {
        auto layout = page.layout(block.text, kProseFont, width);
        page.space(3);
        page.text(layout.get(), kMargin, colourOf(block.tone));
        break;
      }
      case BlockKind::thumbnail:
        if (model.thumbnail) {
          page.image(*model.thumbnail);
        }
        break;
      case BlockKind::footer: {
        auto layout = page.layout(block.text, kFooterFont, width);
        page.space(18);
        // The 6 covers the space after the rule, so the rule and the footer text under it move to
        // a new page together.
        page.keep(PageWriter::heightOf(layout.get()) + 6);
        page.rule(kRule);
        page.space(6);
        page.text(layout.get(), kMargin, colourOf(block.tone));
        break;
      }
    }
  }
  if (inPanel) {
    page.panelStrip(kPanelPadding);
  }
}

// "2026-03-04T12:00:05Z" is already the form cairo's CreationDate takes.
void setMetadata(cairo_surface_t* surface, const ReportModel& model) {
  const std::string title = reportTitle(model);
  const std::string creator = model.tool + " " + model.version;
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, creator.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, model.checkedAt.c_str());
}

}  // namespace

std::vector<std::uint8_t> renderPdf(const ReportModel& model, PaperSize paper) {
  const PageSize page = paper == PaperSize::letter ? kLetter : kA4;
  // Held until the function returns or throws; declared first, it is released after the surface,
  // contexts and layouts that use the font map are gone.
  const std::lock_guard<std::mutex> fontsInUse(reportFontLock());
  PangoFontMap* fonts = reportFontMap();

  // Declared before the surface, so it is still alive if the surface's deleter writes the rest of
  // the PDF after an exception.
  std::vector<std::uint8_t> out;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_pdf_surface_create_for_stream(appendBytes, &out, page.width, page.height));
  setMetadata(surface.get(), model);
  {
    std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    GPtr<PangoContext> pango(pango_font_map_create_context(fonts));
    pango_cairo_update_context(cr.get(), pango.get());
    // One point of text is one unit of the PDF page.
    pango_cairo_context_set_resolution(pango.get(), 72.0);
    PageWriter writer(cr.get(), pango.get(), page);
    drawBlocks(writer, layoutReport(model), model);
    // Cairo keeps the first error and ignores later drawing calls, so one check after the last
    // block covers them all.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error(std::string("The PDF report could not be drawn: ") +
                               cairo_status_to_string(cairo_status(cr.get())));
    }
  }
  // Writes the remaining PDF data through appendBytes; before this call the vector holds an
  // incomplete file. The status below also reports a failure while writing.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("The PDF report could not be written: ") +
                             cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  return out;
}

}  // namespace sigilmark::report
