#include "oscnet/loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "oscnet/internal.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/platform/wakeup.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

using Clock = std::chrono::steady_clock;

// The key of no watch, and the mark of an entry being unwatched: negative
// under POSIX, INVALID_SOCKET (an unsigned handle) under Winsock.
bool isNoKey(SocketHandle key) noexcept {
    if constexpr (std::is_signed_v<SocketHandle>) {
        return key <= noSocket;
    } else {
        return key == noSocket;
    }
}

NetError loopError(int error) {
    return systemError(Operation::read, Network::udp, "", error);
}

// `from` plus `delay`, held at the clock's end rather than wrapping past it,
// and never before `from`.
Clock::time_point later(Clock::time_point from, std::chrono::nanoseconds delay) {
    if (delay <= std::chrono::nanoseconds::zero()) {
        return from;
    }
    if (delay >= Clock::time_point::max() - from) {
        return Clock::time_point::max();
    }
    return from + std::chrono::duration_cast<Clock::duration>(delay);
}

// The first deadline of a repeating timer's schedule (deadline plus whole
// periods) that is after `now`: one that fell behind skips the periods it
// missed instead of firing for each.
Clock::time_point nextOnSchedule(Clock::time_point deadline, std::chrono::nanoseconds period,
                                 Clock::time_point now) {
    const auto next = later(deadline, period);
    if (next > now || next == Clock::time_point::max()) {
        return next;
    }
    const auto missed = (now - deadline) / period;
    return later(deadline, period * missed + period);
}

// Orders the timer heap. std::push_heap and pop_heap build a max-heap, so
// the entry that comes later is the "lesser" one, keeping the earliest
// deadline on top; timers due at once fire in the order they were made.
constexpr auto comesLater = [](const auto& left, const auto& right) {
    return left.Deadline != right.Deadline ? left.Deadline > right.Deadline : left.Id > right.Id;
};

}  // namespace

Loop::Loop() noexcept : wakeupError_(platform::openWakeup(wakeup_, wakeupWriter_)) {}

Loop::~Loop() = default;

void Loop::watch(SocketHandle fd, Step step) {
    if (inRound_) {
        unwatch(fd);
        // Room for it when the round settles, which must not throw.
        watched_.reserve(watched_.size() + added_.size() + 1);
        added_.push_back({fd, std::move(step), {}, {}, 0, 0, std::nullopt});
        return;
    }
    unwatch(fd);
    watched_.push_back({fd, std::move(step), {}, {}, 0, 0, std::nullopt});
}

void Loop::watchSet(SocketHandle key, DescriptorsNow descriptors, DeadlineNow deadline, Step step) {
    if (isNoKey(key)) {
        return;  // a negative key marks an entry that is being unwatched
    }
    Watched entry{key, std::move(step), std::move(descriptors), std::move(deadline), 0, 0, std::nullopt};
    if (inRound_) {
        unwatch(key);
        watched_.reserve(watched_.size() + added_.size() + 1);
        added_.push_back(std::move(entry));
        return;
    }
    unwatch(key);
    watched_.push_back(std::move(entry));
    ++watchingSets_;
}

void Loop::unwatch(SocketHandle fd) {
    watchedChanged_ = true;
    std::erase_if(added_, [fd](const Watched& entry) { return entry.Fd == fd; });
    if (inRound_) {
        for (Watched& entry : watched_) {
            entry.Fd = entry.Fd == fd ? noSocket : entry.Fd;
        }
        return;
    }
    std::erase_if(watched_, [fd, this](const Watched& entry) {
        const bool gone = entry.Fd == fd;
        watchingSets_ -= gone && entry.Many ? 1 : 0;
        return gone;
    });
}

void Loop::settleChanges() noexcept {
    std::erase_if(watched_, [](const Watched& entry) { return isNoKey(entry.Fd); });
    for (Watched& entry : added_) {
        watched_.push_back(std::move(entry));
    }
    added_.clear();
    watchingSets_ = static_cast<std::size_t>(std::count_if(
        watched_.begin(), watched_.end(), [](const Watched& entry) { return bool(entry.Many); }));
}

TimerId Loop::after(std::chrono::nanoseconds delay, Callback callback) {
    return schedule(later(Clock::now(), delay), std::chrono::nanoseconds::zero(), std::move(callback));
}

TimerId Loop::every(std::chrono::nanoseconds period, Callback callback) {
    if (period <= std::chrono::nanoseconds::zero()) {
        return TimerId::none;
    }
    return schedule(later(Clock::now(), period), period, std::move(callback));
}

TimerId Loop::schedule(Clock::time_point deadline, std::chrono::nanoseconds period, Callback callback) {
    const std::uint64_t id = lastTimerId_ + 1;
    // The heap's room first: should either allocation throw, nothing is left
    // half made. One more is kept spare for the repeating timer that may be
    // firing, whose rescheduling must not throw.
    heap_.reserve(heap_.size() + 2);
    timers_.emplace(id, Timer{std::move(callback), period, deadline});
    lastTimerId_ = id;
    pushDue({deadline, id});
    return static_cast<TimerId>(id);
}

