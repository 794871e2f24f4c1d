// vantrel-dump takes oscdump's command lines: a port or an OSC URL as the one
// word that is no option, -L, and -r for each message's bytes, held byte for
// byte against liblo's own oscdump -r; and the lines that can do nothing
// right (contradictions, filters that match no address) end with status 2
// and their reason.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "dump/helpers.h"
#include "support/oscdump.h"

namespace {

using namespace dump_tests;
using testing_support::OscDump;
using testing_support::OscDumpForm;
using testing_support::Transport;

using namespace std::chrono_literals;

// A message as liblo writes it: "/name", its type tags ",i" and one int32.
std::string intMessage(const std::string& address, char value) {
    std::string bytes = address;
    bytes.append(4 - address.size() % 4, '\0');
    bytes.append(",i\0\0", 4);
    bytes.append("\0\0\0", 3).push_back(value);
    return bytes;
}

TEST(OscdumpWords, LinesThatCannotWorkAreStatus2WithTheirReason) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        // The port or URL against the options.
        {{"--port", "9000", "9001"}, "--port 9000 and \"9001\" name different ports"},
        {{"--protocol", "udp", "osc.tcp://:9000"},
         "--protocol udp and \"osc.tcp://:9000\" name different protocols"},
        {{"--host", "::1", "osc.udp://127.0.0.1:9000"},
         "--host \"::1\" and \"osc.udp://127.0.0.1:9000\" name different addresses"},
        {{"9000", "9001"}, "unexpected argument \"9001\""},
        {{"9000x"}, "\"9000x\": neither a port number from 0 to 65535 nor an osc.udp:// or osc.tcp:// URL"},
        {{"65536"}, "neither a port number from 0 to 65535"},
        {{"osc.unix://:9000"}, "\"osc.unix://:9000\": not an osc.udp:// or osc.tcp:// URL"},
        {{"osc.udp://:99999"}, "\"osc.udp://:99999\": address 99999: invalid port"},
        {{"osc.udp://9000"}, "missing port in address"},
        {{"osc.udp://localhost:9000"}, "the host is not a numeric IPv4 or IPv6 address"},
        {{"osc.udp://:9000/mixer"}, "a URL to listen on has no path"},
        {{"osc.tcp://239.1.2.3:9000"}, "\"239.1.2.3\" is a multicast group, which only UDP can join"},
        {{"--host", "239.1.2.3", "--group", "239.1.2.4", "9000"},
         "--host \"239.1.2.3\" is a multicast group, and --group names another"},
        {{}, "a port is required (--port 9000, 9000 or osc.udp://:9000)"},
        // Filters that could never print a line.
        {{"--filter", "mixer", "9000"},
         "--filter \"mixer\" can match no address: every address begins with \"/\""},
        {{"--filter", "", "9000"}, "every address begins with \"/\""},
        {{"--filter", "//fader", "9000"},
         "--filter \"//fader\" can match no address: \"//\" is an empty part, which no address has (OSC "
         "1.1's \"//\", any depth, is not supported)"},
        {{"--filter", "/mixer//fader", "9000"}, "\"//\" is an empty part"},
        {{"--filter", "/a/{b", "9000"},
         "--filter \"/a/{b\" can match no address: a \"[\" or \"{\" is not closed within its part"},
        {{"--filter", "/a/[b/c]", "9000"}, "a \"[\" or \"{\" is not closed within its part"},
        {{"--filter", "/a{b/c}", "9000"}, "a \"[\" or \"{\" is not closed within its part"},
        // The output forms.
        {{"-r", "--hex", "9000"}, "--hex and --raw exclude each other"},
        {{"--json", "-r", "9000"}, "--json and --raw exclude each other"},
        {{"--hex", "--filter", "/a", "9000"}, "--hex prints every packet and cannot take --filter"},
        {{"-r", "--sender", "9000"}, "--raw writes the bytes alone and cannot take --sender"},
        {{"-L=maybe", "9000"}, "switch \"L\" takes true or false, not \"maybe\""},
    };
    for (const auto& [args, reason] : cases) {
        const auto run = runProgram(words({testing_support::dumpPath()}, args));
        EXPECT_EQ(run.exitStatus, 2) << testing::PrintToString(args) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(reason), std::string::npos) << testing::PrintToString(args) << "\n" << run.err;
    }
}

// Patterns that are written oddly but can match are left alone.
TEST(OscdumpWords, FiltersThatCanMatchAreTaken) {
    DumpRun dump({"--filter", "/[]a]/{,x}y/*", "--count", "1", "--idle", "20", "0"});
    sendDatagram("127.0.0.1", dump.port(),
                 testing_support::Bytes{'/', 'a', '/', 'y', '/', 'z', 0, 0, ',', 0, 0, 0});
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(withoutTime(run.out), "/a/y/z \n");
}

struct Place {
    std::string name;
    std::vector<std::string> words;  // where to listen, on port 0
    std::string protocol;            // what vantrel sends with
    std::string sendTo;
};

void PrintTo(const Place& place, std::ostream* out) {
    *out << place.name;
}

