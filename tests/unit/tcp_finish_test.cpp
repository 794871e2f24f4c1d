// The end of a TCP send, seen on the command's connection directly: a
// receiver that reads the whole message and then resets the connection
// before the sender ends its stream. The reset is the failure that is
// reported, not the shutdown's "not connected" that it leaves behind, so that
// "Write err" and the panic line name what happened to the message.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "cmd/vantrel/connection.h"
#include "support/receivers.h"

namespace {

TEST(TcpFinish, AResetAfterTheReceiverReadTheMessageIsTheWritesError) {
    int port = 0;
    const int listener = testing_support::loopbackListener(port);
    ASSERT_GE(listener, 0);
    auto dialed = vantrel::dial(vantrel::Transport::tcp, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(std::holds_alternative<vantrel::Connection>(dialed))
        << std::get<vantrel::NetError>(dialed).text;
    auto& connection = std::get<vantrel::Connection>(dialed);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);

    const std::uint8_t message[] = {0, 0, 0, 8, '/', 'a', 0, 0, ',', 0, 0, 0};
    ASSERT_TRUE(connection.write(message).ok());
    std::uint8_t received[sizeof message];
    ASSERT_EQ(::recv(accepted, received, sizeof received, MSG_WAITALL),
              static_cast<ssize_t>(sizeof received));
    const linger resetOnClose{1, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    ::close(accepted);
    // The reset is in before the sender ends its stream.
    pollfd hungUp{connection.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&hungUp, 1, 5000), 1);

    const auto finished = connection.finish();
    ASSERT_FALSE(finished.ok());
    const std::string expected = "write tcp " + vantrel::endpointText(connection.local()) +
                                 "->127.0.0.1:" + std::to_string(port) + ": Connection reset by peer";
    EXPECT_EQ(osc::net::describe(finished.error()), expected);
    ::close(listener);
}

}  // namespace
