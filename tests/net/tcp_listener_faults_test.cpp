// The TCP listener and the UDP receiver where the system fails calls that it
// never fails on request: accept for want of memory (and the errors it
// retries or leaves for the next step), a connection's buffer that cannot be
// allocated, a queue of replies that cannot grow, a receive call that fails.
// This program replaces accept4 (the Linux backend's call), accept (the
// portable backend's) and the array and scalar forms of operator new with
// its own, which fail when a test arms them (the scalar forms for large
// sizes only, never gtest's own) and otherwise do what the system's do; a
// call from the library reaches them as it would reach the system's.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "net/listener_harness.h"
#include "oscnet/udp.h"

namespace {

// What the replacements below are armed with: the listener runs on the
// test's own thread, but the counts are atomic for gtest's threads' sake.
std::atomic<int> acceptFailures{0};
std::atomic<int> acceptError{0};
std::atomic<int> acceptCalls{0};
std::atomic<std::size_t> unallocatableSize{0};
std::atomic<std::size_t> unallocatableFrom{0};  // scalar new of this size or more fails; 0: none
// Another thread taking the descriptor that the listener frees to shed a
// connection: the call after one that ran out of descriptors opens one first.
std::atomic<bool> stealFreedDescriptor{false};
std::atomic<bool> lastRanOut{false};
std::atomic<int> stolenDescriptor{-1};

}  // namespace

namespace {

int armedAccept(int fd, sockaddr* address, socklen_t* length, int flags) {
    ++acceptCalls;
    if (acceptFailures > 0) {
        --acceptFailures;
        errno = acceptError;
        return -1;
    }
    if (lastRanOut && stealFreedDescriptor.exchange(false)) {
        stolenDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    const auto taken = static_cast<int>(::syscall(SYS_accept4, fd, address, length, flags));
    lastRanOut = taken < 0 && errno == EMFILE;
    return taken;
}

}  // namespace

extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    return armedAccept(fd, address, length, flags);
}

extern "C" int accept(int fd, sockaddr* address, socklen_t* length) {
    return armedAccept(fd, address, length, 0);
}

