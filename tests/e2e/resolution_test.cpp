// Host names through the system resolver, and multicast, offline: every case
// runs in a child process with a network of its own (the loopback interface
// only) and its own hosts file, resolver configuration and DNS responder,
// bound over the machine's files inside a private mount namespace. The
// machine's own files, network and DNS server are never touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_exit.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using testing_support::hex;
using testing_support::Loopback;

// Exit status with which the child says that it may not create or set up its namespaces. It
// differs from the 1 of a failed scenario, so that inIsolation can tell the two apart and the
// tests skip instead of failing.
constexpr int notPermitted = 77;

// Files to see in place of the machine's: target path and content.
using Files = std::map<std::string, std::string>;

// Replaces the content of `path` with one write call. A short write counts as a failure too, since
// half a configuration file would change what a scenario tests.
void writeFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        throw std::runtime_error("cannot write " + path);
    }
    ::close(fd);
}

void bringLoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        throw std::runtime_error("cannot read the flags of lo");
    }
    // The ioctl below sets the whole flag word, so IFF_UP is added to the flags just read.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
        throw std::runtime_error("cannot bring lo up");
    }
    ::close(fd);
}

// In the child: new namespaces, the files bound over the machine's, lo up.
// Any failure here ends the child at once.
void isolate(const std::string& folder, const Files& files) {
    // These calls need privileges that a build machine or container may withhold. That ends the
    // child with notPermitted, whereas the later steps throw, which inIsolation reports as a
    // failed scenario.
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        testing_support::endChild(notPermitted);
    }
    // Where the machine's mounts are shared, a bind mount made here would spread back to the
    // machine even from a new mount namespace. Making the whole tree private has to come before
    // the first bind.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        testing_support::endChild(notPermitted);
    }
    // The sources are named file0, file1 and so on in the map's order. The parent removes them by
    // counting to files.size(), so both places must use the same naming.
    int index = 0;
    for (const auto& [target, content] : files) {
        const std::string source = folder + "/file" + std::to_string(index++);
        writeFile(source, content);
        // A bind mount needs an existing target, so a file that the machine lacks cannot be put in
        // place this way.
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            throw std::runtime_error("cannot bind over " + target);
        }
    }
    bringLoopbackUp();
}

// Outcome of one isolated run. When `permitted` is false the scenario never started and `report`
// is empty, so the tests look at `permitted` first.
struct Isolated {
    bool permitted = true;
    std::string report;
};

// Runs `scenario` isolated in a child process and returns what it reported.
Isolated inIsolation(const Files& files, const std::function<std::string()>& scenario) {
    // mkdtemp writes the chosen name into its argument, which therefore has to be a writable
    // array.
    char folderTemplate[] = "/tmp/vantrel-resolution-XXXXXX";
    const std::string folder = ::mkdtemp(folderTemplate);
    int report[2];
    // Close-on-exec keeps the write end out of the programs that a scenario starts. One that
    // outlived the child would otherwise hold the pipe open and keep the parent reading.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The namespaces are entered after the fork, so the test process itself stays in the machine's
    // network and mounts.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string text;
        int status = 0;
        // An exception must not leave this block, or the child would unwind into its copy of the
        // test runner. Its text travels as the report instead and shows up in the test's
        // comparison.
        try {
            isolate(folder, files);
            text = scenario();
        } catch (const std::exception& error) {
            text = std::string("scenario failed: ") + error.what();
            status = 1;
        }
        (void)!::write(report[1], text.data(), text.size());
        testing_support::endChild(status);
    }
    ::close(report[1]);
    Isolated result;
    char buffer[4096];
    // Reads to the end of the pipe before waiting for the child. The other way round, a report
    // larger than the pipe holds would block the child in write and the parent in waitpid. The end
    // comes only because the parent has closed its own write end.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        result.report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that stopped early may not have written all of the files. The unlink results are
    // ignored for that reason, and rmdir then finds the folder empty.
    for (int index = 0; index < static_cast<int>(files.size()); ++index) {
        ::unlink((folder + "/file" + std::to_string(index)).c_str());
    }
    ::rmdir(folder.c_str());
    // A child killed by a signal still counts as permitted, so a crash fails the comparison of the
    // report and is not skipped.
    result.permitted = !(WIFEXITED(status) && WEXITSTATUS(status) == notPermitted);
    return result;
}

