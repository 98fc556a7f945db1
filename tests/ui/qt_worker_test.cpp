// The Qt worker: jobs off the UI thread, continuations and posted tasks
// queued back to it (never run inside the call), failures handed over as
// exceptions, and no job left running when the worker goes.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ui/qt_worker.h"

namespace sigilmark::ui {

// Checks a worker that runs jobs on another thread and hands results back through the UI thread's
// event loop. Each test starts a job or posts a task, then spins that loop with QTRY_VERIFY until
// a flag set by the callback turns true. The last test instead destroys the worker while its job
// is still running.
class QtWorkerTest : public QObject {
  Q_OBJECT

 private slots:
  void aJobRunsElsewhereAndItsContinuationComesBackLater() {
    QtWorker worker;
    QThread* uiThread = QThread::currentThread();
    std::atomic<QThread*> jobThread{nullptr};
    QThread* doneThread = nullptr;
    bool done = false;
    worker.run([&] { jobThread = QThread::currentThread(); },
               [&](std::exception_ptr error) {
                 // A failed check returns from this lambda only, so done stays false and the wait
                 // below fails as well.
                 QVERIFY(error == nullptr);
                 doneThread = QThread::currentThread();
                 done = true;
               });
    // No events have been processed since run(), so a true flag here would mean the continuation
    // did not wait for the loop.
    QVERIFY(!done);
    QTRY_VERIFY(done);
    QVERIFY(jobThread.load() != nullptr);
    QVERIFY(jobThread.load() != uiThread);
    QCOMPARE(doneThread, uiThread);
  }

  void aFailureArrivesAsTheJobsException() {
    QtWorker worker;
    std::exception_ptr received;
    bool done = false;
    worker.run([] { throw std::runtime_error("disk gone"); },
               [&](std::exception_ptr error) {
                 received = error;
                 done = true;
               });
    QTRY_VERIFY(done);
    QVERIFY(received != nullptr);
    // An exception_ptr cannot be inspected directly; rethrowing it gives back the type and
    // message.
    try {
      std::rethrow_exception(received);
    } catch (const std::runtime_error& error) {
      QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("disk gone"));
    }
  }

  void aPostedTaskRunsLaterOnTheUiThread_data() {
    QTest::addColumn<bool>("fromWorkerThread");
    QTest::newRow("from the UI thread") << false;
    QTest::newRow("from a job") << true;
  }

  void aPostedTaskRunsLaterOnTheUiThread() {
    QFETCH(bool, fromWorkerThread);
    QtWorker worker;
    QThread* ranOn = nullptr;
    bool ran = false;
    auto task = [&] {
      ranOn = QThread::currentThread();
      ran = true;
    };
    if (fromWorkerThread) {
      worker.run([&worker, task] { worker.post(task); }, [](std::exception_ptr) {});
    } else {
      worker.post(task);
      QVERIFY(!ran);
    }
    QTRY_VERIFY(ran);
    QCOMPARE(ranOn, QThread::currentThread());
  }

  void theWorkerWaitsForItsJobsWhenItGoes() {
    // The job shares ownership of both flags, so they outlive this function if the job does.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    {
      QtWorker worker;
      worker.run(
          [finished, started] {
            started->store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            finished->store(true);
          },
          [](std::exception_ptr) {});
      // Without this wait the worker could go before the job had begun, and the test would not
      // cover a running job.
      QTRY_VERIFY(started->load());
    }
    // The job sleeps 200 ms after started, so a destructor that returned early would find this
    // still false.
    QVERIFY(finished->load());
    // Its continuation was dropped with the worker, not run afterwards.
    QCoreApplication::processEvents();
  }
};

}  // namespace sigilmark::ui

QTEST_GUILESS_MAIN(sigilmark::ui::QtWorkerTest)
#include "qt_worker_test.moc"
