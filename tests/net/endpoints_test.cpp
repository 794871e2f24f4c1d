// OSC URLs, the resolver's two purposes, the error texts that the command's
// tests do not reach, and describe() on many threads at once.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "oscnet/address.h"
#include "oscnet/error.h"

namespace {

using osc::net::Network;

// A row does not say which outcome it expects: a URL that reads starts with its network's name
// ("udp localhost 9000 /"), one that fails with "dial", so neither can pass for the other.
struct UrlCase {
    std::string url;
    std::string read;  // "udp host port path", or the error's text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UrlCase; a failing case then shows its URL.
void PrintTo(const UrlCase& value, std::ostream* out) {
    *out << '"' << value.url << '"';
}

class ReadUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ReadUrl, ReadsNetworkHostPortAndPathOrNamesTheFault) {
    const auto read = osc::net::readUrl(GetParam().url);
    if (!read) {
        EXPECT_EQ(osc::net::describe(read.error()), GetParam().read);
        return;
    }
    // An empty host leaves two spaces in a row, as in "udp  9000 /". The host comes without its
    // brackets, and a URL with no path reads as "/".
    EXPECT_EQ(std::string(osc::net::networkName(read->Network)) + " " + read->Address.Host + " " +
                  std::to_string(read->Address.Port) + " " + read->Path,
              GetParam().read);
}

// The error rows also pin which part of the URL is blamed: the whole of it when the form is not
// known, "host" without its slash when the port is missing, and only 99999 when the port is above
// 65535.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReadUrl,
    testing::Values(UrlCase{"osc.udp://localhost:9000/", "udp localhost 9000 /"},
                    UrlCase{"osc.tcp://127.0.0.1:7770", "tcp 127.0.0.1 7770 /"},
                    UrlCase{"OSC.UDP://[::1]:9000/", "udp ::1 9000 /"},
                    UrlCase{"osc.udp://[fe80::1%lo]:1/mixer/", "udp fe80::1%lo 1 /mixer/"},
                    UrlCase{"osc.udp://:9000/", "udp  9000 /"},
                    UrlCase{"osc.unix:///tmp/socket",
                            "dial udp: address osc.unix:///tmp/socket: invalid OSC URL"},
                    UrlCase{"localhost:9000", "dial udp: address localhost:9000: invalid OSC URL"},
                    UrlCase{"osc.udp://", "dial udp: address osc.udp://: invalid OSC URL"},
                    UrlCase{"osc.tcp://host/", "dial tcp: address host: missing port in address"},
                    UrlCase{"osc.udp://::1:9000/", "dial udp: address ::1:9000: too many colons in address"},
                    UrlCase{"osc.udp://[::1:9000/", "dial udp: address [::1:9000/: missing ']' in address"},
                    UrlCase{"osc.udp://h:99999/", "dial udp: address 99999: invalid port"}));

// Joins the endpoints in the order the resolver gave them, so the expectations fix that order too.
std::string resolved(const std::string& host, osc::net::Purpose purpose) {
    // Kept in a named variable so that the result outlives the loop over its value.
    const auto found = osc::net::resolve(host, 9, Network::udp, purpose);
    std::string joined;
    for (const auto& endpoint : found.value()) {
        joined += (joined.empty() ? "" : " ") + osc::net::endpointText(endpoint);
    }
    return joined;
}

TEST(Resolve, ABindTakesTheEmptyHostAsEveryAddressAndTheUnspecifiedAsWritten) {
    using osc::net::Purpose;
    EXPECT_EQ(resolved("", Purpose::bind), "[::]:9 0.0.0.0:9");
    EXPECT_EQ(resolved("0.0.0.0", Purpose::bind), "0.0.0.0:9");
    EXPECT_EQ(resolved("::", Purpose::bind), "[::]:9");
    // To dial, the empty host and "::" both become the IPv4 loopback, though "::" is an IPv6
    // address.
    EXPECT_EQ(resolved("", Purpose::dial), "127.0.0.1:9");
    EXPECT_EQ(resolved("::", Purpose::dial), "127.0.0.1:9");
}

TEST(Describe, LookupFailuresReadAsTheResolverOrTheSystemSaysThem) {
    osc::net::NetError error;
    error.Fault = osc::net::AddressFault::lookup;
    error.Subject = "name.test";
    error.ResolverError = EAI_NONAME;
    EXPECT_EQ(osc::net::describe(error), "dial udp: lookup name.test: no such host");
    // EAI_SYSTEM means that the reason is in errno, so the text comes from SystemError.
    error.ResolverError = EAI_SYSTEM;
    error.SystemError = EMFILE;
    EXPECT_EQ(osc::net::describe(error), "dial udp: lookup name.test: Too many open files");
    // The same error is used again, so the EMFILE left from the step before is cleared.
    error.ResolverError = EAI_AGAIN;
    error.SystemError = 0;
    error.Network = Network::tcp;
    EXPECT_EQ(osc::net::describe(error),
              std::string("dial tcp: lookup name.test: ") + ::gai_strerror(EAI_AGAIN));
}

// The system's texts are had per call, so threads describing at once each
// get their own, an errno the C library has no name for included.
TEST(Describe, GivesEachThreadItsOwnSystemText) {
    struct Case {
        int code;
        std::string text;
    };
    // Two large unknown codes differ only in their last digit, so a text buffer shared by threads
    // would show up as the other's number.
    const std::vector<Case> cases = {
        {ECONNREFUSED, "write tcp 127.0.0.1:1: Connection refused"},
        {EPIPE, "write tcp 127.0.0.1:1: Broken pipe"},
        {0, "write tcp 127.0.0.1:1: Success"},
        {100001, "write tcp 127.0.0.1:1: Unknown error 100001"},
        {100002, "write tcp 127.0.0.1:1: Unknown error 100002"},
        {-7, "write tcp 127.0.0.1:1: Unknown error -7"},
    };
    std::vector<std::thread> threads;
    // Four threads for each of the six cases, 24 in all. The vector keeps its size while they run,
    // so each thread can write its own element without a lock.
    std::vector<int> wrong(cases.size() * 4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        // The index is copied because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            osc::net::NetError error;
            error.Operation = osc::net::Operation::write;
            error.Network = Network::tcp;
            error.Endpoint = "127.0.0.1:1";
            const auto& c = cases[t % cases.size()];
            error.SystemError = c.code;
            for (int i = 0; i < 2000; ++i) {
                wrong[t] += osc::net::describe(error) != c.text ? 1 : 0;
            }
        });
    }
    // The counts are plain ints, so they may be read only after every thread has been joined.
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        EXPECT_EQ(wrong[t], 0) << cases[t % cases.size()].text;
    }
}

}  // namespace