const std::vector<Place> places = {
    {"Port", {"0"}, "udp", "127.0.0.1"},
    {"PortFirst", {"0", "--count", "1"}, "udp", "127.0.0.1"},
    {"UdpUrlEveryInterface", {"osc.udp://:0"}, "udp", "::1"},
    {"TcpUrl", {"osc.tcp://127.0.0.1:0/"}, "tcp", "127.0.0.1"},
    {"TcpUrlIpv6", {"OSC.TCP://[::1]:0"}, "tcp", "::1"},
    {"UrlAndAgreeingOptions",
     {"--port", "0", "--protocol", "tcp", "--host", "::1", "osc.tcp://[0::1]:0"},
     "tcp",
     "::1"},
    {"LineBuffered", {"-L", "0"}, "udp", "127.0.0.1"},
};

class ListensWhereTheWordSays : public testing::TestWithParam<Place> {};

TEST_P(ListensWhereTheWordSays, AndPrintsWhatArrives) {
    DumpRun dump(words({"--count", "1", "--idle", "20"}, GetParam().words));
    EXPECT_NE(dump.err().find("listening on " + GetParam().protocol + " "), std::string::npos) << dump.err();
    // vantrel takes an IPv6 address in brackets.
    const std::string host = GetParam().sendTo == "::1" ? "[::1]" : GetParam().sendTo;
    const auto sent = runVantrel({"--host", host, "--port", std::to_string(dump.port()), "--protocol",
                                  GetParam().protocol, "--address", "/where", "--arg", "1", "--type", "i"});
    EXPECT_EQ(sent.exitStatus, 0) << sent.err;
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(withoutTime(run.out), "/where i 1\n");
    EXPECT_NE(run.err.find(": 1 message printed, 0 malformed"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Places, ListensWhereTheWordSays, testing::ValuesIn(places),
                         [](const auto& info) { return info.param.name; });

struct RawCase {
    std::string name;
    Transport transport;
    std::string set;  // what lo_sender sends
};

void PrintTo(const RawCase& c, std::ostream* out) {
    *out << c.name;
}

class RawBytes : public testing::TestWithParam<RawCase> {};

// The same packets to both; oscdump holds a bundle due later until it is
// due, where vantrel-dump writes every message as it arrives, so the message
// due in an hour is vantrel-dump's alone.
TEST_P(RawBytes, AreOscdumpsByteForByte) {
    const bool tcp = GetParam().transport == Transport::tcp;
    const std::string protocol = tcp ? "tcp" : "udp";
    OscDump oscdump(GetParam().transport, OscDumpForm::raw);
    DumpRun dump({"-r", "--idle", "3", tcp ? "osc.tcp://:0" : "0"});  // idle: past the senders' start
    loSend(protocol, dump.port(), GetParam().set);
    loSend(protocol, oscdump.port(), GetParam().set);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::string expected = run.out;
    const std::string future = intMessage("/future", 5);
    if (const auto at = expected.find(future); at != std::string::npos)
        expected.erase(at, future.size());
    else
        EXPECT_NE(GetParam().set, "bundles") << "no message due in an hour";
    ASSERT_GE(expected.size(), 64U) << run.err;  // four messages at least
    EXPECT_EQ(oscdump.nextBytes(expected.size()), expected);
    EXPECT_EQ(oscdump.nextBytes(1, 200ms), "") << "oscdump wrote more";
}

INSTANTIATE_TEST_SUITE_P(Sets, RawBytes,
                         testing::Values(RawCase{"UdpLetters", Transport::udp, "letters"},
                                         RawCase{"UdpBundles", Transport::udp, "bundles"},
                                         RawCase{"TcpLetters", Transport::tcp, "letters"}),
                         [](const auto& info) { return info.param.name; });

// Under -r the filter and the count take messages, inside bundles too: a
// bundle's header is never written.
TEST(OscdumpWords, RawTakesMessagesOutOfBundlesForTheFilterAndTheCount) {
    struct Case {
        std::vector<std::string> args;
        std::string bytes;
        std::string summary;
    };
    const std::vector<Case> cases = {
        {{"--filter", "/inner", "--idle", "1"}, intMessage("/inner", 2), ": 1 message printed"},
        {{"--count", "2", "--idle", "20"},
         intMessage("/past", 5) + intMessage("/future", 5),
         ": 2 messages printed"},
    };
    for (const auto& [args, bytes, summary] : cases) {
        DumpRun dump(words({"-r", "0"}, args));
        loSend("udp", dump.port(), "bundles");
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, bytes) << testing::PrintToString(args);
        EXPECT_NE(run.err.find(summary), std::string::npos) << run.err;
    }
}

// oscdump -L makes its lines go out one by one into a file or a pipe; this
// command writes after every batch of packets whether -L is given or not.
TEST(OscdumpWords, WithLLinesReachAFileWhileTheRunGoesOn) {
    TempFile file;
    DumpRun dump({"-L", "0"}, {file.path});
    vantrelSend(dump.port(), "udp", {"--address", "/soon", "--arg", "3", "--type", "i"});
    const auto guard = std::chrono::steady_clock::now() + 20s;
    while (file.text().empty() && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(withoutTime(file.text()), "/soon i 3\n");
    dump.signal(SIGTERM);
    EXPECT_EQ(dump.finish().exitStatus, 0);
}

}  // namespace
