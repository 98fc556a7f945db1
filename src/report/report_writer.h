// Report files: a session's report as PDF, HTML or JSON, picked by the
// destination's extension, and written the way saved media is.
//
//   - .pdf: A4 or US Letter, text set in the window's fonts (Inter, Space
//     Mono), embedded; the verification lines in the window's colours on a
//     dark panel; long texts wrap, and a section that does not fit goes on
//     the next page, so nothing is clipped on either paper size. Title,
//     Creator (tool and version) and CreationDate are set.
//   - .html: one self-contained file: no outside resource, the thumbnail as
//     a data: URL, a policy that lets no script run; every text is escaped.
//   - .json: the verifier's JSON object, member for member, followed by the
//     report's own members (see renderReportJson).
//
// The file is staged beside the destination and appears under its name only
// once complete and synced (media_files::PreparedSave); the package and its
// unlock-key note are refused as destinations by device and inode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_model.h"
#include "viewer/media_files.h"

namespace sigilmark::report {

enum class ReportForm : std::uint8_t { pdf, html, json };
enum class PaperSize : std::uint8_t { a4, letter };

// The form for a destination's extension (letter case ignored); none for
// any other extension.
std::optional<ReportForm> reportFormFor(std::string_view path);

std::vector<std::uint8_t> renderPdf(const ReportModel& model, PaperSize paper);
std::string renderHtml(const ReportModel& model);
// renderJson(model.verifier) with these members added after its own:
// "tool", "version", "checked_at", "package_name", "package_size",
// "package_sha256", "unlocked", "record" (the record's fields, or null),
// "footer".
std::string renderReportJson(const ReportModel& model);

// Renders the model in the form its destination's extension names and
// writes it there (see above). Throws InvalidArgumentError for an unknown
// extension, media_files::SaveTargetError for a refused destination and
// FileSystemError when writing fails; the destination is then as it was.
void writeReport(const ReportModel& model, const std::string& destination, PaperSize paper,
                 const viewer::media_files::SaveRules& rules);

}  // namespace sigilmark::report
