// A small blocking loop for programs that have none of their own: it polls
// the descriptors it watches and calls each one's step when it is readable.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "oscnet/descriptor.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// Polls descriptors and runs a step for each readable one, until stop().
///
/// A program with a loop of its own (epoll, Qt, Asio) does not need this:
/// every socket of the library gives its fd() and a non-blocking step.
/// The loop sets no time limit the caller did not ask for and installs no
/// signal handler; a program that wants Ctrl-C to end run() installs its own
/// handler and calls stop() there.
///
/// Thread safety: watch() and unwatch() only while the loop is not running,
/// or from a step the loop itself runs. run() and runFor() from one thread
/// at a time. stop() from anywhere at any time: another thread, a signal
/// handler (it stores an atomic flag and writes to an eventfd, both
/// async-signal-safe), or a step.
class VANTREL_OSC_NET_API Loop {
  public:
    /// What the loop runs when a watched descriptor is readable.
    using Step = std::function<void()>;

    Loop() noexcept;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    /// Runs `step` whenever `fd` is readable (or has an error to read:
    /// the step's own read reports it). One step per fd; a second watch()
    /// of the same fd replaces it.
    void watch(int fd, Step step);
    /// Stops watching `fd`; it may then be closed.
    void unwatch(int fd);

    /// Runs until stop(). The error is poll's (or the eventfd's, made when
    /// the loop was).
    [[nodiscard]] Status run();
    /// Runs until stop() or until `duration` has passed.
    [[nodiscard]] Status runFor(std::chrono::milliseconds duration);
    /// Makes the running run() or runFor() return after the step under way,
    /// or, when none is running, the next one return at once. Stops asked
    /// for before a run begins count as one.
    void stop() noexcept;

  private:
    [[nodiscard]] Status runUntil(std::chrono::steady_clock::time_point end, bool timed);
    void drainWakeups() noexcept;
    void settleChanges();

    struct Watched {
        int Fd;
        Step Run;
    };
    Descriptor wakeup_;
    int wakeupError_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<Watched> watched_;
    // Changes asked for by steps, applied after the round that ran them, so
    // that no step is destroyed or moved while it runs.
    std::vector<Watched> added_;
    bool inRound_ = false;
};

}  // namespace v0_3
}  // namespace osc::net
