// Large working buffers (the read and pipeline buffers of an unlock) taken
// straight from the kernel in 2 MiB pages where it offers them.
//
// A fresh buffer costs one page fault per page on first touch. In 4 KiB
// pages that is 256 faults per MiB, which on a virtual machine that hands
// freed memory back to its host came to some 30 ms per unlock for 10 MiB of
// buffers; in 2 MiB pages it is one fault per 2 MiB. Nothing is touched (or
// counted as resident) until it is used. Buffers under 2 MiB keep 4 KiB
// pages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sigilmark {

class PageBuffer {
 public:
  PageBuffer() noexcept = default;
  // Reserves `bytes` of zeroed memory (none for 0). Throws std::bad_alloc.
  explicit PageBuffer(std::size_t bytes);
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  std::uint8_t* data() const noexcept { return _data; }
  std::size_t size() const noexcept { return _size; }
  explicit operator bool() const noexcept { return _data != nullptr; }

 private:
  void _guardSlack() noexcept;
  void _release() noexcept;

  std::uint8_t* _data = nullptr;
  std::size_t _size = 0;
  // What was mapped: the size rounded up to whole pages (huge pages for a
  // buffer of 2 MiB or more).
  std::size_t _mapped = 0;
};

}  // namespace sigilmark
