/*
 * Changes limits and identity of the calling process through system calls, and reads its peak
 * memory. The setters report failure by returning false. `liftFileSizeLimit` can undo
 * `limitFileSize` because the hard limit stays as it was; the address-space limit and the drop
 * from root have no counterpart here.
 */
#include "support/process_limits.h"

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace sigilmark::testing {

bool limitFileSize(rlim_t bytes, SizeSignal signal) {
  if (signal == SizeSignal::ignored) {
    ::signal(SIGXFSZ, SIG_IGN);
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
    return false;
  }
  limit.rlim_cur = bytes;
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void liftFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

bool limitAddressSpaceGrowth(rlim_t bytes) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t mappedKib = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) {
      mappedKib = std::stoull(line.substr(7));
    }
  }
  if (mappedKib == 0) {
    return false;
  }
  // VmSize is in KiB: with 2048 KiB mapped and `bytes` 1048576, room is 2097152 + 1048576 =
  // 3145728.
  const rlim_t room = mappedKib * 1024 + bytes;
  const rlimit limit{room, room};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool asUnprivileged() {
  if (::geteuid() != 0) {
    return true;
  }
  // The user changes last, since without root the two group calls would be refused.
  constexpr uid_t kNobody = 65534;
  // Groups first: with the root group kept, its group bits would apply.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

std::uint64_t peakResidentBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace sigilmark::testing
