// The Linux backend of a TcpListener's readiness (readiness.h): one epoll
// descriptor, level-triggered, and a timerfd in its set, armed at the
// listener's next deadline, so that the epoll descriptor alone tells a
// caller's loop of all the listener's work.
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>

#include "oscnet/platform/readiness.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {
namespace {

// The timer's key: no connection's key, whose low half is its slot, and
// not the listening socket's (~0).
constexpr std::uint64_t timerKey = ~std::uint64_t{0} - 1;
constexpr std::size_t eventsPerWait = 256;

}  // namespace

struct Readiness {
    Descriptor Epoll;
    Descriptor Timer;
    WatchedDescriptor Whole;
    std::array<epoll_event, eventsPerWait> Events{};
};

void ReadinessDeleter::operator()(Readiness* readiness) const noexcept {
    delete readiness;
}

ReadinessPointer openReadiness(int& error) noexcept {
    // The plain new, which the program may replace, and not its nothrow
    // form, which it may leave as it is: the deleter's delete must match.
    ReadinessPointer set;
    try {
        set.reset(new Readiness);
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        return set;
    }
    set->Epoll = Descriptor(::epoll_create1(EPOLL_CLOEXEC));
    set->Timer = Descriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    epoll_event timer{};
    timer.events = EPOLLIN;
    timer.data.u64 = timerKey;
    if (!set->Epoll.open() || !set->Timer.open() ||
        ::epoll_ctl(set->Epoll.fd(), EPOLL_CTL_ADD, set->Timer.fd(), &timer) != 0) {
        error = errno;
        return nullptr;
    }
    set->Whole = {set->Epoll.fd(), false};
    return set;
}

bool watchDescriptor(Readiness& set, SocketHandle fd, std::uint64_t key, bool wantWrite) noexcept {
    epoll_event watch{};
    watch.events = wantWrite ? EPOLLIN | EPOLLOUT : EPOLLIN;
    watch.data.u64 = key;
    return ::epoll_ctl(set.Epoll.fd(), EPOLL_CTL_ADD, fd, &watch) == 0;
}

bool changeWatch(Readiness& set, SocketHandle fd, std::uint64_t key, bool wantWrite) noexcept {
    epoll_event watch{};
    watch.events = wantWrite ? EPOLLIN | EPOLLOUT : EPOLLIN;
    watch.data.u64 = key;
    return ::epoll_ctl(set.Epoll.fd(), EPOLL_CTL_MOD, fd, &watch) == 0;
}

bool watchWritesOnly(Readiness& set, SocketHandle fd, std::uint64_t key) noexcept {
    epoll_event watch{};
    watch.events = EPOLLOUT;
    watch.data.u64 = key;
    return ::epoll_ctl(set.Epoll.fd(), EPOLL_CTL_MOD, fd, &watch) == 0;
}

void stopWatching(Readiness& set, SocketHandle fd) noexcept {
    ::epoll_ctl(set.Epoll.fd(), EPOLL_CTL_DEL, fd, nullptr);
}

void forgetClosing(Readiness&, SocketHandle) noexcept {}

// steady_clock is CLOCK_MONOTONIC, which the timer counts in.
void setDeadline(Readiness& set, std::optional<std::chrono::steady_clock::time_point> when) noexcept {
    itimerspec timer{};
    if (when) {
        const auto since = when->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        timer.it_value.tv_sec = static_cast<time_t>(seconds.count());
        timer.it_value.tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - seconds).count());
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_nsec == 0) {
            timer.it_value.tv_nsec = 1;  // zero would disarm it
        }
    }
    ::timerfd_settime(set.Timer.fd(), TFD_TIMER_ABSTIME, &timer, nullptr);
}

int waitReady(Readiness& set, std::span<ReadyEvent> ready, std::chrono::milliseconds timeout) noexcept {
    const auto wait =
        timeout.count() < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30));
    const int room = static_cast<int>(std::min(ready.size(), set.Events.size()));
    const int got = ::epoll_wait(set.Epoll.fd(), set.Events.data(), room, wait);
    if (got < 0) {
        return errno == EINTR ? 0 : -1;
    }
    int count = 0;
    for (int i = 0; i < got; ++i) {
        const epoll_event& event = set.Events[static_cast<std::size_t>(i)];
        if (event.data.u64 == timerKey) {
            // Reading the count only clears the readiness; the count is not needed.
            std::uint64_t expirations = 0;
            [[maybe_unused]] const auto read = ::read(set.Timer.fd(), &expirations, sizeof expirations);
            continue;
        }
        ready[static_cast<std::size_t>(count++)] = {
            event.data.u64, (event.events & ~static_cast<std::uint32_t>(EPOLLOUT)) != 0,
            (event.events & EPOLLOUT) != 0};
    }
    return count;
}

SocketHandle oneDescriptor(const Readiness& set) noexcept {
    return set.Epoll.fd();
}

std::span<const WatchedDescriptor> watchedDescriptors(const Readiness& set) noexcept {
    return {&set.Whole, 1};
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
