// Process-wide settings a fault test needs, and what the process used: a file-size limit standing
// in for a full disk, an address-space limit standing in for running out of memory, and an
// unprivileged identity for which permission bits hold (the tests run as root). Each changes the
// whole process: call them in a forked child (support/fork_child.h, or VerifierLaunch::inChild),
// never in the test program itself.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace sigilmark::testing {

// What becomes of SIGXFSZ, which the kernel sends on a write past the limit.
enum class SizeSignal {
  ignored,     // the write fails with EFBIG instead
  leftAsItIs,  // for a program that must deal with the signal itself
};

// No file may grow beyond `bytes`. Only the soft limit is lowered, so
// `liftFileSizeLimit` can undo it. False when the limit could not be set.
[[nodiscard]] bool limitFileSize(rlim_t bytes, SizeSignal signal = SizeSignal::ignored);
// Raises the soft file-size limit back to the hard one.
void liftFileSizeLimit();

// The process may map at most `bytes` more than it maps now, so a larger
// allocation fails. False when the limit could not be set.
[[nodiscard]] bool limitAddressSpaceGrowth(rlim_t bytes);

// Drops to the unprivileged user and group 65534 ("nobody") when running as
// root, supplementary groups included; does nothing otherwise. False when
// the switch failed.
[[nodiscard]] bool asUnprivileged();

// The peak resident memory of this process so far, in bytes. Measure in a
// child forked for the purpose (support/fork_child.h) to see one operation's
// peak alone.
std::uint64_t peakResidentBytes();

// How many times more resident memory the same work takes in this build. The
// ThreadSanitizer runtime keeps shadow and meta memory beside every byte the
// program touches (up to about four times as much) and is slow to hand freed
// blocks back, so a bound on peak memory is scaled by this factor: a bound
// that tells "held a little" from "held it all" still does so when scaled.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::uint64_t kResidentMemoryScale = 5;
#else
inline constexpr std::uint64_t kResidentMemoryScale = 1;
#endif

}  // namespace sigilmark::testing
