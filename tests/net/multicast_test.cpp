// Multicast, each case in a network namespace of its own: IPv4 on lo, and
// IPv6 over a veth pair (IPv6 multicast does not work on lo), the sender's
// own copy turned off so that what arrives came over the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "net_support.h"
#include "osc/reader.h"
#include "oscnet/udp.h"
#include "support/child_exit.h"

namespace {

using net_testing::packet;
using net_testing::take;
using osc::net::ReceiverOptions;
using osc::net::UdpReceiver;
using osc::net::UdpSender;

constexpr int notPermitted = 77;

// A namespace's links and addresses could not be set up here (no `ip`, or
// not permitted): the case is skipped, not failed.
struct SetupRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Isolated {
    bool permitted = true;
    std::string report;
};

// Runs `scenario` in a child process with a network namespace of its own
// and gives back what it reported.
Isolated inNamespace(const std::function<std::string()>& scenario) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
            testing_support::endChild(notPermitted);
        }
        std::string text;
        try {
            text = scenario();
        } catch (const SetupRefused&) {
            testing_support::endChild(notPermitted);
        } catch (const std::exception& error) {
            text = std::string("scenario failed: ") + error.what();
        }
        (void)!::write(report[1], text.data(), text.size());
        testing_support::endChild(0);
    }
    ::close(report[1]);
    Isolated result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        result.report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.permitted = !(WIFEXITED(status) && WEXITSTATUS(status) == notPermitted);
    return result;
}

void setUp(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw SetupRefused(command);
    }
}

template <class T>
void check(const osc::Result<T, osc::net::NetError>& result) {
    if (!result) {
        throw std::runtime_error(osc::net::describe(result.error()));
    }
}

// The address of the first message that arrives, or why none did.
std::string arrival(UdpReceiver& receiver) {
    pollfd waiting{receiver.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 3000) != 1) {
        return "nothing arrived";
    }
    const auto batch = take(receiver.receive());
    const auto read = osc::readPacket(batch.front().Bytes);
    return read ? std::string(std::get<osc::MessageView>(*read).address()) : "not a packet";
}

// Sends /test/<n> for n = 1, 2, 3 with a leave between the second and the
// third: the receiver must see /test/1 and /test/2, then nothing.
std::string joinSendLeave(UdpReceiver& receiver, UdpSender& sender, const std::string& group,
                          unsigned interface) {
    check(receiver.join(group, interface));
    check(sender.send(packet(1)));
    std::string seen = arrival(receiver);
    check(sender.send(packet(2)));
    seen += " " + arrival(receiver);
    check(receiver.leave(group, interface));
    check(sender.send(packet(3)));
    pollfd waiting{receiver.fd(), POLLIN, 0};
    return seen + (::poll(&waiting, 1, 300) == 0 ? " then nothing" : " then more");
}

// The interface an IPv4 sender is given by index: the portable backend has
// no POSIX call that takes one (oscnet/udp.h), and there the route to the
// group, which the namespace sends by lo, chooses.
unsigned ipv4SenderInterface(const char* name) {
#ifdef VANTREL_NET_PORTABLE
    static_cast<void>(name);
    return 0;
#else
    return ::if_nametoindex(name);
#endif
}

TEST(Multicast, Ipv4OnLoopbackJoinedAndLeftByADualStackReceiver) {
    const auto outcome = inNamespace([] {
        setUp("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo");
        ReceiverOptions options;
        options.ReuseAddress = true;
        auto receiver = take(UdpReceiver::bind(":0", options));
        auto sender = take(UdpSender::dial("239.1.2.3:" + std::to_string(receiver.port())));
        check(sender.setMulticastTtl(1));
        check(sender.setMulticastLoopback(true));
        check(sender.setMulticastInterface(ipv4SenderInterface("lo")));
        return joinSendLeave(receiver, sender, "239.1.2.3", ::if_nametoindex("lo"));
    });
    if (!outcome.permitted) {
        GTEST_SKIP() << "network namespaces are not permitted here";
    }
    EXPECT_EQ(outcome.report, "/test/1 /test/2 then nothing");
}

TEST(Multicast, Ipv6OverAVethPair) {
    const auto outcome = inNamespace([] {
        // Addresses usable at once, without duplicate detection.
        setUp("sysctl -qw net.ipv6.conf.all.accept_dad=0 && sysctl -qw net.ipv6.conf.default.accept_dad=0");
        setUp("ip link add va type veth peer name vb && ip link set va up && ip link set vb up");
        // The multicast route of va comes once the kernel has seen the pair's
        // carrier, a moment after the links are up; a dial before it finds the
        // network unreachable.
        setUp(
            "for i in $(seq 250); do ip -6 route show table local dev va | grep -q '^multicast ff00::/8' && "
            "break; sleep 0.02; done; true");
        ReceiverOptions options;
        options.Family = osc::net::Family::ipv6;
        auto receiver = take(UdpReceiver::bind(":0", options));
        auto sender = take(UdpSender::dial("[ff12::1234%va]:" + std::to_string(receiver.port())));
        check(sender.setMulticastLoopback(false));
        check(sender.setMulticastTtl(1));
        return joinSendLeave(receiver, sender, "ff12::1234", ::if_nametoindex("vb"));
    });
    if (!outcome.permitted) {
        GTEST_SKIP() << "network namespaces are not permitted here";
    }
    EXPECT_EQ(outcome.report, "/test/1 /test/2 then nothing");
}

// The example, as a user runs it: it joins on lo and prints what arrives.
TEST(Multicast, TheListenerExamplePrintsWhatTheGroupGets) {
    const auto outcome = inNamespace([] {
        setUp("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo");
        // A free port, in a namespace where nothing else takes one.
        const auto port = std::to_string(take(UdpReceiver::bind(":0")).port());
        FILE* listener =
            ::popen((std::string(MULTICAST_LISTENER_BINARY) + " 239.1.2.4 " + port + " lo 1").c_str(), "r");
        char line[256] = {};
        if (listener == nullptr || std::fgets(line, sizeof line, listener) == nullptr) {
            return std::string("the listener did not start");
        }
        std::string seen = line;
        auto sender = take(UdpSender::dial("239.1.2.4:" + port));
        check(sender.setMulticastInterface(ipv4SenderInterface("lo")));
        check(sender.send(packet(1)));
        seen += std::fgets(line, sizeof line, listener) != nullptr ? line : "nothing\n";
        const int status = ::pclose(listener);
        return seen + "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    });
    if (!outcome.permitted) {
        GTEST_SKIP() << "network namespaces are not permitted here";
    }
    const std::string expected = "joined 239.1.2.4 on port ";
    ASSERT_EQ(outcome.report.rfind(expected, 0), 0u) << outcome.report;
    EXPECT_NE(outcome.report.find("\n/test/1 i from "), std::string::npos) << outcome.report;
    EXPECT_TRUE(outcome.report.ends_with("\nstatus 0")) << outcome.report;
}

}  // namespace
