/*
 * Turns a finished ReportModel into a flat list of blocks that a writer can draw from top to
 * bottom. layoutReport creates one Builder and passes it through the section functions, each of
 * which appends its heading and lines; the order of those calls is the order on the page. The
 * model is only read, so a missing optional either drops its line or section or becomes a stated
 * substitute such as "none". Escaping happens as blocks are added, and the finished list is moved
 * out at the end.
 */
#include "report/report_layout.h"

#include <utility>

#include "cli/terminal_text.h"
#include "viewer/damage_text.h"
#include "viewer/date_stamp.h"

namespace sigilmark::report {

namespace {

using cli::terminalSafe;

// Collects blocks in call order. Only field() escapes its value; add(), heading(), paragraph() and
// damageBar() store text as given, so a caller holding text from the package must pass it through
// terminalSafe first.
class Builder {
 public:
  void add(BlockKind kind, std::string text, Tone tone = Tone::body, bool mono = false) {
    _blocks.push_back(Block{kind, {}, std::move(text), tone, mono, {}});
  }
  void heading(std::string text) { add(BlockKind::heading, std::move(text)); }
  // A field whose value came from outside (the package, a path).
  void field(std::string label, const std::string& value, bool mono = false) {
    _blocks.push_back(
        Block{BlockKind::field, std::move(label), terminalSafe(value), Tone::body, mono, {}});
  }
  void paragraph(std::string text, Tone tone = Tone::muted) {
    add(BlockKind::paragraph, std::move(text), tone);
  }
  void damageBar(std::vector<std::pair<double, double>> spans, std::string description) {
    _blocks.push_back(Block{
        BlockKind::damageBar, {}, std::move(description), Tone::warning, false, std::move(spans)});
  }
  // Moves the list out, so this has to be the last call on a builder.
  std::vector<Block> take() { return std::move(_blocks); }

