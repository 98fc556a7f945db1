#include <stdexcept>

#include "cli/json_writer.h"
#include "report/report_writer.h"

namespace sigilmark::report {

namespace {

// The report's members, written into an open object.
void addReportMembers(cli::JsonWriter& json, const ReportModel& model) {
  json.key("tool").value(model.tool).key("version").value(model.version);
  json.key("checked_at").value(model.checkedAt);
  json.key("package_name").value(model.packageName);
  json.key("package_size");
  if (model.packageFile) {
    json.value(static_cast<std::int64_t>(model.packageFile->size));
  } else {
    json.null();
  }
  json.key("package_sha256");
  if (model.packageFile) {
    json.value(model.packageFile->sha256);
  } else {
    json.null();
  }
  json.key("unlocked").value(model.unlocked);
  json.key("record");
  if (model.record) {
    const RecordFields& record = *model.record;
    json.beginObject()
        .key("captured_at")
        .value(record.capturedAt)
        .key("gps")
        .value(record.gps)
        .key("manifest_hash")
        .value(record.manifestHash)
        .key("chain_tx_hash")
        .value(record.transactionHash)
        .key("contract")
        .value(record.contractAddress)
        .key("chain_id")
        .value(record.chainId)
        .endObject();
  } else {
    json.null();
  }
  json.key("footer").value(report_text::kFooter);
}

}  // namespace

std::string renderReportJson(const ReportModel& model) {
  // The verifier's object exactly as it prints it, reopened after its last
  // member so that every member it has keeps its text and its place.
  std::string base = cli::renderJson(model.verifier);
  while (!base.empty() && base.back() == '\n') {
    base.pop_back();
  }
  if (base.size() < 2 || base.front() != '{' || base.back() != '}') {
    throw std::logic_error("the verifier's JSON is not an object");
  }
  base.pop_back();

  cli::JsonWriter added;
  added.beginObject();
  addReportMembers(added, model);
  added.endObject();
  // `added` is "{...}": its members go after the verifier's, comma-separated.
  const std::string& members = added.text();
  return base + "," + members.substr(1) + "\n";
}

}  // namespace sigilmark::report
