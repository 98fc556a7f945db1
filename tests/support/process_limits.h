// Process-wide settings a fault test needs: a file-size limit standing in for
// a full disk, and an unprivileged identity for which permission bits hold
// (the tests run as root). Both change the whole process: call them in a
// forked child (support/fork_child.h), never in the test program itself.
#pragma once

#include <sys/resource.h>

namespace sigilmark::testing {

// No file may grow beyond `bytes`: writes past it fail with EFBIG (SIGXFSZ is
// ignored). Only the soft limit is lowered, so `liftFileSizeLimit` can undo it.
void limitFileSize(rlim_t bytes);
// Raises the soft file-size limit back to the hard one.
void liftFileSizeLimit();

// Drops to the unprivileged user and group 65534 ("nobody") when running as
// root, supplementary groups included; does nothing otherwise. False when
// the switch failed.
[[nodiscard]] bool asUnprivileged();

}  // namespace sigilmark::testing
