#include "cli/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "viewer/media_files.h"

namespace sigilmark::cli::interrupt {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal is recorded from a handler");
std::atomic<int> gPending{0};
int gWakeRead = -1;
int gWakeWrite = -1;

// Filled in before the handlers are installed; the handler only reads them.
char gTemporaryFolder[4096] = "";
char gOwnPrefix[64] = "";

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

bool startsWith(const char* name, const char* prefix) noexcept {
  for (; *prefix != '\0'; ++prefix, ++name) {
    if (*name != *prefix) {
      return false;
    }
  }
  return true;
}

bool isDotEntry(const char* name) noexcept {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls `visit(name)` for each entry of the open directory `dir`, except "."
// and "..". Uses getdents64, which, unlike readdir, allocates nothing.
template <typename Visit>
void forEachEntry(int dir, Visit visit) noexcept {
  alignas(8) char buffer[4096];
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
    if (got <= 0) {
      return;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      if (!isDotEntry(entry->d_name)) {
        visit(entry->d_name);
      }
      at += entry->d_reclen;
    }
  }
}

// Removes the folder `name` in `parent` with the files directly in it.
void removeFolder(int parent, const char* name) noexcept {
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    forEachEntry(folder, [folder](const char* entry) { ::unlinkat(folder, entry, 0); });
    ::close(folder);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes this process's unlock folders. Async-signal-safe.
void removeOwnUnlockFolders() noexcept {
  if (gTemporaryFolder[0] == '\0' || gOwnPrefix[0] == '\0') {
    return;
  }
  const int parent = ::open(gTemporaryFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    return;
  }
  // Removing entries while listing may hide others from the listing: list
  // again until a pass finds none of ours.
  for (int pass = 0; pass < 8; ++pass) {
    bool found = false;
    ::lseek(parent, 0, SEEK_SET);
    forEachEntry(parent, [&](const char* name) {
      if (startsWith(name, gOwnPrefix)) {
        found = true;
        removeFolder(parent, name);
      }
    });
    if (!found) {
      break;
    }
  }
  ::close(parent);
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  if (gPending.compare_exchange_strong(none, signal) || signal == SIGPIPE) {
    // The first signal (or a write to a closed pipe while the first is
    // handled): the waiting thread takes it from here.
    request(signal);
    errno = savedErrno;
    return;
  }
  removeOwnUnlockFolders();
  ::_exit(128 + signal);
}

}  // namespace

void installHandlers(const char* temporaryFolder) {
  std::snprintf(gTemporaryFolder, sizeof gTemporaryFolder, "%s", temporaryFolder);
  std::snprintf(gOwnPrefix, sizeof gOwnPrefix, "%.*s%ld_",
                static_cast<int>(viewer::media_files::kUnlockDirectoryPrefix.size()),
                viewer::media_files::kUnlockDirectoryPrefix.data(), static_cast<long>(::getpid()));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    gWakeRead = ends[0];
    gWakeWrite = ends[1];
  }

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kHandled) {
    sigaddset(&action.sa_mask, signal);
  }
  // Interrupted system calls restart: waits that must end on a signal poll
  // the wake-up pipe instead of relying on EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : kHandled) {
    ::sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void request(int signal) noexcept {
  int none = 0;
  gPending.compare_exchange_strong(none, signal);
  if (gWakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(gWakeWrite, &byte, 1);
  }
}

int pending() noexcept {
  return gPending.load();
}

void clear() noexcept {
  gPending.store(0);
  if (gWakeRead >= 0) {
    char buffer[64];
    while (::read(gWakeRead, buffer, sizeof buffer) > 0) {
    }
  }
}

int wakeFd() noexcept {
  return gWakeRead;
}

const char* signalName(int signal) noexcept {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGPIPE:
      return "SIGPIPE";
    default:
      return "a signal";
  }
}

void blockInThisThread() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kHandled) {
    sigaddset(&set, signal);
  }
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace sigilmark::cli::interrupt
