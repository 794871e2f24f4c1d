// The blocking loop: steps for readable sockets, stop() from another thread
// and from a signal handler, runFor's end.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net_support.h"
#include "oscnet/loop.h"
#include "oscnet/serve.h"
#include "oscnet/socket.h"
#include "oscnet/tcp_client.h"
#include "oscnet/tcp_listener.h"
#include "oscnet/udp.h"

namespace {

using net_testing::packet;
using net_testing::take;
using osc::net::Loop;
using osc::net::UdpReceiver;
using osc::net::UdpSender;

// The loop is driven by real loopback datagrams, sent before it runs so that they wait in the
// receiver's socket, and is ended from a step, another thread, a signal handler or a stop made
// beforehand. runFor also succeeds when its time runs out, so the socket tests check what the
// steps recorded as well as its result.
TEST(Loop, RunsTheStepOfEachReadableSocketUntilAStepStopsIt) {
    Loop loop;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0"));
    auto sender = take(UdpSender::dial("127.0.0.1:" + std::to_string(receiver.port())));
    int received = 0;
    loop.watch(receiver.fd(), [&] {
        // One receive may give several datagrams, so the batch's size is added, not one per step.
        received += static_cast<int>(take(receiver.receive()).size());
        if (received == 3) {
            loop.stop();
        }
    });
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(sender.send(packet(index)));
    }
    ASSERT_TRUE(loop.runFor(std::chrono::seconds(30)));
    EXPECT_EQ(received, 3);
}

TEST(Serve, EachDatagramOfEachBatchReachesTheCallable) {
    Loop loop;
    osc::net::ReceiverOptions options;
    // Five datagrams in batches of at most two take at least three receives, so the order is
    // checked across batches too.
    options.BatchSize = 2;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    auto sender = take(UdpSender::dial("127.0.0.1:" + std::to_string(receiver.port())));
    // Errors go into the same list as the datagrams, so one would make the final comparison fail
    // and show its text.
    std::vector<std::string> seen;
    osc::net::serve(
        loop, receiver,
        [&](const osc::net::Datagram& datagram) {
            seen.emplace_back(datagram.Bytes.begin(), datagram.Bytes.end());
            if (seen.size() == 5) {
                loop.stop();
            }
        },
        [&](const osc::net::NetError& error) { seen.push_back(osc::net::describe(error)); });
    std::vector<std::string> sent;
    for (int index = 0; index < 5; ++index) {
        const auto bytes = packet(index);
        sent.emplace_back(bytes.begin(), bytes.end());
        ASSERT_TRUE(sender.send(bytes));
    }
    ASSERT_TRUE(loop.runFor(std::chrono::seconds(30)));
    EXPECT_EQ(seen, sent);
}

// Batches of two: each ends with one call, after its own datagrams.
TEST(Serve, EachBatchEndsWithOneCallAfterItsDatagrams) {
    Loop loop;
    osc::net::ReceiverOptions options;
    options.BatchSize = 2;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    auto sender = take(UdpSender::dial("127.0.0.1:" + std::to_string(receiver.port())));
    for (int index = 0; index < 5; ++index) {
        ASSERT_TRUE(sender.send(packet(index)));
    }
    std::string seen;
    int datagrams = 0;
    osc::net::serve(
        loop, receiver,
        [&](const osc::net::Datagram&) {
            seen += 'd';
            ++datagrams;
        },
        [&](const osc::net::NetError& error) { ADD_FAILURE() << osc::net::describe(error); },
        [&] {
            seen += '|';
            if (datagrams == 5) {
                loop.stop();
            }
        });
    ASSERT_TRUE(loop.runFor(std::chrono::seconds(30)));
    EXPECT_EQ(seen, "dd|dd|d|");
}

// A listener's step ends with one call that counts the packets it gave.
TEST(Serve, EachListenerStepEndsWithOneCallCountingItsPackets) {
    Loop loop;
    std::size_t delivered = 0;
    std::size_t counted = 0;
    std::size_t late = 0;  // packets counted before they were delivered
    auto listening =
        osc::net::TcpListener::listen("127.0.0.1", 0, {}, [&](auto, const auto&, auto) { ++delivered; });
    ASSERT_TRUE(listening) << osc::net::describe(listening.error());
    auto& listener = listening.value();
    osc::net::serve(
        loop, listener, [](const osc::net::NetError& error) { ADD_FAILURE() << osc::net::describe(error); },
        [&](std::size_t packets) {
            counted += packets;
            late += counted > delivered ? 1 : 0;
            if (counted == 3) {
                loop.stop();
            }
        });
    auto client = take(osc::net::TcpClient::dial(
        "127.0.0.1:" + std::to_string(osc::net::endpointPort(listener.localEndpoint())),
        osc::net::Framing::sizePrefix));
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(client.send(packet(index)));
    }
    ASSERT_TRUE(loop.runFor(std::chrono::seconds(30)));
    EXPECT_EQ(delivered, 3U);
    EXPECT_EQ(counted, 3U);
    EXPECT_EQ(late, 0U);
}

