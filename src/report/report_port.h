// The home screen's report row, served by the report library: the session's
// state is copied on the owner thread, and the package is hashed, the
// thumbnail drawn and the file written by a Worker job.
#pragma once

#include <string>

#include "core/async/worker.h"
#include "report/report_writer.h"
#include "viewer/home_presenter.h"

namespace sigilmark::report {

class WorkerReportWriter final : public viewer::ReportPort {
 public:
  // `worker` must outlive this object and finish its jobs before it goes.
  // `tool` names the program in the report.
  WorkerReportWriter(Worker& worker, std::string tool, PaperSize paper = PaperSize::a4)
      : _worker(worker), _tool(std::move(tool)), _paper(paper) {}

  // Reports of a session with no package open fail with SessionStateError.
  void writeReport(const viewer::ViewerSession& session, const std::string& path,
                   Done done) override;

 private:
  Worker& _worker;
  std::string _tool;
  PaperSize _paper;
};

}  // namespace sigilmark::report
