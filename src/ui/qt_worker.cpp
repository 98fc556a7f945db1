#include "ui/qt_worker.h"

#include <QMetaObject>
#include <utility>

namespace sigilmark::ui {

QtWorker::QtWorker(QObject* parent) : QObject(parent) {}

QtWorker::~QtWorker() {
  _pool.waitForDone();
}

void QtWorker::run(std::function<void()> job, std::function<void(std::exception_ptr)> done) {
  _pool.start([this, job = std::move(job), done = std::move(done)]() mutable {
    std::exception_ptr error = failureOf(job);
    // The continuation runs on the worker's thread, in its event loop. What
    // the job held is let go first and the failure goes along with the
    // continuation, so that nothing of the job is released on this thread
    // after the continuation has run.
    job = nullptr;
    QMetaObject::invokeMethod(
        this, [done = std::move(done), error = std::move(error)]() { done(error); },
        Qt::QueuedConnection);
  });
}

void QtWorker::post(std::function<void()> task) {
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

}  // namespace sigilmark::ui
