// Reading "host:port", turning hosts into socket addresses, and the dial's
// walk through several addresses, called directly with addresses of the
// test's own choosing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cmd/vantrel/address.h"
#include "cmd/vantrel/connection.h"

namespace {

using vantrel::Endpoint;
using vantrel::ReceiverAddress;
using vantrel::Transport;

// Compares addresses and errors mainly as text, so that a failure shows what came back in readable
// form. Reading is driven by tables of accepted and refused inputs; resolving joins the endpoints
// into one string, which checks their count, order and port together. The dial tests use real
// loopback sockets on ports picked by the kernel, and these must stay open until the dial is over.
// The peer of the returned connection then tells which endpoint won. Their endpoints come from
// resolveHost as well, so a fault there can also fail the dial tests.
struct AddressCase {
    std::string text;
    std::string host;  // the host read, or the reason of the failure
    int port;          // -1 for a failure
};

// GoogleTest finds this by argument-dependent lookup and prints the parameter with it; without it
// a failing case would be shown as the raw bytes of the struct.
void PrintTo(const AddressCase& value, std::ostream* out) {
    *out << '"' << value.text << '"';
}

class ReadAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ReadAddress, ReadsHostAndPortOrNamesTheFault) {
    const auto& expected = GetParam();
    const auto read = vantrel::readAddress(expected.text, Transport::udp);
    if (expected.port < 0) {
        // The streamed std::get runs only when the assertion fails, and then the variant holds the
        // other alternative, so it does not throw. The same pattern guards the dial results below.
        ASSERT_TRUE(std::holds_alternative<vantrel::NetError>(read)) << std::get<ReceiverAddress>(read).host;
        // For "h:9x" the whole text must be "dial udp: address 9x: invalid port": the transport
        // gives the prefix and the table gives the rest.
        EXPECT_EQ(std::get<vantrel::NetError>(read).text, "dial udp: " + expected.host);
    } else {
        ASSERT_TRUE(std::holds_alternative<ReceiverAddress>(read)) << std::get<vantrel::NetError>(read).text;
        EXPECT_EQ(std::get<ReceiverAddress>(read).host, expected.host);
        EXPECT_EQ(std::get<ReceiverAddress>(read).port, expected.port);
    }
}

// Brackets are stripped even around a plain name, an empty host stays empty, and a zone such as
// %lo remains part of the host. Ports are read as decimal, so 00080 is 80, and both ends of the
// range, 0 and 65535, are accepted.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReadAddress,
    testing::Values(AddressCase{"127.0.0.1:9000", "127.0.0.1", 9000}, AddressCase{":9000", "", 9000},
                    AddressCase{"[::1]:9000", "::1", 9000}, AddressCase{"[fe80::1%lo]:1", "fe80::1%lo", 1},
                    AddressCase{"[]:7", "", 7}, AddressCase{"name.test:65535", "name.test", 65535},
                    AddressCase{"h:0", "h", 0}, AddressCase{"h:00080", "h", 80},
                    AddressCase{"[h]:1", "h", 1}));

// A fault in the structure quotes the whole input, while a bad port quotes the port text alone.
// 65536 is the first value past 16 bits, and the two ends of the 32-bit int range must be refused
// as well instead of being cut down to a port that looks valid.
INSTANTIATE_TEST_SUITE_P(
    Refused, ReadAddress,
    testing::Values(AddressCase{"::1:9000", "address ::1:9000: too many colons in address", -1},
                    AddressCase{"[::1]:9000:1", "address [::1]:9000:1: too many colons in address", -1},
                    AddressCase{"[::1", "address [::1: missing ']' in address", -1},
                    AddressCase{"[a]b:1", "address [a]b:1: missing port in address", -1},
                    AddressCase{"[a]", "address [a]: missing port in address", -1},
                    AddressCase{"no-port", "address no-port: missing port in address", -1},
                    AddressCase{"a[b:1", "address a[b:1: unexpected '[' in address", -1},
                    AddressCase{"[a[b]:1", "address [a[b]:1: unexpected '[' in address", -1},
                    AddressCase{"a]:1", "address a]:1: unexpected ']' in address", -1},
                    AddressCase{"[a]]:1", "address [a]]:1: missing port in address", -1},
                    AddressCase{"h:-1", "address -1: invalid port", -1},
                    AddressCase{"h:65536", "address 65536: invalid port", -1},
                    AddressCase{"h:2147483647", "address 2147483647: invalid port", -1},
                    AddressCase{"h:-2147483648", "address -2147483648: invalid port", -1},
                    AddressCase{"h:9x", "address 9x: invalid port", -1}));

