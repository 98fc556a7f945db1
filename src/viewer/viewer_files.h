// The viewer's file bridge: the package named at launch and the platform's
// open and save dialogs.
//
// The launch path is a process-wide value, set once from the command line and
// taken once by the entry. The dialogs are reached through `FileDialogs`, an
// interface the caller injects (the GUI supplies one over its toolkit, tests a
// scripted one), so nothing here depends on a UI toolkit. Each dialog answers
// through a callback with the chosen path, or none when the user cancelled.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sigilmark::viewer {

// The extension the launch rule and the open dialog look for.
inline constexpr std::string_view kProofPackageExtension = "dvnproof";
// The open dialog's one filter label.
inline constexpr std::string_view kProofPackageFilterLabel = "Sigilmark proof package";

// One named filter of an open dialog: a label and its extensions (without dots).
struct FileFilter {
  std::string label;
  std::vector<std::string> extensions;

  bool operator==(const FileFilter&) const = default;
};

using PathCallback = std::function<void(std::optional<std::string> path)>;

// The platform's file dialogs. An implementation calls `done` exactly once,
// on the caller's thread, with the chosen path or none.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Lets the user pick one existing file, offering only `filter`.
  virtual void openFile(const FileFilter& filter, PathCallback done) = 0;
  // Lets the user choose where to save, with `suggestedName` filled in and no filter.
  virtual void saveFile(const std::string& suggestedName, PathCallback done) = 0;
};

// Dialogs that answer from a script, for tests: each call takes the next
// queued answer (none when the queue is empty) and records what was asked.
class ScriptedFileDialogs final : public FileDialogs {
 public:
  void queueAnswer(std::optional<std::string> path) { _answers.push_back(std::move(path)); }

  void openFile(const FileFilter& filter, PathCallback done) override;
  void saveFile(const std::string& suggestedName, PathCallback done) override;

  const std::vector<FileFilter>& openRequests() const { return _openRequests; }
  const std::vector<std::string>& saveRequests() const { return _saveRequests; }

 private:
  std::optional<std::string> _nextAnswer();

  std::deque<std::optional<std::string>> _answers;
  std::vector<FileFilter> _openRequests;
  std::vector<std::string> _saveRequests;
};

class ViewerFileBridge {
 public:
  ViewerFileBridge() = delete;

  // Remembers the first argument that, trimmed and lower-cased, ends in
  // ".dvnproof": trimmed, with its letter case kept. Leaves the pending path
  // as it was when no argument matches. The file's existence is not checked.
  static void setLaunchArguments(const std::vector<std::string>& arguments);

  // The pending open path, which is cleared: a second call gives none.
  static std::optional<std::string> pendingOpenPath();

  // Asks `dialogs` for one proof package file.
  static void pickProofPackage(FileDialogs& dialogs, PathCallback done);

  // Asks `dialogs` where to save, suggesting `suggestedName`.
  static void chooseSavePath(FileDialogs& dialogs, const std::string& suggestedName,
                             PathCallback done);

  // The launch rule for one argument: the trimmed argument when it names a
  // proof package, else none.
  static std::optional<std::string> launchPackagePath(std::string_view argument);
};

}  // namespace sigilmark::viewer
