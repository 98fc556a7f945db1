// How the verifier stops on a signal.
//
// The first SIGINT, SIGTERM, SIGHUP or SIGPIPE is only recorded, and wakes
// the thread that waits for the session: the run then cancels what is
// running, removes what it wrote and exits with 128 + that signal. A second
// SIGINT, SIGTERM or SIGHUP (a user who does not want to wait) ends the
// process at once: the handler first removes this process's unlock folders
// under the temporary folder, with async-signal-safe calls only. Decrypted
// media is staged in unnamed files, so nothing decrypted outlives the
// process either way; an empty folder a killed run could not remove is
// removed by the next run's start-up clean-up. SIGXFSZ is ignored, so a
// write past the file-size limit fails with EFBIG and is reported like any
// other failed write.
#pragma once

namespace sigilmark::cli::interrupt {

// Installs the handlers described above and makes the wake-up pipe. Call
// once, from main, before any other thread starts. `temporaryFolder` is
// where the session makes its unlock folders.
void installHandlers(const char* temporaryFolder);

// What the first signal does: records `signal` (unless one is recorded
// already) and wakes the waiting thread. Async-signal-safe.
void request(int signal) noexcept;

// The recorded signal, or 0.
int pending() noexcept;

// Forgets the recorded signal and empties the wake-up pipe.
void clear() noexcept;

// The read end of the wake-up pipe, readable once a signal was recorded;
// -1 before installHandlers.
int wakeFd() noexcept;

// "SIGINT", "SIGTERM", ... for the handled signals.
const char* signalName(int signal) noexcept;

// Blocks the handled signals in the calling thread, so that they reach the
// thread that waits for them (call at the start of every worker thread).
void blockInThisThread() noexcept;

}  // namespace sigilmark::cli::interrupt