 private:
  std::vector<Block> _blocks;
};

// Statuses other than confirmed and failed share the neutral tone, so a check that reached no
// verdict is coloured as neither a pass nor a failure.
Tone toneOf(viewer::CheckStatus status) {
  switch (status) {
    case viewer::CheckStatus::confirmed:
      return Tone::confirmed;
    case viewer::CheckStatus::failed:
      return Tone::warning;
    default:
      return Tone::neutral;
  }
}

// The sign is tested before the cast: -1 converted to unsigned would otherwise print as
// 18446744073709551615 bytes.
std::string lengthText(std::int64_t length) {
  return length < 0 ? std::string("unknown")
                    : viewer::groupedNumber(static_cast<std::uint64_t>(length)) + " bytes";
}

// "2026-03-04T12:00:05Z" as "2026-03-04 12:00:05 UTC".
std::string readableTime(const std::string& iso) {
  // Tests the length and the two marker letters, not the digits. Characters 0 to 9 are the date
  // and 11 to 18 the time; text of another shape is returned unchanged.
  if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z') {
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
  }
  return iso;
}

void addPackage(Builder& out, const ReportModel& model) {
  out.heading("Package");
  out.field("File name", model.packageName);
  if (model.packageFile) {
    out.field("Size", viewer::groupedNumber(model.packageFile->size) + " bytes");
    out.field("SHA-256 of the file", model.packageFile->sha256, true);
  }
  // These lines need only the preview, so a package that was never unlocked still shows them.
  if (const auto& preview = model.verifier.preview) {
    out.field("Version", std::to_string(preview->version));
    out.field("MIME type", preview->mime);
    out.field("Media length", lengthText(preview->length));
    out.field("Media fingerprint", preview->fingerprint, true);
  }
  if (!model.unlocked) {
    out.paragraph(report_text::kNotVerified[model.mediaFailed ? 1 : 0]);
  }
}

// Under the error sentence, as the window shows it: one sentence per damaged
// range (or the one-block sentence) and the bar of the media's length.
void addDamage(Builder& out, const ReportModel& model) {
  if (!model.verifier.damage) {
    return;
  }
  const package::MediaDamage& damage = *model.verifier.damage;
  // Without a preview the sentences are built with an empty MIME type.
  const std::string mime = model.verifier.preview ? model.verifier.preview->mime : std::string();
  std::string description;
  for (const std::string& sentence : viewer::damageSentences(damage, mime)) {
    out.add(BlockKind::line, terminalSafe(sentence), Tone::warning, true);
    // Puts a space between sentences but not before the first, so "A." and "B." become "A. B.".
    if (!description.empty()) {
      description += ' ';
    }
    description += terminalSafe(sentence);
  }
  // Damage that yields no spans keeps its sentences and gets no bar. The spans are moved into the
  // block, so they can't be used after this.
  if (std::vector<std::pair<double, double>> spans = viewer::damageSpans(damage); !spans.empty()) {
    out.damageBar(std::move(spans), "Damage map: " + description);
  }
}

void addVerification(Builder& out, const ReportModel& model) {
  out.heading("Verification");
  for (const viewer::ProofCheckResult& check : model.verifier.checks) {
    // Each line reads "label — status. detail". The joined text is escaped as a whole, which
    // covers the detail as well as the label.
    out.add(BlockKind::line,
            terminalSafe(check.label + " \u2014 " + std::string(viewer::toString(check.status)) +
                         ". " + check.detail),
            toneOf(check.status), true);
  }
  if (model.verifier.error) {
    out.add(BlockKind::line, terminalSafe(*model.verifier.error), Tone::warning, true);
  }
  addDamage(out, model);
}

void addSigner(Builder& out, const ReportModel& model) {
  out.heading("Signer");
  // The signer is the one the Signature line recovered; the attestation sits
  // in the sealed metadata, which is judged only once the media verified.
  out.field("Signer address", model.signerAddress.value_or("none"), true);
  if (model.signerLabel) {
    out.field("Known signer", *model.signerLabel);
  }
  const package::AttestState& attest = model.verifier.attest;
  // While the media is locked, the status held in attest is ignored and "not checked" is shown.
  // Afterwards the status is printed, with a reason in brackets when there is one: "status
  // (reason)".
  out.field("Attestation", !model.unlocked
                               ? std::string(report_text::kAttestNotChecked)
                               : std::string(package::toString(attest.status)) +
                                     (attest.reason ? " (" + *attest.reason + ")" : std::string()));
}

void addRecord(Builder& out, const ReportModel& model) {
  out.heading(report_text::kRecordHeading);
  // The heading is already out, so a package without a record gets a sentence under it. The date
  // stamp and media sections instead vanish, heading included, when they have nothing to show.
  if (!model.record) {
    out.paragraph(report_text::kNoRecord);
    return;
  }
  const RecordFields& record = *model.record;
  out.field("captured_at", record.capturedAt, true);
  // A missing GPS reading drops its line, while a missing transaction hash below is printed as
  // "none".
  if (record.gps) {
    out.field("GPS reading", *record.gps, true);
  }
  out.field("Manifest hash", record.manifestHash, true);
  out.field("Transaction hash", record.transactionHash.value_or("none"), true);
  out.field("Contract", record.contractAddress, true);
  out.field("Chain id", std::to_string(record.chainId), true);
}

void addDateStamp(Builder& out, const ReportModel& model) {
  if (!model.dateStamp) {
    return;
  }
  out.heading("Date stamp");
  if (model.dateStamp->stamped) {
    // paragraph() does not escape, so the sentence is escaped here; the two fields below are
    // escaped by field().
    out.paragraph(terminalSafe(*model.dateStamp->stamped), Tone::body);
  }
  if (model.dateStamp->blockTime) {
    out.field("Block time", *model.dateStamp->blockTime, true);
  }
  if (model.dateStamp->note) {
    out.field("Note", *model.dateStamp->note);
  }
}

void addMedia(Builder& out, const ReportModel& model) {
  if (!model.verifier.media) {
    return;
  }
  const cli::MediaSummary& media = *model.verifier.media;
  out.heading("Media");
  out.field("Title", media.title);
  out.field("Description", media.description);
  out.field("Download name", media.downloadName, true);
  if (model.thumbnail) {
    // The block is only a placeholder and carries no image data; the picture stays in the model,
    // which a writer needs alongside the blocks.
    out.add(BlockKind::thumbnail, {});
  } else if (model.thumbnailNote) {
    out.paragraph(*model.thumbnailNote);
  }
}

}  // namespace

std::string reportTitle(const ReportModel& model) {
  return "Verification report: " + terminalSafe(model.packageName);
}

// Title, subtitle and footer are present for every model. Run completeReport first if the package
// size, its hash and the thumbnail should appear, since nothing is read from disk here.
std::vector<Block> layoutReport(const ReportModel& model) {
  Builder out;
  out.add(BlockKind::title, reportTitle(model));
  out.add(BlockKind::subtitle,
          "Checked by " + model.tool + " " + model.version + " on " + readableTime(model.checkedAt),
          Tone::muted);
  addPackage(out, model);
  addVerification(out, model);
  addSigner(out, model);
  addRecord(out, model);
  addDateStamp(out, model);
  addMedia(out, model);
  out.add(BlockKind::footer, report_text::kFooter, Tone::muted);
  return out.take();
}

}  // namespace sigilmark::report