void Loop::pushDue(Due due) {
    heap_.push_back(due);
    std::push_heap(heap_.begin(), heap_.end(), comesLater);
}

bool Loop::cancel(TimerId id) {
    if (timers_.erase(static_cast<std::uint64_t>(id)) == 0) {
        return false;
    }
    // The heap's entry stays until it comes to the top, or until stale
    // entries are most of the heap: then one pass drops them all, so that
    // timers made and cancelled without end hold no memory without end.
    if (heap_.size() > 2 * timers_.size() + 64) {
        dropStaleEntries();
    }
    return true;
}

void Loop::dropStaleEntries() noexcept {
    std::erase_if(heap_, [this](const Due& due) { return !timers_.contains(due.Id); });
    std::make_heap(heap_.begin(), heap_.end(), comesLater);
}

void Loop::fireDueTimers() {
    if (firingNext_ == firing_.size()) {
        if (heap_.empty()) {
            return;
        }
        firing_.clear();
        firingNext_ = 0;
    }
    if (stopAsked()) {
        return;
    }
    // The timers due now are taken off the heap before any fires, so that a
    // timer made by a callback, even one due at once, waits for the next
    // round. Those that a stop or an exception left unfired stay in firing_
    // and fire first in the next round.
    const auto now = Clock::now();
    firing_.reserve(firing_.size() + heap_.size());
    while (!heap_.empty() && heap_.front().Deadline <= now) {
        std::pop_heap(heap_.begin(), heap_.end(), comesLater);
        if (timers_.contains(heap_.back().Id)) {
            firing_.push_back(heap_.back());
        }
        heap_.pop_back();
    }
    while (firingNext_ < firing_.size() && !stopAsked()) {
        const std::uint64_t id = firing_[firingNext_].Id;
        ++firingNext_;
        fire(id);
    }
}

void Loop::fire(std::uint64_t id) {
    const auto found = timers_.find(id);
    if (found == timers_.end()) {
        return;  // cancelled by a callback that fired before it
    }
    // The callback is moved out before it runs, so that cancelling its own
    // timer does not destroy it while it runs.
    Callback callback = std::move(found->second.Fire);
    if (found->second.Period == std::chrono::nanoseconds::zero()) {
        timers_.erase(found);
        callback();
        return;
    }
    const auto deadline = nextOnSchedule(found->second.Deadline, found->second.Period, Clock::now());
    found->second.Deadline = deadline;
    // Room for the rescheduling, which must not throw; the callback's own
    // timers keep one place spare beside theirs (schedule()).
    try {
        heap_.reserve(heap_.size() + 1);
    } catch (...) {
        found->second.Fire = std::move(callback);
        throw;
    }
    // Rescheduled whether the callback returns or throws, unless it
    // cancelled its own timer. The timer is looked up again: callbacks that
    // add timers may move it.
    struct Reschedule {
        Loop& loop;
        std::uint64_t id;
        Clock::time_point deadline;
        Callback& callback;
        ~Reschedule() {
            const auto again = loop.timers_.find(id);
            if (again != loop.timers_.end()) {
                again->second.Fire = std::move(callback);
                loop.pushDue({deadline, id});
            }
        }
    } reschedule{*this, id, deadline, callback};
    callback();
}

void Loop::post(Callback callable) {
    {
        const std::lock_guard<std::mutex> lock(postedLock_);
        posted_.push_back(std::move(callable));
    }
    postedWaiting_.store(true, std::memory_order_release);
    wake();
}

