/*
 * Turns the state of a viewer session into a VerifierReport, then renders that report as JSON or
 * as terminal lines and derives the exit code from it. Rendering reads the report and not the
 * session. verifierReportOf leaves blockTimeAsked, authenticAsked and authenticSavedTo at their
 * defaults, because they do not come from its arguments; the caller has to set them before
 * rendering, or the parts that depend on them are left out.
 */
#include "cli/report.h"

#include <algorithm>

#include "cli/json_writer.h"
#include "cli/terminal_text.h"
#include "core/text.h"
#include "viewer/damage_text.h"

namespace sigilmark::cli {

// Keeps only whether a record is present, not its content.
PreviewSummary PreviewSummary::of(const package::ProofPackagePreview& preview) {
  PreviewSummary summary;
  summary.version = preview.container.version;
  summary.mime = preview.mime;
  summary.length = preview.length;
  summary.fingerprint = preview.fingerprint;
  summary.hasRecord = preview.record.has_value();
  return summary;
}

VerifierReport verifierReportOf(const viewer::ViewerSession& session,
                                const std::string& packagePath) {
  VerifierReport report;
  report.package = packagePath;
  if (session.preview()) {
    report.preview = PreviewSummary::of(*session.preview());
  }
  report.error = session.error();
  report.checks = session.checks();
  report.attest = session.attest();
  // Kept apart from the label so that a book without a label for this signer can be told from no
  // book at all: the flag alone decides whether signer_label is written.
  report.signerBookInUse = session.knownSignersPath().has_value();
  report.signerLabel = session.signerLabel();
  report.dateStamp = session.dateStamp();
  report.damage = session.damage();
  // The last save is looked at only for verified media, so a save path is never reported without
  // the media fields it belongs to. Until a save is found, savedTo stays empty and replaced stays
  // false.
  if (const auto& verified = session.verified()) {
    report.media = MediaSummary{verified->title, verified->description, verified->downloadName};
    if (const auto& saved = session.lastSave()) {
      report.media->savedTo = saved->path;
      report.media->replaced = saved->replaced;
    }
  }
  return report;
}

// Keys appear in the order of these calls, so moving a block changes the output. Each key must be
// followed by exactly one value, which is why the branches with nothing to show write null after a
// key that is already out.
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
        .value(viewer::toString(line.status))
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

  if (report.signerBookInUse) {
    json.key("signer_label").value(report.signerLabel);
  }
  if (report.blockTimeAsked) {
    json.key("date_stamp");
    // A stamp whose block number could not be read has no block to name.
    if (report.dateStamp && report.dateStamp->blockNumber) {
      const viewer::DateStamp& stamp = *report.dateStamp;
      json.beginObject().key("block_number").value(*stamp.blockNumber).key("block_time");
      // A known block number with no time still gives an object: number 5 without a time becomes
      // block_number 5 and block_time null.
      if (stamp.blockTime) {
        json.value(viewer::utcIsoText(*stamp.blockTime));
      } else {
        json.null();
      }
      json.key("note").value(stamp.note).endObject();
    } else {
      json.null();
    }
  }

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
        .value(media.savedTo);
    if (media.savedTo && !text::isValidUtf8(*media.savedTo)) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(media.savedTo->data());
      json.key("saved_to_bytes").value(text::toHex({bytes, media.savedTo->size()}));
    }
    json.key("replaced").value(media.replaced).endObject();
  } else {
    json.null();
  }

  // "damage" only where there is a map, so that a run on a package that is
  // whole (or of version 1, whose damage cannot be located) prints what it
  // always printed; a run asked to save the authentic part always has it.
  const bool mapped = report.damage && !report.damage->sealedAsOneBlock;
  // This condition has to match the branches below, which supply the value: a map gives an object,
  // no map in a run that asked for the authentic part gives null, and otherwise neither key nor
  // value is written. Damage sealed as one block therefore comes out as null when the part was
  // asked for and is absent when it was not.
  if (mapped || report.authenticAsked) {
    json.key("damage");
  }
  if (mapped) {
    const package::MediaDamage& damage = *report.damage;
    json.beginObject()
        .key("chunks")
        .value(static_cast<std::int64_t>(damage.chunks))
        .key("authentic_chunks")
        .value(static_cast<std::int64_t>(damage.authenticChunks))
        .key("truncated_at");
    // Tests presence, not the number, so a truncation at chunk 0 is written as 0 and not as null;
    // movedFrom below works the same way.
    if (damage.truncatedAt) {
      json.value(static_cast<std::int64_t>(*damage.truncatedAt));
    } else {
      json.null();
    }
    json.key("ranges").beginArray();
    // Supplies the value for the key written just before the call, so a range without times still
    // has both seconds keys, each null.
    const auto optionalSeconds = [&json](const std::optional<double>& seconds) {
      if (seconds) {
        json.value(*seconds);
      } else {
        json.null();
      }
    };
    for (const package::DamageRange& range : damage.ranges) {
      json.beginObject()
          .key("first_chunk")
          .value(static_cast<std::int64_t>(range.firstChunk))
          .key("last_chunk")
          .value(static_cast<std::int64_t>(range.lastChunk))
          .key("media_start")
          .value(static_cast<std::int64_t>(range.mediaStart))
          .key("media_end")
          .value(static_cast<std::int64_t>(range.mediaEnd))
          .key("seconds_start");
      optionalSeconds(range.secondsStart);
      json.key("seconds_end");
      optionalSeconds(range.secondsEnd);
      json.key("moved_from");
      if (range.movedFrom) {
        json.value(static_cast<std::int64_t>(*range.movedFrom));
      } else {
        json.null();
      }
      json.endObject();
    }
    json.endArray().endObject();
  } else if (report.authenticAsked) {
    json.null();
  }
  if (report.authenticAsked) {
    json.key("authentic_saved_to").value(report.authenticSavedTo);
  }
  json.endObject();
  return json.text() + "\n";
}

