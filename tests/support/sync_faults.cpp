/*
 * Defines fsync, fdatasync and sync_file_range in place of the C library's, counting each call in
 * an atomic before passing it on. A DataSyncFault only stores an error number, which fdatasync
 * checks on every call.
 */
#include "support/sync_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "support/next_definition.h"

namespace sigilmark::testing {
namespace {

std::atomic<std::uint64_t> fsyncCount{0};
std::atomic<std::uint64_t> dataSyncCount{0};
std::atomic<std::uint64_t> writebackCount{0};
std::atomic<int> dataSyncError{0};

}  // namespace

SyncCalls syncCalls() {
  return SyncCalls{fsyncCount.load(), dataSyncCount.load(), writebackCount.load()};
}

DataSyncFault::DataSyncFault(int error) {
  // There is one error for the whole program: a second fault overwrites the first, and whichever
  // ends first clears it.
  dataSyncError.store(error);
}

DataSyncFault::~DataSyncFault() {
  dataSyncError.store(0);
}

}  // namespace sigilmark::testing

using sigilmark::testing::nextDefinition;

extern "C" {

int fsync(int fd) {
  static const auto next = nextDefinition(&fsync, "fsync");
  sigilmark::testing::fsyncCount.fetch_add(1);
  return next(fd);
}

int fdatasync(int fd) {
  static const auto next = nextDefinition(&fdatasync, "fdatasync");
  // Counted before the fault is checked, so calls that fail on purpose count too.
  sigilmark::testing::dataSyncCount.fetch_add(1);
  if (const int error = sigilmark::testing::dataSyncError.load(); error != 0) {
    errno = error;
    return -1;
  }
  return next(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  static const auto next = nextDefinition(&sync_file_range, "sync_file_range");
  sigilmark::testing::writebackCount.fetch_add(1);
  return next(fd, offset, count, flags);
}

}  // extern "C"
