// A TCP socket on a free port of 127.0.0.1 for the servers and dead ends the
// network tests talk to. Closed with the object.
#pragma once

#include <cstdint>
#include <string>

namespace sigilmark::testing {

class LoopbackSocket {
 public:
  enum class Mode {
    refusing,   // bound only: connecting to it is refused
    listening,  // connections wait in its backlog until accepted
  };

  // Throws std::runtime_error when no port can be had.
  explicit LoopbackSocket(Mode mode);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return _fd; }
  std::uint16_t port() const { return _port; }
  // "http://127.0.0.1:PORT/" (or with `scheme`).
  std::string url(const std::string& scheme = "http") const;

 private:
  int _fd = -1;
  std::uint16_t _port = 0;
};

}  // namespace sigilmark::testing
