#include "ui/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <stdexcept>

namespace sigilmark::ui {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, for the handler (a signal handler reaches no object).
volatile std::sig_atomic_t gWriteEnd = -1;

extern "C" void writeSignal(int signal) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // Nothing else is safe here. A full pipe already holds a close request.
  [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget& window) : _window(window) {
  if (gWriteEnd != -1) {
    throw std::logic_error("termination signals are handled already");
  }
  if (::pipe2(_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("no pipe for the termination signals");
  }
  gWriteEnd = _pipe[1];
  _notifier = new QSocketNotifier(_pipe[0], QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::_onSignal);

  struct sigaction action = {};
  action.sa_handler = writeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &action, &_previous[i]);
  }
}

TerminationSignals::~TerminationSignals() {
  for (int i = 0; i < 3; ++i) {
    ::sigaction(kSignals[i], &_previous[i], nullptr);
  }
  gWriteEnd = -1;
  ::close(_pipe[0]);
  ::close(_pipe[1]);
}

void TerminationSignals::_onSignal() {
  unsigned char bytes[16];
  while (::read(_pipe[0], bytes, sizeof bytes) > 0) {
    ++_handled;
  }
  // As a click on the window's close button: the screen shuts down, the
  // event loop ends, and the session, destroyed after it, removes its folders.
  _window.close();
  QCoreApplication::quit();
}

}  // namespace sigilmark::ui
