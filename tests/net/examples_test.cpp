// The responder example, built from examples/ as a user would build it: each
// message is answered the way it came, a datagram from the port it was sent
// to, a TCP message on its connection, framed as it was. The built vantrel
// sends to it over UDP, TCP and SLIP, and a Python client of the standard
// library alone checks the answers' bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net_support.h"
#include "osc/reader.h"
#include "oscnet/address.h"
#include "oscnet/udp.h"
#include "support/process.h"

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

// The responder, started for `count` messages, with its port.
struct Responder {
    FILE* Output = nullptr;
    unsigned Port = 0;

    explicit Responder(int count) {
        const std::string command = RESPONDER_BINARY " 127.0.0.1:0 " + std::to_string(count);
        Output = ::popen(command.c_str(), "r");
        if (Output == nullptr || std::fscanf(Output, "listening on %u", &Port) != 1) {
            ADD_FAILURE() << "the responder did not start";
            return;
        }
        // The rest of the line, without waiting for the next one.
        for (int next = 0; next != '\n' && next != EOF; next = std::fgetc(Output)) {
        }
    }
    // Its lines after the first, once it has ended, and its exit status.
    std::vector<std::string> finish(int& status) {
        std::vector<std::string> lines;
        char line[512];
        while (std::fgets(line, sizeof line, Output) != nullptr) {
            lines.emplace_back(line);
        }
        status = ::pclose(Output);
        Output = nullptr;
        return lines;
    }
    ~Responder() {
        if (Output != nullptr) {
            ::pclose(Output);
        }
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
};

// "udp 127.0.0.1:40000 /via/udp\n" without its peer: "udp /via/udp".
std::string withoutPeer(const std::string& line) {
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    return line.substr(0, first) + line.substr(second, line.size() - second - 1);
}

TEST(Responder, AnswersEachDatagramFromItsOwnPort) {
    Responder responder(2);
    // A receiver of the test's own sends, so that it gets the answers; they
    // must come from the responder's port.
    auto client = take(osc::net::UdpReceiver::bind("127.0.0.1:0"));
    const auto responderAt = take(
        osc::net::resolve("127.0.0.1", static_cast<std::uint16_t>(responder.Port), osc::net::Network::udp));
    for (int index = 1; index <= 2; ++index) {
        ASSERT_TRUE(client.sendTo(responderAt.front(), packet(index)));
        pollfd waiting{client.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
        const auto batch = take(client.receive());
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(osc::net::endpointText(batch[0].Sender), "127.0.0.1:" + std::to_string(responder.Port));
        EXPECT_EQ(answerOf(batch[0].Bytes), "/reply /test/" + std::to_string(index));
    }
    int status = 0;
    responder.finish(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Responder, AnswersVantrelAndAPythonClientOverUdpTcpAndSlip) {
    Responder responder(6);
    const std::string port = std::to_string(responder.Port);
    // vantrel sends and closes at once: the responder's answers to it find
    // a closed port or connection, which must not end the responder.
    for (const auto& [address, transport] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"/via/udp", {}},
             {"/via/tcp", {"--protocol", "tcp"}},
             {"/via/slip", {"--protocol", "tcp", "--slip"}}}) {
        std::vector<std::string> args{"--host", "127.0.0.1", "--port", port, "--address", address};
        args.insert(args.end(), transport.begin(), transport.end());
        const auto sent = testing_support::runVantrel(args);
        EXPECT_EQ(sent.exitStatus, 0) << address << ": " << sent.err;
    }
    const auto asked = testing_support::runProgram(
        {"python3", VANTREL_SOURCE_DIR "/tests/net/responder_client.py", port}, {.mergeStreams = true});
    EXPECT_EQ(asked.exitStatus, 0);
    EXPECT_EQ(asked.combined, "udp ok\ntcp ok\nslip ok\n");

    int status = 0;
    std::vector<std::string> heard;
    for (const auto& line : responder.finish(status)) {
        heard.push_back(withoutPeer(line));
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"udp /via/udp", "tcp /via/tcp", "tcp /via/slip", "udp /py/udp",
                                               "tcp /py/tcp", "tcp /py/slip\xc0\xdb"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
