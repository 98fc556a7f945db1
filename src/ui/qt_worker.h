// The session's Worker for the window: jobs run on a thread pool, and their
// continuations and posted tasks are queued to the thread that made the
// worker (the UI thread). Nothing waits inside an event: no nested event
// loop, no processEvents.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>

#include "core/async/worker.h"

namespace sigilmark::ui {

class QtWorker final : public QObject, public Worker {
  Q_OBJECT

 public:
  explicit QtWorker(QObject* parent = nullptr);
  // Waits for the jobs still running, so none queues a continuation to a
  // worker that is gone. Cancel long work (the session's cancel) first.
  ~QtWorker() override;
  QtWorker(const QtWorker&) = delete;
  QtWorker& operator=(const QtWorker&) = delete;

  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override;
  void post(std::function<void()> task) override;

 private:
  QThreadPool _pool;
};

}  // namespace sigilmark::ui
