#include "cli/report.h"

#include <algorithm>

#include "cli/json_writer.h"

namespace sigilmark::cli {

PreviewSummary PreviewSummary::of(const package::ProofPackagePreview& preview) {
  PreviewSummary summary;
  summary.version = preview.container.version;
  summary.mime = preview.mime;
  summary.length = preview.length;
  summary.fingerprint = preview.fingerprint;
  summary.hasRecord = preview.record.has_value();
  return summary;
}

std::string renderJson(const VerifierReport& report) {
  JsonWriter json;
  json.beginObject();
  json.key("package").value(report.package);

  json.key("preview");
  if (report.preview) {
    const PreviewSummary& preview = *report.preview;
    json.beginObject()
        .key("version")
        .value(preview.version)
        .key("mime")
        .value(preview.mime)
        .key("length")
        .value(preview.length)
        .key("fingerprint")
        .value(preview.fingerprint)
        .key("has_record")
        .value(preview.hasRecord)
        .endObject();
  } else {
    json.null();
  }

  json.key("error").value(report.error);

  json.key("checks").beginArray();
  for (const viewer::ProofCheckResult& line : report.checks) {
    json.beginObject()
        .key("label")
        .value(line.label)
        .key("status")
        .value(line.status)
        .key("detail")
        .value(line.detail)
        .endObject();
  }
  json.endArray();

  json.key("attest")
      .beginObject()
      .key("status")
      .value(package::toString(report.attest.status))
      .key("signer")
      .value(report.attest.signer)
      .key("reason")
      .value(report.attest.reason)
      .endObject();

  json.key("media");
  if (report.media) {
    const MediaSummary& media = *report.media;
    json.beginObject()
        .key("title")
        .value(media.title)
        .key("description")
        .value(media.description)
        .key("download_name")
        .value(media.downloadName)
        .key("saved_to")
        .value(media.savedTo)
        .endObject();
  } else {
    json.null();
  }
  json.endObject();
  return json.text() + "\n";
}

std::string renderText(const VerifierReport& report) {
  std::string out = "Package: " + sanitizeUtf8(report.package) + "\n";
  if (report.preview) {
    const PreviewSummary& preview = *report.preview;
    out += "Version " + std::to_string(preview.version) + ", " + sanitizeUtf8(preview.mime) + ", " +
           std::to_string(preview.length) + " bytes\n";
    out += "Fingerprint: " + preview.fingerprint + "\n";
  }
  if (report.error) {
    out += sanitizeUtf8(*report.error) + "\n";
  }
  for (const viewer::ProofCheckResult& line : report.checks) {
    out += sanitizeUtf8(line.label + " \u2014 " + line.status + ". " + line.detail) + "\n";
  }
  if (report.media) {
    if (!report.media->title.empty()) {
      out += "Title: " + sanitizeUtf8(report.media->title) + "\n";
    }
    if (report.media->savedTo) {
      out += "Saved to " + sanitizeUtf8(*report.media->savedTo) + "\n";
    }
  }
  return out;
}

int exitCodeFor(const VerifierReport& report) {
  const bool anyFailed =
      std::any_of(report.checks.begin(), report.checks.end(),
                  [](const viewer::ProofCheckResult& line) { return line.status == "failed"; });
  return report.error || anyFailed ? 1 : 0;
}

}  // namespace sigilmark::cli
