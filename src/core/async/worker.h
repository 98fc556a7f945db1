// The seam between an operation's owner thread and the thread that does its
// heavy part (key derivation, decryption, hashing, file I/O, HTTP).
//
// An owner calls `submit` with the heavy job and a continuation. The job runs
// somewhere else (or right away, for the inline worker); its outcome, a value
// or the exception it threw, is handed to the continuation on the owner
// thread. No exception crosses threads except inside an Outcome.
//
// Lifetime rule: a worker outlives every owner that hands it work. Its jobs
// may run on any thread and may outlive the call that submitted them, so an
// owner that goes away first must end its running jobs itself (the viewer
// session cancels them and waits for them in its destructor). A worker runs
// each continuation and posted task on the owner thread, at most once; it may
// drop them only when the owner's thread context is gone (a Qt worker whose
// context object was deleted), so an owner must not rely on a continuation
// to release anything but its own state.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace sigilmark {

// A finished job's value, or the exception it threw.
template <typename T>
class Outcome {
 public:
  static Outcome success(T value) { return Outcome(std::move(value), nullptr); }
  static Outcome failure(std::exception_ptr error) { return Outcome(std::nullopt, error); }

  bool ok() const noexcept { return _error == nullptr; }
  std::exception_ptr error() const noexcept { return _error; }
  // The value, or the job's exception rethrown on the calling thread.
  T& get() {
    if (_error) {
      std::rethrow_exception(_error);
    }
    return *_value;
  }

 private:
  Outcome(std::optional<T> value, std::exception_ptr error)
      : _value(std::move(value)), _error(error) {}
  std::optional<T> _value;
  std::exception_ptr _error;
};

template <>
class Outcome<void> {
 public:
  static Outcome success() { return Outcome(nullptr); }
  static Outcome failure(std::exception_ptr error) { return Outcome(error); }
  bool ok() const noexcept { return _error == nullptr; }
  std::exception_ptr error() const noexcept { return _error; }
  void get() const {
    if (_error) {
      std::rethrow_exception(_error);
    }
  }

 private:
  explicit Outcome(std::exception_ptr error) : _error(error) {}
  std::exception_ptr _error;
};

// Runs `job` and gives the exception it threw, or null when it returned: the
// first half of every worker's `run`, wherever the job runs.
inline std::exception_ptr failureOf(const std::function<void()>& job) noexcept {
  try {
    job();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

class Worker {
 public:
  virtual ~Worker() = default;

  // Runs `job` off the owner thread, then `done(error)` on the owner thread;
  // `error` is null when the job returned normally.
  virtual void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) = 0;

  // Runs `task` on the owner thread as soon as it is free (used to hand
  // progress figures back). The inline worker runs it at once.
  virtual void post(std::function<void()> task) = 0;

  // Typed convenience over `run`: `done` receives the job's value or exception.
  template <typename T, typename Job, typename Done>
  void submit(Job job, Done done) {
    auto result = std::make_shared<std::optional<T>>();
    run([result, job = std::move(job)]() mutable { result->emplace(job()); },
        [result, done = std::move(done)](std::exception_ptr error) mutable {
          done(error ? Outcome<T>::failure(error) : Outcome<T>::success(std::move(**result)));
        });
  }
};

// Runs each job within the call, on the calling thread: a whole operation
// completes before `run` returns. Serves the command-line verifier and tests.
class InlineWorker final : public Worker {
 public:
  void run(std::function<void()> job, std::function<void(std::exception_ptr)> done) override {
    done(failureOf(job));
  }
  void post(std::function<void()> task) override { task(); }
};

}  // namespace sigilmark
