#include "oscnet/loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "oscnet/internal.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

NetError loopError(int error) {
    return systemError(Operation::read, Network::udp, "", error);
}

int millisecondsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

}  // namespace

Loop::Loop() noexcept : wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wakeup_.open()) {
        wakeupError_ = errno;
    }
}

void Loop::watch(int fd, Step step) {
    if (inRound_) {
        unwatch(fd);
        added_.push_back({fd, std::move(step)});
        return;
    }
    unwatch(fd);
    watched_.push_back({fd, std::move(step)});
}

void Loop::unwatch(int fd) {
    std::erase_if(added_, [fd](const Watched& entry) { return entry.Fd == fd; });
    if (inRound_) {
        for (Watched& entry : watched_) {
            entry.Fd = entry.Fd == fd ? -1 : entry.Fd;
        }
        return;
    }
    std::erase_if(watched_, [fd](const Watched& entry) { return entry.Fd == fd; });
}

void Loop::settleChanges() {
    std::erase_if(watched_, [](const Watched& entry) { return entry.Fd < 0; });
    for (Watched& entry : added_) {
        watched_.push_back(std::move(entry));
    }
    added_.clear();
}

void Loop::stop() noexcept {
    stopping_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (wakeup_.open()) {
        [[maybe_unused]] const ssize_t written = ::write(wakeup_.fd(), &one, sizeof one);
    }
}

void Loop::drainWakeups() noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeup_.fd(), &count, sizeof count);
}

Status Loop::run() {
    return runUntil({}, false);
}

Status Loop::runFor(std::chrono::milliseconds duration) {
    return runUntil(std::chrono::steady_clock::now() + duration, true);
}

Status Loop::runUntil(std::chrono::steady_clock::time_point end, bool timed) {
    if (!wakeup_.open()) {
        return loopError(wakeupError_);
    }
    std::vector<pollfd> polled;
    while (!stopping_.exchange(false, std::memory_order_acq_rel)) {
        // The set is taken afresh each round, as steps may change it.
        polled.assign(1, pollfd{wakeup_.fd(), POLLIN, 0});
        for (const Watched& entry : watched_) {
            polled.push_back({entry.Fd, POLLIN, 0});
        }
        const int timeout = timed ? millisecondsLeft(end) : -1;
        if (timed && timeout == 0) {
            return done;
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return loopError(errno);
        }
        if (polled[0].revents != 0) {
            drainWakeups();
        }
        inRound_ = true;
        for (std::size_t index = 1; index < polled.size(); ++index) {
            Watched& entry = watched_[index - 1];
            if (polled[index].revents != 0 && entry.Fd >= 0) {
                entry.Run();
            }
        }
        inRound_ = false;
        settleChanges();
    }
    return done;
}

}  // namespace v0_3
}  // namespace osc::net
