// SIGTERM, SIGHUP and SIGINT close the window as the user would.
//
// Logging out or shutting down sends SIGTERM (a closed terminal SIGHUP,
// Ctrl+C SIGINT); ended by the default action, the program would leave the
// decrypted media of an unlock in the temporary folder until the next start.
// Instead each signal is written to a pipe by a handler that does nothing
// else (the self-pipe pattern); a QSocketNotifier reads it on the UI thread
// and closes the window, after which the program ends as after any close and
// the session removes its folders.
#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;
class QWidget;

namespace sigilmark::ui {

class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  // Handles the three signals while it lives, closing `window` (which must
  // outlive it). One at a time per process.
  explicit TerminationSignals(QWidget& window);
  // Puts the previous handlers back.
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // How many signals have been handled.
  int handled() const noexcept { return _handled; }

 private:
  void _onSignal();

  QWidget& _window;
  int _pipe[2] = {-1, -1};
  QSocketNotifier* _notifier = nullptr;
  struct sigaction _previous[3] = {};
  int _handled = 0;
};

}  // namespace sigilmark::ui