std::string renderText(const VerifierReport& report) {
  std::string out;
  // Escapes first and adds the line break afterwards, so a break inside a path or title cannot
  // start a line of its own. Text added to out without this helper would lose that.
  const auto line = [&out](const std::string& text) { out += terminalSafe(text) + "\n"; };
  line("Package: " + report.package);
  if (report.preview) {
    const PreviewSummary& preview = *report.preview;
    const std::string length =
        preview.length < 0 ? "unknown length" : std::to_string(preview.length) + " bytes";
    line("Version " + std::to_string(preview.version) + ", " + preview.mime + ", " + length);
    line("Fingerprint: " + preview.fingerprint);
  }
  if (report.error) {
    line(*report.error);
  }
  // Unlike the JSON, this also passes on damage that is sealed as one block, and it does not
  // depend on the authentic part having been asked for.
  if (report.damage) {
    const std::string mime = report.preview ? report.preview->mime : std::string();
    for (const std::string& sentence : viewer::damageSentences(*report.damage, mime)) {
      line(sentence);
    }
  }
  for (const viewer::ProofCheckResult& check : report.checks) {
    line(check.label + " \u2014 " + std::string(viewer::toString(check.status)) + ". " +
         check.detail);
    // The signer label and the date stamp are printed under the check they belong to, which is
    // found by comparing label text. If no check carries the label, those lines do not appear,
    // even when the report holds the data.
    if (check.label == viewer::check_text::kSignatureLabel && report.signerLabel) {
      line("Known signer: " + *report.signerLabel);
    }
    if (check.label == viewer::check_text::kDateStampLabel && report.dateStamp) {
      // The sentence gets its full stop here, while the note is printed as it is. Either may be
      // missing, so a stamp adds two lines, one or none.
      if (const std::optional<std::string> stamped = viewer::stampedSentence(*report.dateStamp)) {
        line(*stamped + ".");
      }
      if (report.dateStamp->note) {
        line(*report.dateStamp->note);
      }
    }
  }
  if (report.media) {
    if (!report.media->title.empty()) {
      line("Title: " + report.media->title);
    }
    if (report.media->savedTo) {
      line("Saved to " + *report.media->savedTo);
      if (report.media->replaced) {
        line("Replaced the file that was at that path.");
      }
    }
  }
  if (report.authenticSavedTo) {
    line("Saved the authentic part (not verified media) to " + *report.authenticSavedTo);
  } else if (report.authenticAsked) {
    // Reached only when the part was asked for and no save path was recorded. Missing damage must
    // be tested first, because the next test reads through the optional; damage that is present
    // and not sealed as one block gets the last wording.
    line("No authentic part was saved: " +
         std::string(!report.damage ? "nothing of the media is damaged."
                     : report.damage->sealedAsOneBlock
                         ? "the damage cannot be located."
                         : "no authentic chunk comes before the first damage."));
  }
  return out;
}

int exitCodeFor(const VerifierReport& report) {
  // Only the failed status counts; a check in another state does not change the exit code, and an
  // empty list gives false.
  const bool anyFailed = std::any_of(report.checks.begin(), report.checks.end(),
                                     [](const viewer::ProofCheckResult& line) {
                                       return line.status == viewer::CheckStatus::failed;
                                     });
  // The condition groups as (error or anyFailed), since || binds tighter than ?:. The error is
  // tested for presence, so one failed check without an error gives 1, and so does an error
  // without any checks.
  return report.error || anyFailed ? 1 : 0;
}

}  // namespace sigilmark::cli
