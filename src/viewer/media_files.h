// The viewer's own files on disk: the temporary folder each unlock decrypts
// into, and the copy of verified media the user saves.
//
// Unlock folders are named "sigilmark_viewer_<pid>_<start>_XXXXXX", with the
// process id and the process's start time (in clock ticks since boot), under
// TMPDIR (an empty TMPDIR counts as unset) or /tmp, mode 0700. The name lets a
// later run tell a folder whose process has died from one in use, so
// removeStaleUnlockDirectories() can clear what a killed run left behind
// without touching a running one.
//
// saveMediaCopy() never damages what it must not touch:
// - it refuses targets the caller protects (the open package and its unlock-key
//   note), recognised by device and inode so that hard links, symbolic links
//   and other spellings of the same file are caught;
// - it refuses any target that exists and is not a regular file (a device,
//   FIFO, socket or folder); a symbolic link to a regular file is replaced by
//   the copy as a link would be, and the file it pointed to is left alone;
// - the destination holds either what it held before or the whole copy,
//   synced to the disk: the bytes go to an unnamed file in the destination's
//   folder that gets a name only once complete (or, where the file system has
//   no unnamed files, to a hidden file removed on every failure path); it is
//   then linked at a free destination or renamed over an existing one.
//
// A save may also be prepared before its bytes exist (PreparedSave): the
// target is judged and the staging file opened beside the destination at
// once, the bytes are written into it as they arrive (an unlock writes its
// verified media straight in, so that the media is written only once, on
// the destination's file system, with write-back under way), and commit()
// later puts it in place with the same checks and steps as saveMediaCopy,
// which is itself a prepared save filled by a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/progress.h"
#include "core/errors.h"
#include "domain/export/media_stream.h"

namespace sigilmark::viewer::media_files {

// The start of every unlock folder's name.
inline constexpr std::string_view kUnlockDirectoryPrefix = "sigilmark_viewer_";

// The folder temporary files go to: TMPDIR when set and not empty, else /tmp.
// Not checked for existence.
std::string temporaryFolder();

// Creates a new unlock folder (see above) and returns its path. Throws
// FileSystemError naming the temporary folder when it is missing or not a
// folder, or when the new folder cannot be made there.
std::string makeUnlockDirectory();

// Removes, with everything in them, the unlock folders in temporaryFolder()
// that belong to the effective user and whose process no longer runs: no
// process has that id, it has ended (a zombie) or the id now belongs to a
// process started at another time. Anything else is left alone, including
// entries that only look like unlock folders (files, links, other names) and
// folders of other users. Failures are ignored: this is tidying, done at start-up.
void removeStaleUnlockDirectories() noexcept;

// Removes one file, or one folder with everything in it, ignoring failures.
void removeQuietly(const std::string& path) noexcept;
void removeTreeQuietly(const std::string& path) noexcept;

// A file a save must never replace, and how a refusal names it.
struct ProtectedPath {
  std::string path;
  // For instance "the open package"; a refusal reads "Refusing to save onto
  // <description> <destination>."
  std::string description;
};

struct SaveRules {
  std::vector<ProtectedPath> protectedPaths;

  // The rules for media of the package at `packagePath`: neither the package
  // nor the unlock-key note beside it may be replaced.
  static SaveRules forPackage(const std::string& packagePath);
};

struct SaveReport {
  // An existing file (or a link) at the destination was replaced.
  bool replaced = false;
};

// A save target that saveMediaCopy refuses; message() is one line naming it.
class SaveTargetError : public SigilmarkError {
 public:
  SaveTargetError(const std::string& message, std::string path)
      : SigilmarkError(message), _path(std::move(path)) {}
  const std::string& path() const noexcept { return _path; }

 private:
  std::string _path;
};

// Copies the file `source` byte for byte to `destination` under the rules
// above. An existing destination keeps its permission bits; a new one gets
// 0666 less the umask. Reports (ProgressStage::copy, bytes done, bytes in
// all) as it goes and stops at the next step once cancelled.
// Throws SaveTargetError for a refused target, CancelledError when cancelled
// and FileSystemError when reading, writing or syncing fails; in each case
// the destination is as it was and nothing new is left beside it.
SaveReport saveMediaCopy(const std::string& source, const std::string& destination,
                         const SaveRules& rules, const Progress& progress = {});

// A save prepared ahead of its bytes (see above). Until commit() has put the
// bytes in place the destination is exactly as it was; destroying the object
// or a failed commit() discards the staged bytes and leaves nothing beside
// the destination (an unnamed staging file vanishes even if the process is
// killed). Not for use from two threads at once.
class PreparedSave : public package::MediaSink {
 public:
  // Judges the target under `rules` and opens the staging file. Throws what
  // saveMediaCopy throws for the same target: SaveTargetError for a refused
  // one, FileSystemError when no file can be made beside it.
  PreparedSave(std::string destination, SaveRules rules);
  ~PreparedSave() override;
  PreparedSave(const PreparedSave&) = delete;
  PreparedSave& operator=(const PreparedSave&) = delete;

  const std::string& destination() const noexcept;
  // True until commit() has been tried: the staged bytes are still waiting.
  bool pending() const noexcept;

  // Appends `bytes` to the staging file, handing them to write-back as they
  // pile up. Throws FileSystemError ("Could not write <destination>: ...").
  void write(crypto::ByteView bytes) override;
  // Appends the whole file open at `source` (read from its start; named
  // `sourceName` in errors): shares its blocks where the file system can
  // (FICLONE), else copy_file_range, else reads and writes. Reports
  // (ProgressStage::copy, bytes done, bytes in all) and stops once cancelled.
  void copyFrom(int source, const std::string& sourceName, const Progress& progress);
  // Puts the staged bytes at the destination: stops if cancelled, judges the
  // target again as it is now, gives a replaced file's permission bits to
  // the new one, syncs it, links or renames it into place and syncs the
  // folder. Tried once: the staged bytes are gone from the folder afterwards
  // either way. Throws SaveTargetError, CancelledError or FileSystemError
  // with the destination as it was; std::logic_error when no longer pending.
  SaveReport commit(const Progress& progress = {});
  // Saves the staged bytes, as they were written, to another destination as
  // saveMediaCopy would: they stay readable after commit() and after a
  // failed one, for as long as this object lives.
  SaveReport copyTo(const std::string& destination, const SaveRules& rules,
                    const Progress& progress = {}) const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

namespace detail {
// Reads field 22 (starttime, clock ticks after boot) of /proc/<pid>/stat;
// 0 when the process does not exist or has ended (a zombie).
std::uint64_t processStartTime(int pid) noexcept;
}  // namespace detail

}  // namespace sigilmark::viewer::media_files
