/*
 * Turns a save request into a report file: the session is copied into a model on the calling
 * thread, then a worker job completes that model and writes it.
 */
#include "report/report_port.h"

#include <memory>
#include <utility>

#include "report/report_model.h"

namespace sigilmark::report {

void WorkerReportWriter::writeReport(const viewer::ViewerSession& session, const std::string& path,
                                     Done done) {
  const auto& preview = session.preview();
  if (!preview || !preview->path) {
    done(std::make_exception_ptr(
        viewer::SessionStateError("Open a package before saving a report.")));
    return;
  }
  // A shared pointer keeps the job copyable and lets its non-mutable lambda fill the model in.
  auto model = std::make_shared<ReportModel>(reportFrom(session, *preview->path, _tool));
  _worker.run(
      [model, path, paper = _paper,
       rules = viewer::media_files::SaveRules::forPackage(*preview->path)] {
        completeReport(*model);
        report::writeReport(*model, path, paper, rules);
      },
      std::move(done));
}

}  // namespace sigilmark::report
