#include "core/page_buffer.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <new>
#include <utility>

namespace sigilmark {

namespace {

constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
constexpr std::size_t kPageBytes = 4096;

std::size_t roundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

PageBuffer::PageBuffer(std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  // Smaller buffers would only grow to a whole huge page on first touch.
  const bool huge = bytes >= kHugePageBytes;
  const std::size_t unit = huge ? kHugePageBytes : kPageBytes;
  const std::size_t mapped = roundUp(bytes, unit);
  if (mapped < bytes || mapped + kHugePageBytes < mapped) {
    throw std::bad_alloc();
  }
  if (!huge) {
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
      throw std::bad_alloc();
    }
    _data = static_cast<std::uint8_t*>(raw);
    _size = bytes;
    _mapped = mapped;
    _guardSlack();
    return;
  }
  // Map one huge page more than needed, then trim, so the buffer starts on a
  // huge-page boundary: only aligned 2 MiB ranges can be backed by one page.
  void* raw = ::mmap(nullptr, mapped + kHugePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    throw std::bad_alloc();
  }
  auto* const base = static_cast<std::uint8_t*>(raw);
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t lead = (kHugePageBytes - address % kHugePageBytes) % kHugePageBytes;
  if (lead > 0) {
    ::munmap(base, lead);
  }
  // What is left past the buffer: the rest of the extra huge page.
  ::munmap(base + lead + mapped, kHugePageBytes - lead);
  _data = base + lead;
  _size = bytes;
  _mapped = mapped;
  // Only advice: where huge pages are off or scarce, 4 KiB pages serve.
#ifdef MADV_HUGEPAGE
  ::madvise(_data, _mapped, MADV_HUGEPAGE);
#endif
  _guardSlack();
}

void PageBuffer::_guardSlack() noexcept {
  // The rounding beyond the size is never handed out: under AddressSanitizer,
  // a use of it is reported as an overflow, as it would be past a new[].
  ASAN_POISON_MEMORY_REGION(_data + _size, _mapped - _size);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : _data(std::exchange(other._data, nullptr)),
      _size(std::exchange(other._size, 0)),
      _mapped(std::exchange(other._mapped, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    _release();
    _data = std::exchange(other._data, nullptr);
    _size = std::exchange(other._size, 0);
    _mapped = std::exchange(other._mapped, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  _release();
}

void PageBuffer::_release() noexcept {
  if (_data != nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(_data, _mapped);
    ::munmap(_data, _mapped);
    _data = nullptr;
    _size = 0;
    _mapped = 0;
  }
}

}  // namespace sigilmark