// Every array form, so that what one allocates the other frees, under a
// sanitizer too.
void* operator new[](std::size_t size) {
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return size == unallocatableSize ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
// Not inlined, so that GCC does not see free() of what it takes for the
// built-in operator new's memory (-Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(std::size_t size) {
    const std::size_t from = unallocatableFrom;
    if (from == 0 || size < from) {
        if (void* memory = std::malloc(size == 0 ? 1 : size)) {
            return memory;
        }
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    const std::size_t from = unallocatableFrom;
    return from != 0 && size >= from ? nullptr : std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using namespace listener_harness;
using osc::net::ConnectionEventKind;

const Bytes packet = testing_support::fromHex("2f612f62 00000000 2c690000 0000002a");

struct FaultyListener {
    std::vector<osc::net::ConnectionEvent> events;
    std::size_t packets = 0;
    osc::net::TcpListener listener;

    explicit FaultyListener(std::size_t maxPacketSize = 1024)
        : listener(listen(maxPacketSize, events, packets)) {}

    static osc::net::TcpListener listen(std::size_t maxPacketSize,
                                        std::vector<osc::net::ConnectionEvent>& events,
                                        std::size_t& packets) {
        osc::net::TcpListenerOptions options;
        options.MaxPacketSize = maxPacketSize;
        options.Framing = osc::net::StreamFraming::sizePrefix;
        auto listening = osc::net::TcpListener::listen(
            "127.0.0.1", 0, options, [&packets](auto, const auto&, auto) { ++packets; },
            [&events](const osc::net::ConnectionEvent& event) { events.push_back(event); });
        EXPECT_TRUE(listening) << osc::net::describe(listening.error());
        return std::move(listening.value());
    }
    int port() const { return osc::net::endpointPort(listener.localEndpoint()); }
    void stepUntilPackets(std::size_t wanted) {
        for (int i = 0; i < 200 && packets < wanted; ++i) {
            ASSERT_TRUE(listener.step(50ms));
        }
        ASSERT_EQ(packets, wanted);
    }
};

struct AcceptFault {
    int error;
    // Taken out of the epoll set for a while, rather than woken at once.
    bool pauses;
    // Accepted again within the same step.
    bool retriedAtOnce;
};

void PrintTo(const AcceptFault& fault, std::ostream* out) {
    *out << ::strerrorname_np(fault.error);
}

class AcceptFails : public testing::TestWithParam<AcceptFault> {};

TEST_P(AcceptFails, AndTheConnectionIsServedWhenItNoLongerDoes) {
    const auto fault = GetParam();
    FaultyListener faulty;
    const int peer = connectTo(faulty.port());
    ASSERT_TRUE(sendAll(peer, sizePrefixed(packet)));
    acceptCalls = 0;
    acceptError = fault.error;
    acceptFailures = 1;
    ASSERT_TRUE(faulty.listener.step(1s));
    EXPECT_EQ(acceptFailures, 0);
    EXPECT_EQ(faulty.listener.connectionCount(), fault.retriedAtOnce ? 1U : 0U);
    const int callsAfterFirstStep = acceptCalls;
    ASSERT_TRUE(faulty.listener.step(20ms));
    if (fault.pauses) {
        // Well before the retry: the waiting connection wakes nothing.
        EXPECT_EQ(acceptCalls, callsAfterFirstStep);
        EXPECT_EQ(faulty.listener.connectionCount(), 0U);
        EXPECT_TRUE(faulty.listener.nextDeadline().has_value());
    } else if (!fault.retriedAtOnce) {
        // Still watched: the next step tries again.
        EXPECT_GT(acceptCalls, callsAfterFirstStep);
    }
    faulty.stepUntilPackets(1);
    ASSERT_EQ(faulty.events.size(), 1U);
    EXPECT_EQ(faulty.events[0].Kind, ConnectionEventKind::opened);
    ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(Errors, AcceptFails,
                         testing::Values(AcceptFault{ENOMEM, true, false}, AcceptFault{ENOBUFS, true, false},
                                         AcceptFault{ECONNABORTED, false, true},
                                         AcceptFault{EPROTO, false, true}, AcceptFault{EINTR, false, true},
                                         AcceptFault{EPERM, false, false}),
                         [](const auto& info) { return std::string(::strerrorname_np(info.param.error)); });

// No buffer for a new connection: it is closed at once with one failed event
// that names no connection (none was opened), and the next one is served.
TEST(BufferAllocation, ThatFailsClosesTheConnectionWithOneFailedEvent) {
    constexpr std::size_t unusualSize = 4093;
    FaultyListener faulty(unusualSize);
    unallocatableSize = unusualSize;
    const int refused = connectTo(faulty.port());
    for (int i = 0; i < 100 && faulty.events.empty(); ++i) {
        ASSERT_TRUE(faulty.listener.step(50ms));
    }
    unallocatableSize = 0;
    ASSERT_EQ(faulty.events.size(), 1U);
    const auto& failed = faulty.events[0];
    EXPECT_EQ(failed.Kind, ConnectionEventKind::failed);
    EXPECT_EQ(failed.Connection, 0U);
    EXPECT_EQ(failed.SystemError, ENOMEM);
    EXPECT_NE(osc::net::endpointPort(failed.Peer), 0);
    EXPECT_EQ(faulty.listener.connectionCount(), 0U);
    pollfd closed{refused, POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 10000), 1) << "the connection stays open";
    char byte = 0;
    EXPECT_LE(::recv(refused, &byte, 1, MSG_DONTWAIT), 0);
    ::close(refused);

    const int served = connectTo(faulty.port());
    ASSERT_TRUE(sendAll(served, sizePrefixed(packet)));
    faulty.stepUntilPackets(1);
    ::close(served);
}

// Every descriptor taken: the holes below the highest open one filled, the
// soft limit just above it; as it was again when destroyed.
class DescriptorsRunOut {
  public:
    DescriptorsRunOut() {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        int highest = 2;
        if (DIR* folder = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(folder)) {
                highest = std::max(highest, std::atoi(entry->d_name));
            }
            ::closedir(folder);
        }
        for (int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC); filler >= 0;
             filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            fillers_.push_back(filler);
            if (filler >= highest) {
                break;
            }
        }
        rlimit full = before_;
        full.rlim_cur = static_cast<rlim_t>(std::max(highest, fillers_.empty() ? 0 : fillers_.back()) + 1);
        ::setrlimit(RLIMIT_NOFILE, &full);
    }
    ~DescriptorsRunOut() {
        ::setrlimit(RLIMIT_NOFILE, &before_);
        for (const int filler : fillers_) {
            ::close(filler);
        }
    }
    DescriptorsRunOut(const DescriptorsRunOut&) = delete;
    DescriptorsRunOut& operator=(const DescriptorsRunOut&) = delete;

  private:
    rlimit before_{};
    std::vector<int> fillers_;
};

