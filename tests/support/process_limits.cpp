#include "support/process_limits.h"

#include <grp.h>
#include <signal.h>
#include <unistd.h>

namespace sigilmark::testing {

void limitFileSize(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

void liftFileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

bool asUnprivileged() {
  if (::geteuid() != 0) {
    return true;
  }
  constexpr uid_t kNobody = 65534;
  // Groups first: with the root group kept, its group bits would apply.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

}  // namespace sigilmark::testing
