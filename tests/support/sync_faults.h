// Counts the calls that push a file towards the disk, and makes fdatasync
// fail on purpose, so that tests can see which output is synced and that a
// sync failing in the background is not lost.
//
// Only in the test programs linked with sigilmark_sync_faults: that object
// replaces fsync, fdatasync and sync_file_range with versions that count each
// call (and fail fdatasync while a DataSyncFault lives) and otherwise pass
// through to the C library.
#pragma once

#include <cstdint>

namespace sigilmark::testing {

// Calls made so far by the whole program, on any thread.
struct SyncCalls {
  std::uint64_t fsyncs = 0;
  std::uint64_t dataSyncs = 0;
  std::uint64_t writebacks = 0;  // sync_file_range
};
SyncCalls syncCalls();

// While it lives, every fdatasync fails with `error` (and syncs nothing).
class DataSyncFault {
 public:
  explicit DataSyncFault(int error);
  ~DataSyncFault();
  DataSyncFault(const DataSyncFault&) = delete;
  DataSyncFault& operator=(const DataSyncFault&) = delete;
};

}  // namespace sigilmark::testing
