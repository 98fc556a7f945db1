// What the window's tests share: a worker that holds every job until the test
// releases it (so "Working…" and disabled controls can be seen), and small
// packages, notes and media files written into a temporary folder.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/async/worker.h"
#include "support/temp_dir.h"
#include "support/test_workers.h"
#include "viewer/home_presenter.h"
#include "viewer/viewer_session.h"

namespace sigilmark::uitest {

// Holds every job until the test releases it (the session's test kit).
using HeldWorker = testing::HeldWorker;

// A package on disk and what unlocks it.
struct PackageFile {
  std::string path;
  std::string key;
};

struct PackageOptions {
  std::string mime = "image/png";
  QByteArray media;
  std::string title = "Harbour Wall";
  std::string description = "North pier at dawn";
  std::string downloadName;  // the inner meta's "download_name"; none when empty
  std::string key = "harbour-wall-4417";
  std::int64_t iterations = 2;
};

// A folder for one test, removed with everything in it afterwards.
class Files {
 public:
  Files();
  const std::filesystem::path& dir() const { return _dir.path(); }
  std::string path(const std::string& name) const { return (_dir.path() / name).string(); }

  // A sealed package named `name` in the folder.
  PackageFile package(const std::string& name, const PackageOptions& options = {});
  // The unlock-key note beside `packagePath`, holding `key` on its label line.
  void noteBeside(const std::string& packagePath, const std::string& key);
  // A file with `bytes` in it.
  std::string file(const std::string& name, const QByteArray& bytes);

 private:
  testing::TempDir _dir;
};

// Encoded images made in memory.
QByteArray pngImage(QSize size);
// A JPEG whose EXIF orientation tag says "turn a quarter clockwise" (6).
QByteArray jpegTurnedQuarter(QSize storedSize);
// One second of silence as 16-bit mono PCM in a WAV file.
QByteArray wavSilence();

// A session over a restorer and `worker`, with the endpoints of the test
// environment.
std::unique_ptr<viewer::ViewerSession> makeSession(Worker& worker);

// `view` with every row of the home page shown, each with a sentence: the
// progress rows, the error, damage and notice lines, the signer and
// date-stamp rows with the label field, the report's notice, the media panel
// and the licence text. The page makes these rows when first shown.
viewer::HomeView everyRowShown(viewer::HomeView view);

}  // namespace sigilmark::uitest