// The host and number are joined as given: no brackets are added and no range is checked, so even
// the smallest int comes out unchanged.
TEST(NetAddress, PortInDecimal) {
    EXPECT_EQ(vantrel::netAddress("h", 9000), "h:9000");
    EXPECT_EQ(vantrel::netAddress("", -1), ":-1");
    EXPECT_EQ(vantrel::netAddress("[::1]", -2147483648), "[::1]:-2147483648");
}

// A space goes in only once something has been joined, so two endpoints read "a b" and a single
// one equals its own text. An expectation of one address therefore also fails if a second one
// comes back.
std::string texts(const std::vector<Endpoint>& endpoints) {
    std::string joined;
    for (const auto& endpoint : endpoints) {
        joined += (joined.empty() ? "" : " ") + vantrel::endpointText(endpoint);
    }
    return joined;
}

// An error becomes text too, so a lookup that fails shows its reason in the failed comparison
// instead of throwing from std::get.
std::string resolved(const std::string& host) {
    auto result = vantrel::resolveHost(host, 9000, Transport::udp);
    if (auto* error = std::get_if<vantrel::NetError>(&result)) {
        return "error: " + error->text;
    }
    return texts(std::get<std::vector<Endpoint>>(result));
}

TEST(ResolveHost, ThisMachineIsTheIpv4Loopback) {
    // Different spellings of the unspecified address, IPv6 and IPv4-mapped ones included, must all
    // give the IPv4 loopback and nothing beside it.
    for (const char* host : {"", "0.0.0.0", "::", "0:0::0", "::ffff:0.0.0.0"}) {
        EXPECT_EQ(resolved(host), "127.0.0.1:9000") << host;
    }
}

TEST(ResolveHost, LiteralsAreTakenAsTheyAre) {
    EXPECT_EQ(resolved("192.0.2.7"), "192.0.2.7:9000");
    EXPECT_EQ(resolved("::1"), "[::1]:9000");
    // The text comes from the binary address, hence lower case and the shortest run of zeros, not
    // the spelling that was passed in.
    EXPECT_EQ(resolved("2001:DB8:0:0::1"), "[2001:db8::1]:9000");
    // An IPv4-mapped literal turns into a plain IPv4 endpoint.
    EXPECT_EQ(resolved("::ffff:192.0.2.7"), "192.0.2.7:9000");
    EXPECT_EQ(resolved("fe80::1%lo"), "[fe80::1%lo]:9000");
    // A zone given by number must end up the same as one given by name. The index is asked for at
    // run time because it belongs to the machine.
    EXPECT_EQ(resolved("fe80::1%" + std::to_string(if_nametoindex("lo"))), "[fe80::1%lo]:9000");
}

TEST(ResolveHost, NamesGoToTheSystemResolver) {
    // Only names in the machine's hosts file are looked up here.
    EXPECT_EQ(resolved("localhost"), "127.0.0.1:9000");
}

// ---- Dialing prepared addresses ----

Endpoint endpointOf(const std::string& ip, int port) {
    // Callers pass literals and ports within 16 bits, since the cast would wrap anything larger. A
    // host that does not resolve makes std::get throw, which fails the test that asked.
    auto result = vantrel::resolveHost(ip, static_cast<std::uint16_t>(port), Transport::tcp);
    return std::get<std::vector<Endpoint>>(result).front();
}