TEST(Loop, AStepMayUnwatchItsOwnSocket) {
    Loop loop;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0"));
    auto sender = take(UdpSender::dial("127.0.0.1:" + std::to_string(receiver.port())));
    int steps = 0;
    loop.watch(receiver.fd(), [&] {
        ++steps;
        // The step removes its own entry while the loop is running it. Neither datagram is read,
        // so the socket stays readable and would bring further steps if it were still watched.
        loop.unwatch(receiver.fd());
    });
    ASSERT_TRUE(sender.send(packet(1)));
    ASSERT_TRUE(sender.send(packet(2)));
    // Nothing calls stop here, so the whole 200 ms pass, leaving time for an unwanted second step
    // to show.
    ASSERT_TRUE(loop.runFor(std::chrono::milliseconds(200)));
    EXPECT_EQ(steps, 1);
}

// The step is small enough for std::function to hold it in place, in the
// loop's own list of steps: watching another socket from inside it must not
// move that list while the step still runs and reads its capture.
TEST(Loop, AStepMayWatchAnotherSocketAndGoOnUsingWhatItCaptured) {
    struct Context {
        Loop loop;
        UdpReceiver first = take(UdpReceiver::bind("127.0.0.1:0"));
        UdpReceiver second = take(UdpReceiver::bind("127.0.0.1:0"));
        int firstSteps = 0;
        int secondSteps = 0;
    } context;
    auto toFirst = take(UdpSender::dial("127.0.0.1:" + std::to_string(context.first.port())));
    auto toSecond = take(UdpSender::dial("127.0.0.1:" + std::to_string(context.second.port())));
    Context* const shared = &context;
    context.loop.watch(context.first.fd(), [shared] {
        shared->loop.watch(shared->second.fd(), [shared] {
            static_cast<void>(take(shared->second.receive()));
            ++shared->secondSteps;
            shared->loop.stop();
        });
        static_cast<void>(take(shared->first.receive()));
        ++shared->firstSteps;
        shared->loop.unwatch(shared->first.fd());
    });
    ASSERT_TRUE(toFirst.send(packet(1)));
    ASSERT_TRUE(toSecond.send(packet(2)));
    ASSERT_TRUE(context.loop.runFor(std::chrono::seconds(30)));
    EXPECT_EQ(context.firstSteps, 1);
    EXPECT_EQ(context.secondSteps, 1);
}

// A watch of several descriptors, as a listener without epoll needs: the
// set is asked again before every poll (a socket added after the first
// round wakes it), writability counts only where asked for, the deadline
// runs the step with nothing ready, and unwatch(key) ends it all.
TEST(Loop, AWatchOfSeveralFollowsItsSetItsWritesAndItsDeadline) {
    using osc::net::WatchedDescriptor;
    Loop loop;
    auto first = take(UdpReceiver::bind("127.0.0.1:0"));
    auto second = take(UdpReceiver::bind("127.0.0.1:0"));
    auto toSecond = take(UdpSender::dial("127.0.0.1:" + std::to_string(second.port())));
    // A connected UDP socket is always writable: watched for writing, it
    // would make the step run in every round.
    std::vector<WatchedDescriptor> set{{first.fd(), false}, {toSecond.fd(), false}};
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::vector<std::string> seen;
    constexpr int key = 1 << 20;  // no descriptor: the key is only a name
    loop.watchSet(
        key, [&] { return std::span<const WatchedDescriptor>(set); }, [&] { return deadline; },
        [&] {
            if (!take(second.receive()).empty()) {
                seen.emplace_back("datagram");
                deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            } else if (deadline && *deadline <= std::chrono::steady_clock::now()) {
                seen.emplace_back("deadline");
                deadline.reset();
                set[1].WantWrite = true;
            } else if (set[1].WantWrite) {
                seen.emplace_back("writable");
                loop.unwatch(key);
                loop.after(std::chrono::milliseconds(50), [&] { loop.stop(); });
            }
        });
    // Added after the first round has polled without it.
    loop.after(std::chrono::milliseconds(10), [&] {
        set.push_back({second.fd(), false});
        ASSERT_TRUE(toSecond.send(packet(1)));
    });
    ASSERT_TRUE(loop.runFor(std::chrono::seconds(30)));
    EXPECT_EQ(seen, (std::vector<std::string>{"datagram", "deadline", "writable"}));
}

TEST(Loop, RunForEndsWhenTheTimeHasPassed) {
    Loop loop;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop.runFor(std::chrono::milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(Loop, StopFromAnotherThreadEndsRun) {
    Loop loop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.stop();
    });
    EXPECT_TRUE(loop.run());
    stopper.join();
}

#if !defined(_WIN32)
// POSIX signals; under Windows the stop comes from a console control
// handler's thread, which the test above stands for.
std::atomic<Loop*> signalled{nullptr};

TEST(Loop, StopFromASignalHandlerEndsRun) {
    Loop loop;
    signalled = &loop;
    struct sigaction action {};
    action.sa_handler = [](int) { signalled.load()->stop(); };
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    const pthread_t runner = ::pthread_self();
    std::thread raiser([runner] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::pthread_kill(runner, SIGUSR1);
    });
    EXPECT_TRUE(loop.run());
    raiser.join();
    ::sigaction(SIGUSR1, &before, nullptr);
}
#endif

TEST(Loop, AStopBeforeRunEndsTheNextRunAtOnce) {
    Loop loop;
    // The request is kept until a run sees it; if it were lost, run() would wait with nothing left
    // to end it.
    loop.stop();
    EXPECT_TRUE(loop.run());
}

}  // namespace
