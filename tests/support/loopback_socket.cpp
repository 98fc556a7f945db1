#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sigilmark::testing {

LoopbackSocket::LoopbackSocket(Mode mode) : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (_fd < 0) {
    throw std::runtime_error("no socket for 127.0.0.1");
  }
  const int yes = 1;
  ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The zeroed address leaves sin_port at 0, which asks the kernel for a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // On failure the descriptor is closed by hand, since a throwing constructor skips the
  // destructor.
  if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (mode == Mode::listening && ::listen(_fd, 16) != 0) ||
      ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(_fd);
    throw std::runtime_error("cannot bind a port on 127.0.0.1");
  }
  _port = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
  ::close(_fd);
}

std::string LoopbackSocket::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(_port) + "/";
}

}  // namespace sigilmark::testing
