/*
 * Writes a report to a file in the form its destination's extension names. The path is first
 * mapped to a form, then the save is prepared, the model rendered in memory, and the bytes handed
 * to the save and committed. An exception at any step leaves before the commit.
 */
#include "report/report_writer.h"

#include "core/errors.h"
#include "core/text.h"
#include "report/report_render.h"

namespace sigilmark::report {

std::optional<ReportForm> reportFormFor(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // Only the last path component counts, so "out.pdf/report" has no extension. A leading dot is
  // not one either: ".pdf" gives no form, while "a.b.JSON" gives json.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  const std::string extension = text::toLower(name.substr(dot + 1));
  if (extension == "pdf") {
    return ReportForm::pdf;
  }
  if (extension == "html" || extension == "htm") {
    return ReportForm::html;
  }
  if (extension == "json") {
    return ReportForm::json;
  }
  return std::nullopt;
}

void writeReport(const ReportModel& model, const std::string& destination, PaperSize paper,
                 const viewer::media_files::SaveRules& rules) {
  const std::optional<ReportForm> form = reportFormFor(destination);
  if (!form) {
    throw InvalidArgumentError("a report file must end in .pdf, .html or .json", "destination",
                               destination);
  }
  // Judged and staged before anything is rendered: a refused destination
  // costs no rendering.
  viewer::media_files::PreparedSave save(destination, rules);
  // A new ReportForm needs a case here, or the commit below runs with nothing written.
  switch (*form) {
    case ReportForm::pdf: {
      const std::vector<std::uint8_t> bytes = renderPdfLoaded(model, paper);
      save.write(bytes);
      break;
    }
    case ReportForm::html: {
      const std::string text = renderHtml(model);
      save.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      break;
    }
    case ReportForm::json: {
      const std::string text = renderReportJson(model);
      save.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
      break;
    }
  }
  save.commit();
}

}  // namespace sigilmark::report