// A TCP socket on a port of its own. With `refusing` it is bound and never
// listens: connects to it are refused, and the port stays taken meanwhile so
// that no other test's listener can turn up there.
constexpr int refusing = -1;

struct Listener {
    int fd = -1;
    int port = 0;
    Listener(const std::string& ip, int backlog) {
        // Port 0 lets the kernel choose a free port, so tests running side by side do not collide.
        const Endpoint any = endpointOf(ip, 0);
        fd = ::socket(any.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
        Endpoint bound = any;
        // The order matters: the port is known only after bind, and getsockname then overwrites
        // the same storage with it. Length goes in as the room available and comes back as the
        // size used.
        if (::bind(fd, bound.address(), bound.Length) != 0 ||
            (backlog != refusing && ::listen(fd, backlog) != 0) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound.Storage), &bound.Length) != 0) {
            throw std::runtime_error("cannot listen on " + ip);
        }
        // The port sits at the same offset in sockaddr_in and sockaddr_in6, so this cast serves
        // both families.
        port = ntohs(reinterpret_cast<sockaddr_in*>(&bound.Storage)->sin_port);
    }
    ~Listener() { ::close(fd); }
    Endpoint endpoint(const std::string& ip) const { return endpointOf(ip, port); }
};

// A listener whose queue is full: it lets SYNs go unanswered, so a connect to
// it stays under way for as long as the test lasts.
struct SilentListener : Listener {
    int filler = -1;
    // With a backlog of 0, Linux still queues one finished connection. The filler takes that place
    // and nothing ever accepts it.
    SilentListener() : Listener("::1", 0) {
        filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const Endpoint target = endpoint("::1");
        // This connect blocks until the handshake is done, so the queue is already full when the
        // constructor returns.
        if (::connect(filler, target.address(), target.Length) != 0) {
            throw std::runtime_error("cannot fill the queue");
        }
    }
    ~SilentListener() { ::close(filler); }
};

std::string peerOf(const vantrel::Connection& connection) {
    return vantrel::endpointText(connection.remote());
}

TEST(DialTcp, TriesTheLeadingFamilyInTurn) {
    const Listener closed("127.0.0.1", refusing);
    const Listener open("127.0.0.1", 4);
    // Both endpoints are IPv4, so no other family can step in: the second is reached only by going
    // on after the first refusal.
    const std::vector<Endpoint> endpoints = {closed.endpoint("127.0.0.1"), open.endpoint("127.0.0.1")};
    auto result = vantrel::dialEndpoints(Transport::tcp, endpoints);
    ASSERT_TRUE(std::holds_alternative<vantrel::Connection>(result))
        << std::get<vantrel::NetError>(result).text;
    EXPECT_EQ(peerOf(std::get<vantrel::Connection>(result)), vantrel::endpointText(endpoints[1]));
}

