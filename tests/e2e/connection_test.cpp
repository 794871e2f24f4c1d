// How the binary reads the receiver's address, reaches it over UDP and TCP,
// and reports dial failures, against receivers on loopback. (Write failures
// are provoked with the other misbehaving peers, in faults_test.cpp.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/receivers.h"

namespace {

using testing_support::Bytes;
using testing_support::hex;
using testing_support::Loopback;
using testing_support::runVantrel;

// The packet of the address /a without arguments.
const Bytes emptyMessage = {0x2f, 0x61, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00};

testing_support::RunResult sendTo(const std::string& host, int port, const std::string& protocol = "udp",
                                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--host",     host,     "--port",    std::to_string(port),
                                     "--protocol", protocol, "--address", "/a"};
    args.insert(args.end(), more.begin(), more.end());
    return runVantrel(args);
}

// A dial failure: the text after "Dial err " on standard output, without a
// line end, and again as the fatal failure.
void expectDialFailure(const testing_support::RunResult& run, const std::string& text) {
    EXPECT_EQ(run.out, "Dial err " + text);
    EXPECT_EQ(run.err.rfind("panic: " + text + "\n", 0), 0u) << run.err;
    EXPECT_EQ(run.exitStatus, 2);
}

struct AddressFault {
    std::string host;
    int port;
    std::string text;
};

void PrintTo(const AddressFault& value, std::ostream* out) {
    *out << value.host << " " << value.port;
}

class BadAddress : public testing::TestWithParam<AddressFault> {};

TEST_P(BadAddress, FailsTheDialUnderBothProtocols) {
    const auto& fault = GetParam();
    for (const std::string protocol : {"udp", "tcp"}) {
        expectDialFailure(sendTo(fault.host, fault.port, protocol), "dial " + protocol + ": " + fault.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadAddress,
    testing::Values(AddressFault{"::1", 9000, "address ::1:9000: too many colons in address"},
                    AddressFault{"127.0.0.1", -1, "address -1: invalid port"},
                    AddressFault{"127.0.0.1", 65536, "address 65536: invalid port"},
                    AddressFault{"[::1", 9000, "address [::1:9000: missing ']' in address"},
                    AddressFault{"[::1]x", 9000, "address [::1]x:9000: missing port in address"},
                    AddressFault{"a[b", 9000, "address a[b:9000: unexpected '[' in address"},
                    AddressFault{"a]b", 9000, "address a]b:9000: unexpected ']' in address"},
                    AddressFault{"[a]:1", 9000, "address [a]:1:9000: too many colons in address"}));

struct Route {
    std::string host;
    Loopback receiver;
};

void PrintTo(const Route& value, std::ostream* out) {
    *out << '"' << value.host << '"';
}

class Reaches : public testing::TestWithParam<Route> {};

TEST_P(Reaches, TheReceiverOverUdp) {
    testing_support::UdpReceiver receiver(GetParam().receiver);
    const auto run = sendTo(GetParam().host, receiver.port());
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(hex(*datagram), hex(emptyMessage));
}

TEST_P(Reaches, TheReceiverOverTcp) {
    testing_support::TcpReceiver receiver(GetParam().receiver);
    const auto run = sendTo(GetParam().host, receiver.port(), "tcp");
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto stream = receiver.received();
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(hex(*stream), "00 00 00 08 " + hex(emptyMessage));
}

// The empty host and the unspecified addresses stand for this machine.
INSTANTIATE_TEST_SUITE_P(Hosts, Reaches,
                         testing::Values(Route{"127.0.0.1", Loopback::v4}, Route{"[::1]", Loopback::v6},
                                         Route{"", Loopback::v4}, Route{"0.0.0.0", Loopback::v4},
                                         Route{"[::]", Loopback::v4},
                                         Route{"[::ffff:127.0.0.1]", Loopback::v4}));

// A port on 127.0.0.1 that stays taken while nothing there takes what is
// sent to it, so that no other test's receiver can turn up on it: a TCP
// socket bound and never listening refuses connects; a UDP socket connected
// elsewhere receives no datagrams but those of its own peer.
class AbsentReceiver {
  public:
    explicit AbsentReceiver(int type) {
        fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot bind");
        }
        port_ = ntohs(address.sin_port);
        address.sin_port = htons(1);
        if (type == SOCK_DGRAM && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~AbsentReceiver() { ::close(fd_); }
    AbsentReceiver(const AbsentReceiver&) = delete;
    AbsentReceiver& operator=(const AbsentReceiver&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(Udp, AnAbsentReceiverGoesUnnoticed) {
    const AbsentReceiver absent(SOCK_DGRAM);
    const auto run = sendTo("127.0.0.1", absent.port());
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out + run.err, "");
}

TEST(Udp, ReachesABroadcastAddress) {
    testing_support::UdpReceiver receiver("127.255.255.255");
    const auto run = sendTo("127.255.255.255", receiver.port());
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(hex(*datagram), hex(emptyMessage));
}

TEST(Tcp, AReceiverThatRefusesIsADialFailure) {
    const AbsentReceiver absent(SOCK_STREAM);
    const int port = absent.port();
    expectDialFailure(sendTo("127.0.0.1", port, "tcp"),
                      "dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
