// The sender's path over the system's own sockets, on every system the
// library builds for (Linux, and Windows under wine): the fader packet as one
// datagram and as a SLIP frame on a stream, each read by a socket of the
// test's own on the loopback; a refused connect; the system's error texts,
// each on one line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "oscnet/address.h"
#include "oscnet/dial.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/socket.h"
#include "oscnet/tcp_client.h"

namespace {

using osc::net::Descriptor;
using osc::net::Network;
using Bytes = std::vector<std::uint8_t>;

// /mixer/fader1 ,f 0.75
const Bytes fader = {0x2f, 0x6d, 0x69, 0x78, 0x65, 0x72, 0x2f, 0x66, 0x61, 0x64, 0x65, 0x72,
                     0x31, 0x00, 0x00, 0x00, 0x2c, 0x66, 0x00, 0x00, 0x3f, 0x40, 0x00, 0x00};

// A blocking socket on a free port of 127.0.0.1 (under TCP, listening).
Descriptor boundOnLoopback(Network network) {
    const auto local = osc::net::resolve("127.0.0.1", 0, network, osc::net::Purpose::bind);
    auto bound = osc::net::bindSocket(local.value().front(), network);
    if (!bound) {
        ADD_FAILURE() << osc::net::describe(bound.error());
        return Descriptor{};
    }
    EXPECT_TRUE(osc::net::setNonBlocking(bound.value().fd(), false));
    return std::move(bound.value());
}

std::string loopbackAddress(const Descriptor& socket) {
    return "127.0.0.1:" + std::to_string(osc::net::endpointPort(osc::net::localEndpoint(socket.fd())));
}

// Everything the peer sends until it ends the stream.
Bytes readToEnd(const Descriptor& socket) {
    Bytes got;
    std::uint8_t chunk[256];
    for (std::ptrdiff_t count;
         (count = osc::net::platform::receiveSome(socket.fd(), chunk, sizeof chunk)) > 0;) {
        got.insert(got.end(), chunk, chunk + count);
    }
    return got;
}

TEST(Sockets, APacketIsOneDatagram) {
    const Descriptor receiver = boundOnLoopback(Network::udp);
    ASSERT_TRUE(receiver.open());
    auto connection = osc::net::dial(Network::udp, loopbackAddress(receiver));
    ASSERT_TRUE(connection) << osc::net::describe(connection.error());
    ASSERT_TRUE(connection.value().write(fader));
    ASSERT_TRUE(connection.value().finish());
    std::uint8_t got[64];
    const std::ptrdiff_t count = osc::net::platform::receiveSome(receiver.fd(), got, sizeof got);
    ASSERT_GT(count, 0);
    EXPECT_EQ(Bytes(got, got + count), fader);
}

// The client's graceful end waits for the receiver to close, so the
// receiver reads on a thread of its own.
TEST(Sockets, AStreamCarriesEachFramingExactlyAndEndsGracefully) {
    const Descriptor listener = boundOnLoopback(Network::tcp);
    ASSERT_TRUE(listener.open());
    Bytes sizePrefixed = {0x00, 0x00, 0x00, 0x18};
    sizePrefixed.insert(sizePrefixed.end(), fader.begin(), fader.end());
    Bytes slip = {0xc0};
    slip.insert(slip.end(), fader.begin(), fader.end());
    slip.push_back(0xc0);
    for (const auto& [framing, wire] :
         {std::pair{osc::net::Framing::sizePrefix, sizePrefixed}, std::pair{osc::net::Framing::slip, slip}}) {
        Bytes received;
        std::thread receiver([&] {
            const Descriptor accepted(osc::net::platform::acceptConnection(listener.fd()));
            received = readToEnd(accepted);
        });
        auto client = osc::net::TcpClient::dial(loopbackAddress(listener), framing);
        if (client) {
            EXPECT_TRUE(client.value().send(fader));
            EXPECT_TRUE(client.value().finish());
        } else {
            ADD_FAILURE() << osc::net::describe(client.error());
        }
        // A failed dial leaves nobody to accept; closing the client lets a
        // receiver that did accept see the end.
        receiver.join();
        EXPECT_EQ(received, wire);
    }
}

TEST(Sockets, ARefusedConnectIsTheDialsErrorInTheSystemsWords) {
    std::string address;
    {
        const Descriptor closedSoon = boundOnLoopback(Network::tcp);
        address = loopbackAddress(closedSoon);
    }
    const auto dialed = osc::net::dial(Network::tcp, address);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().SystemError, osc::net::platform::connectionRefused);
    EXPECT_EQ(
        osc::net::describe(dialed.error()),
        "dial tcp " + address + ": " + osc::net::platform::errorText(osc::net::platform::connectionRefused));
}

TEST(Sockets, TheSystemsTextsAreOneLineEachAndNumberAnUnknownCode) {
    using osc::net::platform::errorText;
    for (const int code : {osc::net::platform::connectionRefused, osc::net::platform::messageTooLarge,
                           osc::net::platform::notConnected}) {
        const std::string text = errorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
    }
    // The resolver's "no name" reads as the same fixed reason on every system.
    osc::net::NetError lookup;
    lookup.Fault = osc::net::AddressFault::lookup;
    lookup.Subject = "name.test";
    lookup.ResolverError = EAI_NONAME;
    EXPECT_EQ(osc::net::describe(lookup), "dial udp: lookup name.test: no such host");
#if defined(_WIN32)
    EXPECT_EQ(errorText(100001), "Winsock error 100001");
#else
    EXPECT_EQ(errorText(100001), "Unknown error 100001");
#endif
}

}  // namespace
