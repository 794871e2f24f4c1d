// A thread of a Loop's own: run() on a std::thread of its own, for programs
// whose main thread has other work to do.
#pragma once

#include <atomic>
#include <exception>
#include <thread>

#include "oscnet/error.h"
#include "oscnet/export.h"
#include "oscnet/loop.h"

namespace osc::net {
inline namespace v0_3 {

/// Runs one Loop's run() on a thread of its own: the loop's steps, timers
/// and posted callables all run on that thread. Other threads reach the
/// loop through Loop::post() and Loop::stop() only (Loop's thread rules).
///
/// An exception that leaves run() on the thread ends the thread (the loop
/// stays whole, as Loop says) and join() throws it again on the joining
/// thread.
///
/// Thread safety: one LoopThread from one thread at a time (usually the one
/// that made it); stop() from any thread while the loop exists. The loop must outlive the run:
/// join() (or the destructor) before the loop is destroyed.
class VANTREL_OSC_NET_API LoopThread {
  public:
    /// Holds no thread until start().
    LoopThread() noexcept = default;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;
    /// Stops the loop and joins the thread, if one was started and not yet
    /// joined; what run() gave is dropped.
    ~LoopThread();

    /// Starts a thread that runs `loop.run()`. Fails with EBUSY when a thread
    /// was started and not yet joined, and with the system's error when no
    /// thread can be made (EAGAIN). A stop() of the loop asked for before the
    /// thread runs ends its run at once (Loop::stop()).
    [[nodiscard]] Status start(Loop& loop);
    /// Asks the running loop to stop (Loop::stop()) and returns at once; does
    /// nothing when no thread was started. A stop asked for after the run
    /// already ended counts for the loop's next run, as Loop::stop() says.
    void stop() noexcept;
    /// Waits for the thread to end (stop() does not wait) and gives what
    /// run() gave: done, or poll's error. Throws the exception that ended
    /// run(), if one did. Done at once when no thread was started; a second
    /// join() gives done. Not from the loop's own thread (that would wait
    /// for itself: EDEADLK).
    [[nodiscard]] Status join();
    /// Whether a thread was started and not yet joined (it may have ended).
    [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }

  private:
    std::atomic<Loop*> loop_{nullptr};
    std::thread thread_;
    Status outcome_ = done;
    std::exception_ptr thrown_;
};

}  // namespace v0_3
}  // namespace osc::net