TEST(DialTcp, OtherFamilyStartsAtOnceWhenTheLeadingOnesHaveFailed) {
    const Listener closed("::1", refusing);
    const Listener open("127.0.0.1", 4);
    const std::vector<Endpoint> endpoints = {closed.endpoint("::1"), open.endpoint("127.0.0.1")};
    const auto start = std::chrono::steady_clock::now();
    // The 30 seconds are the delay before the other family would start. Finishing in under 10
    // shows that the refusal, not the timer, set off the IPv4 attempt.
    auto result = vantrel::dialEndpoints(Transport::tcp, endpoints, std::chrono::seconds(30));
    ASSERT_TRUE(std::holds_alternative<vantrel::Connection>(result))
        << std::get<vantrel::NetError>(result).text;
    EXPECT_EQ(peerOf(std::get<vantrel::Connection>(result)), vantrel::endpointText(endpoints[1]));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(DialTcp, OtherFamilyJoinsAfterTheDelayWhileTheFirstHangs) {
    const SilentListener silent;
    const Listener open("127.0.0.1", 4);
    const std::vector<Endpoint> endpoints = {silent.endpoint("::1"), open.endpoint("127.0.0.1")};
    const auto start = std::chrono::steady_clock::now();
    auto result = vantrel::dialEndpoints(Transport::tcp, endpoints);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<vantrel::Connection>(result))
        << std::get<vantrel::NetError>(result).text;
    const auto& connection = std::get<vantrel::Connection>(result);
    EXPECT_EQ(peerOf(connection), vantrel::endpointText(endpoints[1]));
    // Not before the 300 ms delay, and long before the hanging attempt (or a
    // delay ten times as long) could end.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    // The write that follows blocks rather than failing with EAGAIN.
    EXPECT_EQ(::fcntl(connection.fd(), F_GETFL) & O_NONBLOCK, 0);
    // Without close-on-exec the socket would stay open in any program started by exec.
    EXPECT_NE(::fcntl(connection.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(DialTcp, WhenAllFailTheFirstAddressTriedIsReported) {
    const Listener first("::1", refusing);
    const Listener second("127.0.0.1", refusing);
    const Listener third("::1", refusing);
    // The first and third endpoints share an IP and differ only in port, so the text compared
    // below tells exactly which of them was reported.
    const std::vector<Endpoint> endpoints = {first.endpoint("::1"), second.endpoint("127.0.0.1"),
                                             third.endpoint("::1")};
    auto result = vantrel::dialEndpoints(Transport::tcp, endpoints);
    ASSERT_TRUE(std::holds_alternative<vantrel::NetError>(result));
    EXPECT_EQ(std::get<vantrel::NetError>(result).text,
              "dial tcp " + vantrel::endpointText(endpoints[0]) + ": Connection refused");
}

// A link-local address that the system refuses as a destination: without an
// interface it is an invalid argument; with an interface that does not exist,
// there is no route.
Endpoint linkLocal(std::uint32_t interface) {
    // Connecting a UDP socket sends nothing, so port 9 needs no listener.
    Endpoint endpoint = endpointOf("fe80::1", 9);
    reinterpret_cast<sockaddr_in6*>(&endpoint.Storage)->sin6_scope_id = interface;
    return endpoint;
}

TEST(DialUdp, TakesTheFirstAddressTheSystemAccepts) {
    const std::vector<Endpoint> endpoints = {linkLocal(0), endpointOf("127.0.0.1", 9)};
    auto result = vantrel::dialEndpoints(Transport::udp, endpoints);
    ASSERT_TRUE(std::holds_alternative<vantrel::Connection>(result))
        << std::get<vantrel::NetError>(result).text;
    const auto& connection = std::get<vantrel::Connection>(result);
    EXPECT_EQ(peerOf(connection), "127.0.0.1:9");
    // The kernel picks the local port, so only the start is compared; rfind from position 0 can
    // match nowhere but there.
    EXPECT_EQ(vantrel::endpointText(connection.local()).rfind("127.0.0.1:", 0), 0u);
}

TEST(DialUdp, WhenAllFailTheFirstAddressTriedIsReported) {
    const Endpoint noInterface = linkLocal(0);
    const Endpoint noRoute = linkLocal(999999);
    // The same two endpoints in both orders: as each has a reason of its own, reporting the last
    // failure, or a fixed one of the two, would fail one of the cases.
    const struct {
        std::vector<Endpoint> endpoints;
        std::string reason;
    } cases[] = {
        {{noInterface, noRoute}, "Invalid argument"},
        {{noRoute, noInterface}, "Network is unreachable"},
    };
    for (const auto& c : cases) {
        auto result = vantrel::dialEndpoints(Transport::udp, c.endpoints);
        ASSERT_TRUE(std::holds_alternative<vantrel::NetError>(result)) << c.reason;
        EXPECT_EQ(std::get<vantrel::NetError>(result).text,
                  "dial udp " + vantrel::endpointText(c.endpoints[0]) + ": " + c.reason);
    }
}

}  // namespace