// Descriptors run out and the one freed to shed a connection is taken
// before the reserve reopens: one event without a peer, accepting stops
// rather than spins, retries while descriptors stay out, and serves the
// waiting connection once they are back.
TEST(DescriptorsRunOut, WithTheReserveLostAcceptingPausesUntilTheyAreBack) {
    FaultyListener faulty;
    const int peer = connectTo(faulty.port());
    ASSERT_TRUE(sendAll(peer, sizePrefixed(packet)));
    {
        DescriptorsRunOut full;
        stealFreedDescriptor = true;
        ASSERT_TRUE(faulty.listener.step(1s));
        ASSERT_GE(stolenDescriptor, 0);
        ASSERT_EQ(faulty.events.size(), 1U);
        const int callsWhenStopped = acceptCalls;
        // Past more than one retry, each finding no descriptor for the reserve.
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(faulty.listener.step(50ms));
        }
        EXPECT_EQ(acceptCalls, callsWhenStopped);
        EXPECT_TRUE(faulty.listener.nextDeadline().has_value());
        ::close(stolenDescriptor.exchange(-1));
    }
    const auto exhausted = faulty.events[0];
    EXPECT_EQ(exhausted.Kind, ConnectionEventKind::descriptorsExhausted);
    EXPECT_EQ(exhausted.SystemError, EMFILE);
    EXPECT_EQ(exhausted.Connection, 0U);
    EXPECT_EQ(exhausted.Peer.Length, 0U) << "a peer named where no connection was taken";
    faulty.stepUntilPackets(1);
    ASSERT_EQ(faulty.events.size(), 2U);
    EXPECT_EQ(faulty.events[1].Kind, ConnectionEventKind::opened);
    ::close(peer);
}

// A frame that the socket takes only part of, with no memory to queue the
// rest: what went out is cut inside the frame, so the connection's writing
// ends there (the peer reads the stream's end inside that frame, never
// another frame after the cut) and send() says so instead of throwing.
TEST(QueueAllocation, ThatFailsAfterPartOfAFrameEndsTheConnectionsWriting) {
    std::vector<osc::net::ConnectionId> opened;
    osc::net::TcpListenerOptions options;
    options.Framing = osc::net::StreamFraming::sizePrefix;
    options.MaxQueuedBytes = std::size_t{64} << 20;
    auto listening = osc::net::TcpListener::listen(
        "127.0.0.1", 0, options, [](auto, const auto&, auto) {},
        [&opened](const osc::net::ConnectionEvent& event) {
            if (event.Kind == ConnectionEventKind::opened) {
                opened.push_back(event.Connection);
            }
        });
    ASSERT_TRUE(listening) << osc::net::describe(listening.error());
    auto& listener = listening.value();
    const int peer = connectTo(osc::net::endpointPort(listener.localEndpoint()));
    for (int i = 0; i < 100 && opened.empty(); ++i) {
        ASSERT_TRUE(listener.step(50ms));
    }
    ASSERT_EQ(opened.size(), 1U);
    // Larger than what loopback's buffers take at once, by far.
    const Bytes large(std::size_t{32} << 20, 0x41);
    const auto errorOf = [](const osc::net::Status& status) {
        return status ? 0 : status.error().SystemError;
    };
    int failed = 0;
    unallocatableFrom = std::size_t{1} << 20;
    EXPECT_NO_THROW(failed = errorOf(listener.send(opened[0], large)));
    unallocatableFrom = 0;
    EXPECT_EQ(failed, ENOMEM);
    EXPECT_EQ(errorOf(listener.send(opened[0], packet)), ENOMEM) << "a frame after the cut";
    EXPECT_EQ(listener.queuedBytes(), 0U);

    std::size_t got = 0;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        pollfd readable{peer, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the peer waits for the rest of a cut frame";
        const auto n = ::recv(peer, chunk.data(), chunk.size(), 0);
        ASSERT_GE(n, 0);
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    EXPECT_GT(got, 0U);
    EXPECT_LT(got, 4 + large.size());
    ::close(peer);
}

// A receive call that fails with an error that is no retry (a socket that is
// no longer one, here) is a receive error on the receiver's address with
// the system's error, and the receiver can be asked again.
TEST(UdpReceive, ThatFailsIsAReceiveErrorOnTheLocalAddress) {
    auto bound = osc::net::UdpReceiver::bind("127.0.0.1:0");
    ASSERT_TRUE(bound) << osc::net::describe(bound.error());
    auto& receiver = bound.value();
    const int notASocket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(::dup2(notASocket, receiver.fd()), 0);
    ::close(notASocket);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto batch = receiver.receive();
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error().Operation, osc::net::Operation::receive);
        EXPECT_EQ(batch.error().Network, osc::net::Network::udp);
        EXPECT_EQ(batch.error().Endpoint, osc::net::endpointText(receiver.local()));
        EXPECT_EQ(batch.error().SystemError, ENOTSOCK);
    }
}

}  // namespace
