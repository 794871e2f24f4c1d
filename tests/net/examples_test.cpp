// The UDP responder example, built from examples/ as a user would build it:
// each message is answered to its sender from the port it was sent to.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "net_support.h"
#include "osc/reader.h"
#include "oscnet/address.h"
#include "oscnet/udp.h"

namespace {

using net_testing::packet;
using net_testing::take;

// The answer's address and its string argument: "/reply /test/1".
std::string answerOf(std::span<const std::uint8_t> bytes) {
    const auto read = osc::readPacket(bytes);
    if (!read || !std::holds_alternative<osc::MessageView>(*read)) {
        return "not a message";
    }
    const auto& message = std::get<osc::MessageView>(*read);
    std::string text(message.address());
    for (const auto& argument : message) {
        if (const auto* value = std::get_if<std::string_view>(&argument.Value)) {
            text.append(" ").append(*value);
        }
    }
    return text;
}

TEST(UdpResponder, AnswersEachMessageFromItsOwnPort) {
    FILE* responder = ::popen(UDP_RESPONDER_BINARY " 127.0.0.1:0 2", "r");
    ASSERT_NE(responder, nullptr);
    unsigned port = 0;
    ASSERT_EQ(std::fscanf(responder, "listening on %u", &port), 1);
    // A receiver of the test's own sends, so that it gets the answers; they
    // must come from the responder's port.
    auto client = take(osc::net::UdpReceiver::bind("127.0.0.1:0"));
    const auto responderAt =
        take(osc::net::resolve("127.0.0.1", static_cast<std::uint16_t>(port), osc::net::Network::udp));
    for (int index = 1; index <= 2; ++index) {
        ASSERT_TRUE(client.sendTo(responderAt.front(), packet(index)));
        pollfd waiting{client.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
        const auto batch = take(client.receive());
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(osc::net::endpointText(batch[0].Sender), "127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(answerOf(batch[0].Bytes), "/reply /test/" + std::to_string(index));
    }
    const int status = ::pclose(responder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
