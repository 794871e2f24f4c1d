// A small blocking loop for programs that have none of their own: it polls
// the descriptors it watches and calls each one's step when it is readable,
// fires timers at their deadlines and runs callables posted from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "oscnet/descriptor.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

struct pollfd;

namespace osc::net {
inline namespace v0_3 {

/// Names one timer of a loop: never reused by that loop. `none` names no
/// timer (what every() gives for a period that is not positive).
enum class TimerId : std::uint64_t {
    none = 0,  ///< no timer
};

/// A descriptor that a watch of several (Loop::watchSet()) polls: for
/// reading unless WantRead is false, and for writing when WantWrite.
/// Thread safety: a plain value.
struct WatchedDescriptor {
    SocketHandle Fd = noSocket;  ///< the descriptor (a file descriptor under POSIX)
    bool WantWrite = false;      ///< whether being writable counts as ready
    /// Whether being readable counts as ready: false for a connection whose
    /// peer has ended its stream and that only has frames left to write,
    /// since an ended stream is always readable.
    bool WantRead = true;
};

/// Polls descriptors and runs a step for each readable one, fires timers and
/// runs posted callables, until stop().
///
/// A program with a loop of its own (epoll, Qt, Asio) does not need this:
/// every socket of the library gives its fd() and a non-blocking step.
/// The loop sets no time limit the caller did not ask for and installs no
/// signal handler; a program that wants Ctrl-C to end run() installs its own
/// handler and calls stop() there.
///
/// One round of run(): poll until a watched descriptor is readable, the next
/// timer is due (poll's timeout is the time left to it, rounded up to the
/// millisecond, so the loop never spins waiting for it), or something was
/// posted or stop() asked for; then the steps of the readable descriptors in
/// the order they were watched, the timers due when the steps were done in
/// the order of their deadlines (timers due at the same time in the order
/// they were made), and the callables posted before the round in the order
/// they were posted. What a callback adds (a watch, a timer, even one due at
/// once, a post) waits for the next round, so no callback can keep a round
/// from ending.
///
/// Time is the steady clock's. A timer's callback runs on the loop's thread,
/// inside run(); while no run() is under way, timers wait, and a timer that
/// fell due meanwhile fires in the next run's first round.
///
/// Exceptions: an exception from a step, a timer or a posted callable leaves
/// run() at once, and the loop stays whole: what the round had not yet done
/// is done by the next run (the steps when their descriptors are still
/// readable, the due timers, the posted callables in their order). A one-shot
/// timer that threw has fired; a repeating one stays scheduled; a posted
/// callable that threw has run.
///
/// Thread safety: the loop runs on one thread at a time, the one that calls
/// run() or runFor() (never from a callback of the same loop); call it the
/// loop's thread while it runs. watch(), watchSet(),
/// unwatch(), after(), every() and cancel() only on the loop's thread (from
/// a callback the loop runs) or while no run is under way, with no other call
/// at once; another thread sends them through post(). post() from any thread
/// at any time while the loop exists (not from a signal handler: it takes a
/// lock and allocates). stop() from anywhere at any time: another thread, a
/// signal handler (it stores an atomic flag and writes to an eventfd on
/// Linux, a pipe elsewhere, both async-signal-safe), or a callback. No call may race with the destructor:
/// a thread that posts must be done before the loop is destroyed.
class VANTREL_OSC_NET_API Loop {
  public:
    /// What the loop runs when a watched descriptor is readable.
    using Step = std::function<void()>;
    /// What a timer fires and what post() runs.
    using Callback = std::function<void()>;
    /// What a watch of several descriptors asks before each poll: the
    /// descriptors to poll now (valid until the step runs).
    using DescriptorsNow = std::function<std::span<const WatchedDescriptor>()>;
    /// What a watch of several descriptors asks before each poll: when its
    /// step must run though none is ready, if ever.
    using DeadlineNow = std::function<std::optional<std::chrono::steady_clock::time_point>()>;

    Loop() noexcept;
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    /// Destroys what is still watched, scheduled and posted without running
    /// any of it.
    ~Loop();

    /// Runs `step` whenever `fd` is readable (or has an error to read:
    /// the step's own read reports it). One step per fd; a second watch()
    /// of the same fd replaces it. Under Winsock `fd` is a SOCKET, and only
    /// sockets can be watched (the loop waits in WSAPoll, which takes
    /// nothing else).
    void watch(SocketHandle fd, Step step);
    /// Stops watching `fd` (or the watch of several keyed `fd`); it may
    /// then be closed.
    void unwatch(SocketHandle fd);
    /// Runs `step` once in each round in which any of the descriptors that
    /// `descriptors()` gives before the poll is ready (readable, or writable
    /// where it asks for that, or has an error), or in which the time that
    /// `deadline()` gives has passed. The two are asked before every poll,
    /// so that the set may change between steps: for an object that
    /// watches several descriptors of its own, such as a TcpListener
    /// without epoll. The watch is known by `key` (unwatch(key); a watch()
    /// or watchSet() of the same key replaces it), a number not negative
    /// (under Winsock, not INVALID_SOCKET) that need be none of the
    /// descriptors; a negative key (noSocket) makes no watch. Costs a call of each function and
    /// a rebuilt poll set a round.
    void watchSet(SocketHandle key, DescriptorsNow descriptors, DeadlineNow deadline, Step step);

    /// Fires `callback` once, in the first round after `delay` has passed
    /// (zero or less: the next round). Costs O(log n) in the timers scheduled.
    TimerId after(std::chrono::nanoseconds delay, Callback callback);
    /// Fires `callback` every `period`, the first time one period from now,
    /// until cancel(). A timer that falls behind (a slow callback, a loop
    /// that was busy or not running) fires once, not once for each period it
    /// missed, and keeps its phase: its next deadline is the first one of the
    /// original schedule that is still to come. A period of zero or less
    /// makes no timer and gives TimerId::none.
    TimerId every(std::chrono::nanoseconds period, Callback callback);
    /// Cancels a timer: it will not fire again. A callback may cancel any
    /// timer, its own too. False when `id` names no scheduled timer (fired
    /// already, if it was one-shot; cancelled; none).
    bool cancel(TimerId id);

    /// Runs `callable` on the loop's thread, in a round of run(), after every
    /// callable posted before it. Callables posted while no run is under way
    /// wait for the next run; the loop's destructor destroys those never run.
    /// Posting `[&loop] { loop.stop(); }` ends the run once everything posted
    /// before it has run. A post that may come after the loop is destroyed is
    /// not allowed (the loop is gone: nothing can tell it): the posting
    /// threads must be done first. Throws what allocating throws
    /// (std::bad_alloc), having posted nothing.
    void post(Callback callable);

    /// Runs until stop(). The error is poll's (WSAPoll's under Winsock), or
    /// that of the wake-up made with the loop (an eventfd, a pipe, or under
    /// Winsock a pair of UDP sockets on 127.0.0.1).
    [[nodiscard]] Status run();
    /// Runs until stop() or until `duration` has passed.
    [[nodiscard]] Status runFor(std::chrono::milliseconds duration);
    /// Makes the running run() or runFor() return once the callback under way
    /// has returned (the rest of its round waits for the next run), or, when
    /// none is running, the next one return at once. Stops asked for before
    /// a run begins count as one.
    void stop() noexcept;

  private:
    using Clock = std::chrono::steady_clock;
    struct Watched {
        SocketHandle Fd;  // the key of a watch of several
        Step Run;
        DescriptorsNow Many;  // empty: Fd alone is polled
        DeadlineNow When;
        // Made with the poll set: which of its entries are this watch's,
        // and the deadline asked for this round.
        std::size_t First = 0;
        std::size_t Count = 0;
        std::optional<Clock::time_point> Due;
    };
    struct Timer {
        Callback Fire;
        std::chrono::nanoseconds Period;  // zero: one-shot
        Clock::time_point Deadline;
    };
    // The heap's entries: a timer's id and the deadline it was pushed with.
    // An entry whose timer was cancelled (or rescheduled since) is stale and
    // skipped when it comes to the top.
    struct Due {
        Clock::time_point Deadline;
        std::uint64_t Id;
    };

    [[nodiscard]] Status runUntil(Clock::time_point end, bool timed);
    [[nodiscard]] int pollTimeout(Clock::time_point end, bool timed,
                                  std::optional<Clock::time_point> watchDue) const;

    void wake() noexcept;
    void drainWakeups() noexcept;
    void runStep(std::size_t index);
    // The poll set, with each watch's place in it; the earliest deadline
    // that a watch of several gave, if any.
    std::optional<Clock::time_point> makePollSet(std::vector<::pollfd>& polled);
    void runReadySets(const std::vector<::pollfd>& polled, bool anyDue);
    void settleChanges() noexcept;
    void fireDueTimers();
    void fire(std::uint64_t id);
    void runPosted();
    TimerId schedule(Clock::time_point deadline, std::chrono::nanoseconds period, Callback callback);
    void pushDue(Due due);
    void dropStaleEntries() noexcept;
    [[nodiscard]] bool stopAsked() const noexcept { return stopping_.load(std::memory_order_acquire); }

    Descriptor wakeup_;        // what poll watches for a wake-up
    Descriptor wakeupWriter_;  // what wake() writes to, where that is another descriptor
    int wakeupError_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<Watched> watched_;
    // Changes asked for by steps, applied after the round that ran them, so
    // that no step is destroyed or moved while it runs.
    std::vector<Watched> added_;
    bool inRound_ = false;
    bool watchedChanged_ = false;   // since the poll set was made
    std::size_t watchingSets_ = 0;  // watches of several, whose poll set is made each round

    std::unordered_map<std::uint64_t, Timer> timers_;
    std::vector<Due> heap_;    // a min-heap on (Deadline, Id)
    std::vector<Due> firing_;  // due this round; those from firingNext_ on not yet fired
    std::size_t firingNext_ = 0;
    std::uint64_t lastTimerId_ = 0;

    std::mutex postedLock_;
    std::vector<Callback> posted_;            // guarded by postedLock_
    std::atomic<bool> postedWaiting_{false};  // set by post() once its callable is in posted_
    std::vector<Callback> running_;           // taken from posted_; from runningNext_ on not yet run
    std::size_t runningNext_ = 0;
};

}  // namespace v0_3
}  // namespace osc::net
