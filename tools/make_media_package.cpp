// make-media-package: seals a media file of any size into a version 2 proof
// package, for the desktop tests, the screenshots and the benchmarks.
//
//   make-media-package [--mime TYPE] [--key KEY] [--title TEXT] [--description TEXT]
//                      [--download-name NAME] [--iterations N] [--note] MEDIA OUTPUT.dvnproof
//
// The media is streamed from its file, so a package of several GiB needs no
// more memory than a chunk. The package has no signed record. With --note the
// unlock-key note "derravon-unlock-key.txt" is written beside the package.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domain/export/unlock_key_note.h"
#include "support/package_writer.h"

namespace {

namespace fs = std::filesystem;

// Packs one media file in a single pass: the command line is parsed into an Options value, the
// media is opened, and the package writer gets a recipe, the total length and a callback that
// reads the media at a given offset. The optional key note comes last, once the package has been
// written. Failures travel as exceptions up to main, which turns them into exit codes.
struct Options {
  std::string mime = "video/mp4";
  std::string key = "harbour-wall-4417";
  std::string title = "Harbour Wall";
  std::string description = "North pier at dawn";
  std::string downloadName;
  std::int64_t iterations = 2;
  bool note = false;
  fs::path media;
  fs::path output;
};

class MediaFile {
 public:
  // When the open fails the constructor throws, so the destructor does not run and close never
  // sees a negative descriptor.
  explicit MediaFile(const fs::path& path) : _fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (_fd < 0) {
      throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
  }
  ~MediaFile() { ::close(_fd); }
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // Fills the whole span or throws. pread takes an explicit offset and leaves the file position
  // alone, so calls do not depend on their order. If 100 bytes are wanted at offset 1000 and 60
  // arrive, the next turn asks for 40 at 1060.
  void read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got =
          ::pread(_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // Zero means end of file, which is an error here because the caller asked for bytes that
      // must exist, for example when the file shrank after its length was taken.
      if (got <= 0) {
        throw std::runtime_error("the media file ended or could not be read");
      }
      done += static_cast<std::size_t>(got);
    }
  }

 private:
  int _fd;
};

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Advances the loop's own index, so the value is not parsed again as an argument. It is taken
    // as it stands: "--title --note" sets the title to "--note".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        throw std::invalid_argument(std::string(arg) + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--mime") {
      options.mime = value();
    } else if (arg == "--key") {
      options.key = value();
    } else if (arg == "--title") {
      options.title = value();
    } else if (arg == "--description") {
      options.description = value();
    } else if (arg == "--download-name") {
      options.downloadName = value();
    } else if (arg == "--iterations") {
      // Text without a number throws invalid_argument and ends in the usage message, while a
      // number too large throws out_of_range, which main reports with exit code 1.
      options.iterations = std::stoll(value());
    } else if (arg == "--note") {
      options.note = true;
    } else {
      // An unknown option also lands here, so next to both paths it makes three entries and fails
      // the count below.
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    throw std::invalid_argument("expected MEDIA and OUTPUT.dvnproof");
  }
  options.media = positional[0];
  options.output = positional[1];
  // Runs after the loop because the media path is known only then; "clips/pier.mp4" gives
  // "pier.mp4".
  if (options.downloadName.empty()) {
    options.downloadName = options.media.filename().string();
  }
  return options;
}

void writePackage(const Options& options) {
  const MediaFile media(options.media);
  const std::uint64_t length = fs::file_size(options.media);

  sigilmark::testing::PackageRecipe recipe;
  recipe.version = 2;
  recipe.key = options.key;
  recipe.iterations = options.iterations;
  recipe.mime = options.mime;
  recipe.innerMeta = {{"title", options.title},
                      {"description", options.description},
                      {"download_name", options.downloadName}};
  // A bare output name has an empty parent path and so no directory to create.
  if (options.output.has_parent_path()) {
    fs::create_directories(options.output.parent_path());
  }
  sigilmark::testing::writeSealedPackage(
      options.output, recipe, length,
      [&media](std::uint64_t offset, std::span<std::uint8_t> out) { media.read(offset, out); });

  if (options.note) {
    const fs::path notePath =
        options.output.parent_path() / std::string(sigilmark::package::kUnlockKeyNoteFileName);
    std::ofstream note(notePath, std::ios::trunc);
    note << "Derravon proof package " << options.output.filename().string() << "\n"
         << "Unlock key: " << options.key << "\n";
    // Closing before the check flushes the buffer, so a late write error is seen too.
    note.close();
    if (!note) {
      throw std::runtime_error("could not write " + notePath.string());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // invalid_argument derives from std::exception, so its handler must stay first for usage
    // errors to return 2 instead of 1.
    writePackage(parse(argc, argv));
  } catch (const std::invalid_argument& error) {
    std::cerr << "error: " << error.what()
              << "\nusage: make-media-package [--mime TYPE] [--key KEY] [--title TEXT] "
                 "[--description TEXT] [--download-name NAME] [--iterations N] [--note] "
                 "MEDIA OUTPUT.dvnproof\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
