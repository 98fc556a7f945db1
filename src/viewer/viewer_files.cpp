/*
 * Passes a package path from the command line to whoever opens it, and forwards dialog requests to
 * the injected dialogs. Launch arguments go through the extension rule, and the first match waits
 * in one process-wide slot until it is taken. The scripted dialogs answer before their call
 * returns.
 */
#include "viewer/viewer_files.h"

#include <mutex>
#include <utility>

#include "core/text.h"

namespace sigilmark::viewer {

namespace {

// The launch path is set before the first frame and taken once; the mutex only
// keeps a stray late caller from racing the entry.
std::mutex& pendingMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& pendingPath() {
  static std::optional<std::string> path;
  return path;
}

}  // namespace

std::optional<std::string> ViewerFileBridge::launchPackagePath(std::string_view argument) {
  std::string trimmed = text::trim(argument);
  const std::string lowered = text::toLower(trimmed);
  // The name ends in "." and the extension, in any case.
  const std::string_view extension = kProofPackageExtension;
  // The length test comes first, as the subtractions below would wrap on a shorter name. For
  // "a.dvnproof" (10 characters) the extension is compared from index 2 and the dot is expected at
  // 1.
  if (lowered.size() < extension.size() + 1 ||
      lowered.compare(lowered.size() - extension.size(), extension.size(), extension) != 0 ||
      lowered[lowered.size() - extension.size() - 1] != '.') {
    return std::nullopt;
  }
  return trimmed;
}

void ViewerFileBridge::setLaunchArguments(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (auto path = launchPackagePath(argument)) {
      std::lock_guard lock(pendingMutex());
      // Replaces a path that nobody has taken yet.
      pendingPath() = std::move(path);
      return;
    }
  }
}

std::optional<std::string> ViewerFileBridge::pendingOpenPath() {
  std::lock_guard lock(pendingMutex());
  // Moving the value out alone would leave the optional engaged; the exchange empties it under the
  // same lock.
  return std::exchange(pendingPath(), std::nullopt);
}

void ViewerFileBridge::pickProofPackage(FileDialogs& dialogs, PathCallback done) {
  const FileFilter filter{std::string(kProofPackageFilterLabel),
                          {std::string(kProofPackageExtension)}};
  dialogs.openFile(filter, std::move(done));
}

void ViewerFileBridge::chooseSavePath(FileDialogs& dialogs, const std::string& suggestedName,
                                      PathCallback done) {
  dialogs.saveFile(suggestedName, std::move(done));
}

std::optional<std::string> ScriptedFileDialogs::_nextAnswer() {
  if (_answers.empty()) {
    return std::nullopt;
  }
  // A queued none reads as a cancel, just like an empty queue, but uses up its turn.
  std::optional<std::string> answer = std::move(_answers.front());
  _answers.pop_front();
  return answer;
}

void ScriptedFileDialogs::openFile(const FileFilter& filter, PathCallback done) {
  // Recorded before the callback runs, so the callback already sees this request.
  _openRequests.push_back(filter);
  done(_nextAnswer());
}

void ScriptedFileDialogs::saveFile(const std::string& suggestedName, PathCallback done) {
  _saveRequests.push_back(suggestedName);
  done(_nextAnswer());
}

}  // namespace sigilmark::viewer
