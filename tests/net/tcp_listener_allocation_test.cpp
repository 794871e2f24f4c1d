// The TCP listener's receive path allocates nothing per packet: whole
// packets, packets split across reads, size-prefixed and SLIP, once the
// connections are open. Every operator new of this program is counted.
#include <gtest/gtest.h>

#include "library/allocation_counter.h"
#include "net/listener_harness.h"

namespace {

using namespace listener_harness;
using testing_support::fromHex;

TEST(TcpListenerAllocation, NoneWhilePacketsArrive) {
    std::size_t packets = 0;
    osc::net::TcpListenerOptions options;
    options.MaxPacketSize = 1024;
    options.IdleTimeout = 60s;
    options.PartialFrameTimeout = 60s;
    auto listening = osc::net::TcpListener::listen("127.0.0.1", 0, options,
                                                   [&packets](auto, const auto&, auto) { ++packets; });
    ASSERT_TRUE(listening) << osc::net::describe(listening.error());
    auto& listener = listening.value();
    const int port = osc::net::endpointPort(listener.localEndpoint());
    const osc::net::SocketHandle sized = connectTo(port);
    const osc::net::SocketHandle slip = connectTo(port);

    const auto packet = fromHex("2f612f62 00000000 2c690000 0000002a");
    const auto sizedFrame = sizePrefixed(packet);
    const auto slipFrame = slipFramed(packet);
    const Bytes sizedHead(sizedFrame.begin(), sizedFrame.begin() + 7);
    const Bytes sizedTail(sizedFrame.begin() + 7, sizedFrame.end());
    const Bytes slipHead(slipFrame.begin(), slipFrame.begin() + 9);
    const Bytes slipTail(slipFrame.begin() + 9, slipFrame.end());
    // Each send is in the listener's receive queue when it returns
    // (loopback), so one step reads it apart from the next.
    const auto stepUntil = [&](std::size_t wanted) {
        for (int i = 0; i < 1000 && packets < wanted; ++i) {
            ASSERT_TRUE(listener.step(100ms));
        }
        ASSERT_EQ(packets, wanted);
    };
    const auto sendAndStep = [&](osc::net::SocketHandle fd, const Bytes& bytes) {
        ASSERT_TRUE(sendAll(fd, bytes));
        ASSERT_TRUE(listener.step(100ms));
    };

    // Accepting allocates each connection's buffer: before the count.
    ASSERT_TRUE(sendAll(sized, sizedFrame));
    ASSERT_TRUE(sendAll(slip, slipFrame));
    stepUntil(2);

    const auto before = allocation_counter::allocations.load();
    for (std::size_t round = 1; round <= 100; ++round) {
        ASSERT_TRUE(sendAll(sized, sizedFrame));
        ASSERT_TRUE(sendAll(slip, slipFrame));
        sendAndStep(sized, sizedHead);
        sendAndStep(slip, slipHead);
        sendAndStep(sized, sizedTail);
        sendAndStep(slip, slipTail);
        stepUntil(2 + 4 * round);
    }
    EXPECT_EQ(allocation_counter::allocations.load() - before, 0U);
    osc::net::platform::closeSocket(sized);
    osc::net::platform::closeSocket(slip);
}

}  // namespace
