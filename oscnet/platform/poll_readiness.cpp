// The portable POSIX and the Winsock backends of a TcpListener's
// readiness (readiness.h): pollDescriptors() (poll, or WSAPoll) on a set
// kept here, one entry a descriptor, its key beside it. An entry leaves by
// swapping the last into its place, so that watching and forgetting cost
// O(1) however many connections are open. A wait that finds more ready
// than it has room for starts the next scan where this one stopped, so
// that no connection is starved by those before it. A peer's end or reset
// comes as POLLHUP or POLLERR, which count as readable: the read tells
// which.
#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "oscnet/platform/readiness.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/platform/wakeup.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

struct Readiness {
    std::vector<pollfd> Polled;
    std::vector<std::uint64_t> Keys;
    std::vector<WatchedDescriptor> Watched;
    std::unordered_map<SocketHandle, std::size_t> Places;
    std::optional<std::chrono::steady_clock::time_point> Deadline;
    std::size_t NextScan = 0;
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
        error = outOfMemory;
        return set;
    }
    return set;
}

namespace {

short eventsFor(bool wantWrite) noexcept {
    return static_cast<short>(wantWrite ? POLLIN | POLLOUT : POLLIN);
}

}  // namespace

bool watchDescriptor(Readiness& set, SocketHandle fd, std::uint64_t key, bool wantWrite) noexcept {
    if (set.Places.contains(fd)) {
        setLastError(alreadyWatched);
        return false;
    }
    try {
        set.Polled.reserve(set.Polled.size() + 1);
        set.Keys.reserve(set.Keys.size() + 1);
        set.Watched.reserve(set.Watched.size() + 1);
        set.Places.emplace(fd, set.Polled.size());
    } catch (const std::bad_alloc&) {
        setLastError(outOfMemory);
        return false;
    }
    set.Polled.push_back({fd, eventsFor(wantWrite), 0});
    set.Keys.push_back(key);
    set.Watched.push_back({fd, wantWrite});
    return true;
}

bool changeWatch(Readiness& set, SocketHandle fd, std::uint64_t key, bool wantWrite) noexcept {
    const auto found = set.Places.find(fd);
    if (found == set.Places.end()) {
        setLastError(notWatched);
        return false;
    }
    set.Polled[found->second].events = eventsFor(wantWrite);
    set.Keys[found->second] = key;
    set.Watched[found->second] = {fd, wantWrite, true};
    return true;
}

bool watchWritesOnly(Readiness& set, SocketHandle fd, std::uint64_t key) noexcept {
    const auto found = set.Places.find(fd);
    if (found == set.Places.end()) {
        setLastError(notWatched);
        return false;
    }
    set.Polled[found->second].events = POLLOUT;
    set.Keys[found->second] = key;
    set.Watched[found->second] = {fd, true, false};
    return true;
}

void stopWatching(Readiness& set, SocketHandle fd) noexcept {
    const auto found = set.Places.find(fd);
    if (found == set.Places.end()) {
        return;
    }
    const std::size_t place = found->second;
    set.Places.erase(found);
    const std::size_t last = set.Polled.size() - 1;
    if (place != last) {
        set.Polled[place] = set.Polled[last];
        set.Keys[place] = set.Keys[last];
        set.Watched[place] = set.Watched[last];
        set.Places[set.Polled[place].fd] = place;  // present already: no allocation
    }
    set.Polled.pop_back();
    set.Keys.pop_back();
    set.Watched.pop_back();
}

void forgetClosing(Readiness& set, SocketHandle fd) noexcept {
    stopWatching(set, fd);
}

void setDeadline(Readiness& set, std::optional<std::chrono::steady_clock::time_point> when) noexcept {
    set.Deadline = when;
}

namespace {

// The wait in milliseconds, shortened to the deadline, rounded up so that
// the poll does not wake just before it.
int pollTimeout(const Readiness& set, std::chrono::milliseconds timeout) noexcept {
    auto wait = timeout.count() < 0 ? std::chrono::milliseconds::max() : timeout;
    if (set.Deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*set.Deadline - std::chrono::steady_clock::now());
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    if (wait == std::chrono::milliseconds::max()) {
        return -1;
    }
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1 << 30));
}

}  // namespace

int waitReady(Readiness& set, std::span<ReadyEvent> ready, std::chrono::milliseconds timeout) noexcept {
    if (pollDescriptors(set.Polled, pollTimeout(set, timeout)) < 0) {
        return lastError() == interrupted ? 0 : -1;
    }
    const std::size_t entries = set.Polled.size();
    std::size_t count = 0;
    std::size_t scanned = 0;
    const std::size_t start = entries == 0 ? 0 : set.NextScan % entries;
    for (; scanned < entries && count < ready.size(); ++scanned) {
        const pollfd& entry = set.Polled[(start + scanned) % entries];
        if (entry.revents == 0) {
            continue;
        }
        ready[count++] = {set.Keys[(start + scanned) % entries], (entry.revents & ~POLLOUT) != 0,
                          (entry.revents & POLLOUT) != 0};
    }
    set.NextScan = start + scanned;
    return static_cast<int>(count);
}

SocketHandle oneDescriptor(const Readiness&) noexcept {
    return noSocket;
}

std::span<const WatchedDescriptor> watchedDescriptors(const Readiness& set) noexcept {
    return set.Watched;
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