// Answers every DNS query on 127.0.0.1:53 with no records: names starting
// with "empty" exist without addresses, those starting with "broken" draw a
// server failure, and all others do not exist.
class DnsResponder {
  public:
    // The socket is bound before the constructor returns, so a query sent right afterwards waits
    // in its buffer even if the thread is not running yet. The thread starts last because serve()
    // uses both the socket and the pipe.
    DnsResponder() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::pipe2(stop_, O_CLOEXEC)) {
            throw std::runtime_error("cannot serve DNS");
        }
        thread_ = std::thread([this] { serve(); });
    }
    // serve() polls without a timeout, and the byte in the pipe is what wakes it. The descriptors
    // are closed after the join, when the thread no longer uses them.
    ~DnsResponder() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    int queries() const { return queries_.load(); }

  private:
    void serve() {
        for (;;) {
            pollfd ready[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // The stop pipe is looked at before the socket, so a query still waiting at shutdown
            // gets no answer.
            if (::poll(ready, 2, -1) < 0 || ready[1].revents != 0) {
                return;
            }
            unsigned char query[512];
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got =
                ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // The shortest question takes 17 bytes: 12 of header, 1 for an empty name and 4 for
            // type and class. The -1 of a failed receive is dropped here as well.
            if (got < 17) {
                continue;
            }
            ++queries_;
            std::string name;
            std::size_t at = 12;
            // A name is a row of labels, each a length byte and that many characters, ended by a
            // zero byte. For missing.test, `at` goes from 12 over 20 to 25, where the zero stands.
            while (at < static_cast<std::size_t>(got) && query[at] != 0) {
                name.append(name.empty() ? "" : ".")
                    .append(reinterpret_cast<char*>(query + at + 1), query[at]);
                at += query[at] + 1u;
            }
            // Takes in the zero byte and the 4 bytes of type and class: 25 + 5 = 30 for
            // missing.test. Whatever the query carries after its question is left out of the
            // reply.
            const std::size_t questionEnd = std::min(at + 5, static_cast<std::size_t>(got));
            // DNS response codes: 0 is no error, 2 a server failure and 3 a name that does not
            // exist.
            const int code = name.rfind("empty", 0) == 0 ? 0 : name.rfind("broken", 0) == 0 ? 2 : 3;
            // Starting from a copy of the query keeps its ID and its question, by which the
            // resolver matches the reply to what it asked.
            std::vector<unsigned char> reply(query, query + questionEnd);
            reply[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x79));  // response, opcode, RD
            reply[3] = static_cast<unsigned char>(0x80 | code);               // RA, rcode
            // Clears the answer, authority and additional counts. The question count in bytes 4
            // and 5 stays, because the question is sent back.
            std::fill(reply.begin() + 6, reply.begin() + 12, 0);              // no records
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

// Points the resolver at DnsResponder. One attempt of two seconds keeps a lookup short when
// nothing answers.
const std::string resolverConfiguration = "nameserver 127.0.0.1\noptions attempts:1 timeout:2\n";
// The hosts file comes first, so the names listed there are found without DNS and the others go on
// to the responder.
const std::string nameServices = "hosts: files dns\n";

Files filesWith(const std::string& hosts) {
    return {{"/etc/hosts", hosts},
            {"/etc/resolv.conf", resolverConfiguration},
            {"/etc/nsswitch.conf", nameServices}};
}

// The families that the resolver lists for `name`, in its order: "6 4".
std::string familyOrder(const std::string& name) {
    // The family stays unspecified, so both kinds of address are listed. Fixing the socket type
    // gives one entry per address instead of one for each type.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        return "unresolved";
    }
    std::string order;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        order += (order.empty() ? "" : " ") + std::string(entry->ai_family == AF_INET6 ? "6" : "4");
    }
    ::freeaddrinfo(found);
    return order;
}

