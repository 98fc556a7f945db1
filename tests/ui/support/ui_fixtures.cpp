/*
 * Prepares what the window tests run on: sealed packages, key notes and loose files in one
 * temporary folder, media encoded in memory, a session on the caller's worker, and a home view
 * with its rows filled in. A package is made by turning the options into a recipe, sealing the
 * media bytes with it and writing the result; the returned path and key are what a test then gives
 * to the file dialog and the key field. A failed encoding throws, so a test stops there and not at
 * some later check.
 */
#include "support/ui_fixtures.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QPainter>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "core/crypto/archive_encryption_handler.h"
#include "domain/export/proof_package_restorer.h"
#include "domain/export/unlock_key_note.h"
#include "support/package_writer.h"

namespace sigilmark::uitest {

Files::Files() : _dir("sigilmark_ui_test_") {}

PackageFile Files::package(const std::string& name, const PackageOptions& options) {
  testing::PackageRecipe recipe;
  recipe.key = options.key;
  recipe.iterations = options.iterations;
  recipe.mime = options.mime;
  recipe.innerMeta = nlohmann::json{{"title", options.title}};
  if (!options.description.empty()) {
    recipe.innerMeta["description"] = options.description;
  }
  if (!options.downloadName.empty()) {
    recipe.innerMeta["download_name"] = options.downloadName;
  }
  // Empty media stands for a 40×20 PNG whatever the mime option says, so a test that sets another
  // mime has to pass matching media as well.
  const QByteArray media = options.media.isEmpty() ? pngImage(QSize(40, 20)) : options.media;
  const std::vector<std::uint8_t> bytes(media.begin(), media.end());
  const testing::SealedPackage sealed = testing::sealPackage(recipe, bytes);
  const std::string target = path(name);
  std::ofstream out(target, std::ios::binary);
  out.write(reinterpret_cast<const char*>(sealed.bytes.data()),
            static_cast<std::streamsize>(sealed.bytes.size()));
  if (!out) {
    throw std::runtime_error("could not write " + target);
  }
  return {target, options.key};
}

void Files::noteBeside(const std::string& packagePath, const std::string& key) {
  // The note's name is fixed, so a folder holds one note: a second call replaces the first, and
  // all packages in that folder share it. Tests that need a note therefore use a folder of their
  // own.
  const auto note = std::filesystem::path(packagePath).parent_path() /
                    std::string(package::kUnlockKeyNoteFileName);
  std::ofstream out(note, std::ios::binary);
  out << "Derravon proof package\nUnlock key: " << key << "\n";
}

std::string Files::file(const std::string& name, const QByteArray& bytes) {
  const std::string target = path(name);
  std::ofstream out(target, std::ios::binary);
  out.write(bytes.constData(), bytes.size());
  return target;
}

namespace {

QImage testPicture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(30, 60, 160));
  QPainter painter(&image);
  // Integer halving gives the spare column of an odd width to the blue side: 5 pixels make 2
  // orange and 3 blue.
  painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(200, 120, 40));
  return image;
}

QByteArray encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format)) {
    throw std::runtime_error(std::string("could not encode ") + format);
  }
  return bytes;
}

}  // namespace

QByteArray pngImage(QSize size) {
  return encode(testPicture(size), "PNG");
}

QByteArray jpegTurnedQuarter(QSize storedSize) {
  const QByteArray jpeg = encode(testPicture(storedSize), "JPEG");
  // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation
  // (0x0112), SHORT, count 1, value 6.
  QByteArray exif;
  QDataStream stream(&exif, QIODevice::WriteOnly);
  stream.setByteOrder(QDataStream::BigEndian);
  // Raw writes with explicit lengths, because the literals contain zero bytes and operator<< would
  // add a length prefix.
  stream.writeRawData("Exif\0\0", 6);
  stream.writeRawData("MM\0*", 4);
  stream << quint32(8) << quint16(1);
  // The value field is four bytes wide; a big-endian SHORT fills its first two, so the 6 is
  // followed by two bytes of padding.
  stream << quint16(0x0112) << quint16(3) << quint32(1) << quint16(6) << quint16(0);
  stream << quint32(0);
  QByteArray segment;
  QDataStream header(&segment, QIODevice::WriteOnly);
  header.setByteOrder(QDataStream::BigEndian);
  // The segment length counts its own two bytes but not the marker: 32 bytes of EXIF data give 34.
  header << quint8(0xFF) << quint8(0xE1) << quint16(exif.size() + 2);
  // Right after the start-of-image marker.
  return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

QByteArray wavSilence() {
  constexpr quint32 kRate = 8000;
  constexpr quint32 kSamples = kRate;
  QByteArray wav;
  QDataStream stream(&wav, QIODevice::WriteOnly);
  stream.setByteOrder(QDataStream::LittleEndian);
  stream.writeRawData("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 8000 samples of 2 bytes are 16000 bytes of
  // data, so 16036 is written and the whole file is 16044 bytes long.
  stream << quint32(36 + kSamples * 2);
  stream.writeRawData("WAVEfmt ", 8);
  stream << quint32(16) << quint16(1) << quint16(1) << kRate << quint32(kRate * 2) << quint16(2)
         << quint16(16);
  stream.writeRawData("data", 4);
  stream << quint32(kSamples * 2);
  for (quint32 i = 0; i < kSamples; ++i) {
    stream << qint16(0);
  }
  return wav;
}

std::unique_ptr<viewer::ViewerSession> makeSession(Worker& worker) {
  return viewer::buildViewerSession(
      package::ProofPackageRestorer(crypto::DefaultArchiveEncryptionHandler{}), worker);
}

viewer::HomeView everyRowShown(viewer::HomeView view) {
  const viewer::ProgressView progress{true, "Working", 0.5};
  const auto notice = [](const char* text) { return viewer::Notice{text, viewer::Tone::warning}; };
  view.unlockProgress = progress;
  view.error = "An error sentence.";
  view.damage.sentences = {"Damaged: 1.0\u20132.1 MB of 3.1 MB."};
  view.damage.spans = {{0.25, 0.5}};
  view.damage.saveShown = true;
  view.damage.saveNotice = notice("A save notice.");
  view.openNotice = notice("An open notice.");
  view.signer.knownSigner = "Known signer: Harbour desk phone";
  view.signer.forgetShown = true;
  view.signer.rememberShown = true;
  view.signer.askingLabel = true;
  view.signer.notice = notice("A signer notice.");
  view.stamp.stamped = "Stamped in block 54,321,987 on 2026-03-04 12:00:05 UTC";
  view.stamp.note = notice("A stamp note.");
  view.dateStampProgress = progress;
  view.dateStampNotice = notice("A date-stamp notice.");
  view.report.shown = true;
  view.report.notice = notice("A report notice.");
  view.media.shown = true;
  view.media.title = "Harbour Wall";
  view.media.description = "North pier at dawn.";
  view.media.descriptionShown = true;
  view.media.saveProgress = progress;
  view.media.saveNotice = notice("A media save notice.");
  view.aboutShown = true;
  return view;
}

}  // namespace sigilmark::uitest