void Loop::runPosted() {
    // What a stop or an exception left unrun stays in running_, ahead of
    // what was posted since, and runs first in the next round.
    struct WakeForTheRest {
        Loop& loop;
        ~WakeForTheRest() {
            if (loop.runningNext_ < loop.running_.size() || loop.stopAsked()) {
                loop.wake();  // the wake-up was drained: the rest keeps one for the next run
            }
        }
    } wakeForTheRest{*this};
    const auto runTaken = [this] {
        while (runningNext_ < running_.size() && !stopAsked()) {
            // Moved out, so that each is destroyed once it has run, on this thread.
            const Callback callable = std::move(running_[runningNext_]);
            ++runningNext_;
            callable();
        }
    };
    if (runningNext_ < running_.size()) {
        runTaken();
        if (runningNext_ < running_.size()) {
            return;
        }
    }
    // The lock only when something was posted: a stop's wake-up alone
    // costs a round nothing more.
    if (stopAsked() || !postedWaiting_.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    running_.clear();
    runningNext_ = 0;
    {
        const std::lock_guard<std::mutex> lock(postedLock_);
        running_.swap(posted_);
    }
    runTaken();
}

void Loop::wake() noexcept {
    platform::signalWakeup(wakeup_, wakeupWriter_);
}

void Loop::stop() noexcept {
    stopping_.store(true, std::memory_order_release);
    wake();
}

void Loop::drainWakeups() noexcept {
    platform::drainWakeup(wakeup_);
}

int Loop::pollTimeout(Clock::time_point end, bool timed, std::optional<Clock::time_point> watchDue) const {
    if (firingNext_ < firing_.size()) {
        return 0;
    }
    if (heap_.empty() && !timed && !watchDue) {
        return -1;
    }
    auto deadline = timed ? end : Clock::time_point::max();
    if (watchDue) {
        deadline = std::min(deadline, *watchDue);
    }
    if (!heap_.empty()) {
        deadline = std::min(deadline, heap_.front().Deadline);
    }
    if (deadline == Clock::time_point::max()) {
        return -1;
    }
    // Rounded up: poll woken a little before a deadline would only wait
    // again, for no time at all, until it passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

std::optional<Loop::Clock::time_point> Loop::makePollSet(std::vector<pollfd>& polled) {
    std::optional<Clock::time_point> earliest;
    polled.assign(1, pollfd{wakeup_.fd(), POLLIN, 0});
    for (Watched& entry : watched_) {
        entry.First = polled.size();
        if (!entry.Many) {
            polled.push_back({entry.Fd, POLLIN, 0});
            entry.Count = 1;
            continue;
        }
        for (const WatchedDescriptor& descriptor : entry.Many()) {
            const int events = (descriptor.WantRead ? POLLIN : 0) | (descriptor.WantWrite ? POLLOUT : 0);
            polled.push_back({descriptor.Fd, static_cast<short>(events), 0});
        }
        entry.Count = polled.size() - entry.First;
        entry.Due = entry.When ? entry.When() : std::nullopt;
        if (entry.Due && (!earliest || *entry.Due < *earliest)) {
            earliest = entry.Due;
        }
    }
    return earliest;
}

// Each watch's step once, in the order they were watched, when any of its
// entries is ready or its deadline has passed; the clock read only when
// some watch has a deadline.
void Loop::runReadySets(const std::vector<pollfd>& polled, bool anyDue) {
    const auto now = anyDue ? Clock::now() : Clock::time_point{};
    for (std::size_t index = 0; index < watched_.size() && !stopAsked(); ++index) {
        const Watched& entry = watched_[index];
        bool ready = entry.Due && *entry.Due <= now;
        for (std::size_t at = entry.First; !ready && at < entry.First + entry.Count && at < polled.size();
             ++at) {
            ready = polled[at].revents != 0;
        }
        if (ready) {
            runStep(index);
        }
    }
}

void Loop::runStep(std::size_t index) {
    if (isNoKey(watched_[index].Fd)) {
        return;
    }
    // The step runs out of the list and goes back by index, however it
    // ends: a watch() from it makes room in watched_, which moves the
    // entries, and a step that std::function holds in place (small captures)
    // would be moved, and freed, while it runs.
    struct PutBack {
        Loop& loop;
        std::size_t index;
        Step step;
        ~PutBack() { loop.watched_[index].Run = std::move(step); }
    } running{*this, index, std::move(watched_[index].Run)};
    running.step();
}

Status Loop::run() {
    return runUntil({}, false);
}

Status Loop::runFor(std::chrono::milliseconds duration) {
    return runUntil(later(Clock::now(), duration), true);
}

Status Loop::runUntil(Clock::time_point end, bool timed) {
    if (!wakeup_.open()) {
        return loopError(wakeupError_);
    }
    std::vector<pollfd> polled;
    polled.reserve(watched_.size() + 1);
    watchedChanged_ = true;
    while (!stopping_.exchange(false, std::memory_order_acq_rel)) {
        // Cancelled timers at the top would only wake poll for nothing.
        while (!heap_.empty() && !timers_.contains(heap_.front().Id)) {
            std::pop_heap(heap_.begin(), heap_.end(), comesLater);
            heap_.pop_back();
        }
        if (timed && Clock::now() >= end) {
            return done;
        }
        // The set is made again only when it changed, or when a watch of
        // several may have changed its own: poll writes nothing but each
        // entry's revents.
        std::optional<Clock::time_point> watchDue;
        if (watchedChanged_ || watchingSets_ > 0) {
            watchedChanged_ = false;
            watchDue = makePollSet(polled);
        }
        if (platform::pollDescriptors(polled, pollTimeout(end, timed, watchDue)) < 0) {
            const int error = platform::lastError();
            if (error == platform::interrupted) {
                continue;
            }
            return loopError(error);
        }
        const bool woken = polled[0].revents != 0;
        if (woken) {
            drainWakeups();
        }
        {
            // Settled however the steps end, so that a step that threw
            // leaves the set as its changes made it.
            struct Round {
                Loop& loop;
                ~Round() {
                    loop.inRound_ = false;
                    if (loop.watchedChanged_) {
                        loop.settleChanges();
                    }
                }
            } round{*this};
            inRound_ = true;
            if (watchingSets_ == 0) {
                // One entry a watch, in order, after the wake-up's.
                for (std::size_t index = 1; index < polled.size() && !stopAsked(); ++index) {
                    if (polled[index].revents != 0) {
                        runStep(index - 1);
                    }
                }
            } else {
                runReadySets(polled, watchDue.has_value());
            }
        }
        fireDueTimers();
        if (woken) {
            runPosted();
        }
    }
    return done;
}

}  // namespace v0_3
}  // namespace osc::net