// Leaves out standard error. The test that checks it adds the first line itself.
std::string runReport(const testing_support::RunResult& run) {
    return "status " + std::to_string(run.exitStatus) + "\nout " + run.out + "\n";
}

// A TCP send to `name`, which has both a ::1 and a 127.0.0.1 address, where
// only `listening` has a receiver.
std::string tcpSendToDualName(const std::string& name, Loopback listening) {
    // The receiver exists before the run because its port goes into the arguments. The other
    // family has no listener on that port in the isolated network, so a connect there is refused.
    testing_support::TcpReceiver receiver(listening);
    const auto run = testing_support::runVantrel(
        {"--host", name, "--port", std::to_string(receiver.port()), "--protocol", "tcp", "--address", "/a"});
    const auto stream = receiver.received(std::chrono::milliseconds(3000));
    return "order " + familyOrder(name) + "\n" + runReport(run) + "received " +
           (stream ? hex(*stream) : "nothing");
}

// The size prefix 8, then the packet: "/a" and "," each padded with zeros to 4 bytes.
const std::string framedEmptyMessage = "00 00 00 08 2f 61 00 00 2c 00 00 00";

// "order 6 4" in the report shows that ::1 really came first, so the delivery over IPv4 proves the
// fallback and not a lucky order.
TEST(Resolution, FallsBackToIpv4WhenTheLeadingIpv6AddressRefuses) {
    const auto result = inIsolation(filesWith("::1 dual.test\n127.0.0.1 dual.test\n"),
                                    [] { return tcpSendToDualName("dual.test", Loopback::v4); });
    if (!result.permitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    EXPECT_EQ(result.report, "order 6 4\nstatus 0\nout \nreceived " + framedEmptyMessage);
}

TEST(Resolution, FallsBackToIpv6WhenTheLeadingIpv4AddressRefuses) {
    struct stat existing {};
    if (::stat("/etc/gai.conf", &existing) != 0)
        GTEST_SKIP() << "no /etc/gai.conf to put IPv4 first with";
    Files files = filesWith("::1 dual.test\n127.0.0.1 dual.test\n");
    // The resolver ranks IPv4 addresses under ::ffff:0:0/96. Its 100 beats the 50 of ::1, which
    // turns the order into "4 6".
    files["/etc/gai.conf"] =
        "precedence ::1/128 50\nprecedence ::/0 40\nprecedence 2002::/16 30\nprecedence ::/96 20\n"
        "precedence ::ffff:0:0/96 100\n";
    const auto result = inIsolation(files, [] { return tcpSendToDualName("dual.test", Loopback::v6); });
    if (!result.permitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    EXPECT_EQ(result.report, "order 4 6\nstatus 0\nout \nreceived " + framedEmptyMessage);
}

// The hosts file names IPv4 first, yet the resolver sorts ::1 to the front, and the receiver
// listens there. The expected bytes have no size prefix, since a datagram is the packet itself.
TEST(Resolution, UdpTakesTheResolversFirstAddress) {
    const auto result = inIsolation(filesWith("127.0.0.1 dual.test\n::1 dual.test\n"), [] {
        testing_support::UdpReceiver receiver(Loopback::v6);
        const auto run = testing_support::runVantrel(
            {"--host", "dual.test", "--port", std::to_string(receiver.port()), "--address", "/a"});
        const auto datagram = receiver.receive();
        return "order " + familyOrder("dual.test") + "\n" + runReport(run) + "received " +
               (datagram ? hex(*datagram) : "nothing");
    });
    if (!result.permitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    EXPECT_EQ(result.report, "order 6 4\nstatus 0\nout \nreceived 2f 61 00 00 2c 00 00 00");
}

// None of the three names is in the hosts file, so each lookup has to go to DNS. "asked yes" keeps
// the test from passing when the names failed without the responder being asked.
TEST(Resolution, NamesThatDoNotResolveAreDialFailures) {
    const auto result = inIsolation(filesWith("127.0.0.1 localhost\n"), [] {
        DnsResponder responder;
        std::string report;
        for (const std::string host : {"missing.test", "empty.test", "broken.test"}) {
            for (const std::string protocol : {"udp", "tcp"}) {
                const auto run = testing_support::runVantrel(
                    {"--host", host, "--port", "9000", "--protocol", protocol, "--address", "/a"});
                report += runReport(run);
                report += "err " + run.err.substr(0, run.err.find('\n')) + "\n";
            }
        }
        return report + "asked " + (responder.queries() > 0 ? "yes" : "no");
    });
    if (!result.permitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    std::string expected;
    for (const std::string line : {"lookup missing.test: no such host", "lookup empty.test: no such host",
                                   "lookup broken.test: Temporary failure in name resolution"}) {
        for (const std::string protocol : {"udp", "tcp"}) {
            // For the first case the expected text is "status 2", then "out Dial err dial udp:
            // lookup missing.test: no such host", then the same message after "err panic: ".
            const std::string text = "dial " + protocol + ": " + line;
            expected += "status 2\nout Dial err " + text + "\nerr panic: " + text + "\n";
        }
    }
    EXPECT_EQ(result.report, expected + "asked yes");
}

// With a single ephemeral port, a connect to that port on loopback is given
// it as its own port too and meets itself: nobody listens, so it is refused.
TEST(IsolatedNetwork, ATcpConnectToItselfIsRefused) {
    const auto result = inIsolation(filesWith("127.0.0.1 localhost\n"), [] {
        // Lowest and highest port are the same, which leaves 40001 as the sole choice. The setting
        // belongs to the child's network namespace and leaves the machine's range alone.
        writeFile("/proc/sys/net/ipv4/ip_local_port_range", "40001 40001\n");
        const auto run = testing_support::runVantrel(
            {"--host", "127.0.0.1", "--port", "40001", "--protocol", "tcp", "--address", "/a"});
        return runReport(run);
    });
    if (!result.permitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    EXPECT_EQ(result.report, "status 2\nout Dial err dial tcp 127.0.0.1:40001: Connection refused\n");
}

// A group joined on the loopback interface, with multicast routed there.
TEST(IsolatedNetwork, MulticastNeedsNothingSpecial) {
    const auto result = inIsolation(filesWith("127.0.0.1 localhost\n"), [] {
        const auto route = testing_support::runProgram({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"});
        const auto flag = testing_support::runProgram({"ip", "link", "set", "lo", "multicast", "on"});
        if (route.exitStatus != 0 || flag.exitStatus != 0) {
            throw std::runtime_error("cannot route multicast to lo: " + route.err + flag.err);
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        ip_mreq group{};
        ::inet_pton(AF_INET, "239.1.2.3", &group.imr_multiaddr);
        group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
            throw std::runtime_error(std::string("cannot join the group: ") + std::strerror(errno));
        }
        const auto run = testing_support::runVantrel(
            {"--host", "239.1.2.3", "--port", std::to_string(ntohs(address.sin_port)), "--address", "/a"});
        pollfd ready{fd, POLLIN, 0};
        unsigned char datagram[64];
        // Waits at most two seconds. The -1 marks that nothing came, which keeps it apart from an
        // empty datagram of length 0.
        const ssize_t got = ::poll(&ready, 1, 2000) == 1 ? ::recv(fd, datagram, sizeof datagram, 0) : -1;
        ::close(fd);
        return runReport(run) + "received " +
               (got < 0 ? "nothing" : hex(testing_support::Bytes(datagram, datagram + got)));
    });
    if (!result.permitted)
        GTEST_SKIP() << "network namespaces are not permitted here";
    EXPECT_EQ(result.report, "status 0\nout \nreceived 2f 61 00 00 2c 00 00 00");
}

}  // namespace
