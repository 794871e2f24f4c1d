// writeAll(): every byte in order through short writes, interrupted calls and
// a descriptor left non-blocking; a socket whose peer left is an EPIPE, not a
// SIGPIPE (this program keeps SIGPIPE's default, which would end it); and a
// write that a signal handler tells to give up stops.
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oscnet/descriptor.h"

namespace {

using osc::net::Descriptor;
using osc::net::writeAll;

struct Pair {
    Descriptor reading;
    Descriptor writing;
};

Pair makePipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<std::uint8_t>(index * 131 + index / 251);
    }
    return bytes;
}

// Reads until end of stream, `chunk` bytes a call, calling `between` after each.
template <typename Between>
std::vector<std::uint8_t> readToEnd(int fd, std::size_t chunk, Between between) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return got;
        }
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        between();
    }
}

volatile bool giveUp = false;
std::atomic<int> interruptions{0};

extern "C" void onSignal(int) {
    interruptions.fetch_add(1, std::memory_order_relaxed);
}

extern "C" void onSignalGiveUp(int) {
    giveUp = true;
}

// A handler without SA_RESTART, so that a blocked write returns early.
class InterruptingSignal {
  public:
    explicit InterruptingSignal(void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  private:
    struct sigaction previous_ {};
};

// Far more than a pipe holds (64 KiB by default), so that the write is cut
// short and blocks many times.
constexpr std::size_t largeSize = std::size_t{4} << 20;

TEST(WriteAll, EveryByteInOrderThroughAPipeWhileSignalsInterruptIt) {
    const InterruptingSignal handler(&onSignal);
    auto pipe = makePipe();
    const auto sent = pattern(largeSize);
    osc::net::Status status = osc::net::done;
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        status = writeAll(pipe.writing.fd(), sent);
        pipe.writing.close();
        writerDone = true;
    });
    const pthread_t writerThread = writer.native_handle();
    const auto got = readToEnd(pipe.reading.fd(), 1000, [&] {
        if (!writerDone) {
            ::pthread_kill(writerThread, SIGUSR1);
        }
    });
    writer.join();
    EXPECT_TRUE(status.ok()) << status.error().SystemError;
    EXPECT_GT(interruptions.load(), 0);
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, or out of order";
}

TEST(WriteAll, WaitsOnADescriptorLeftNonBlocking) {
    auto pipe = makePipe();
    ASSERT_EQ(::fcntl(pipe.writing.fd(), F_SETFL, O_NONBLOCK), 0);
    const auto sent = pattern(largeSize);
    osc::net::Status status = osc::net::done;
    std::thread writer([&] {
        status = writeAll(pipe.writing.fd(), sent);
        pipe.writing.close();
    });
    const auto got = readToEnd(pipe.reading.fd(), 4096, [] {});
    writer.join();
    EXPECT_TRUE(status.ok()) << status.error().SystemError;
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, or out of order";
}

TEST(WriteAll, ASocketWhosePeerLeftIsAnErrorNotASignal) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Descriptor mine(ends[0]);
    Descriptor{ends[1]}.close();
    const auto status = writeAll(mine.fd(), pattern(100));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().Operation, osc::net::Operation::write);
    EXPECT_EQ(status.error().SystemError, EPIPE);
}

TEST(WriteAll, NotADescriptorAndNothingToWrite) {
    const auto bad = writeAll(-1, pattern(1));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().SystemError, EBADF);
    EXPECT_TRUE(writeAll(-1, std::span<const std::uint8_t>{}).ok());
}

TEST(WriteAll, GivesUpWhenTheFlagIsSet) {
    const InterruptingSignal handler(&onSignalGiveUp);
    giveUp = false;
    auto pipe = makePipe();  // nobody reads: the write blocks once the pipe is full
    osc::net::Status status = osc::net::done;
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        status = writeAll(pipe.writing.fd(), pattern(largeSize), &giveUp);
        writerDone = true;
    });
    const pthread_t writerThread = writer.native_handle();
    // Signalled until it ends: a signal that lands before the write blocks
    // sets the flag all the same, which the next call reads.
    for (int tries = 0; tries < 10000 && !writerDone; ++tries) {
        ::pthread_kill(writerThread, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().SystemError, EINTR);
}

}  // namespace
