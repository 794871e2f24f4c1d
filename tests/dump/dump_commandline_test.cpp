// The command line of vantrel-dump, read directly: the values each option
// stores, the forms an option may take, and the refusals, each with its
// reason.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/vantrel-dump/options.h"

namespace {

using namespace vantrel::dump;

// Runs parseCommandLine on lists of words, with no program started, and checks which of its three
// results comes back: DumpOptions, HelpRequest or UsageError. Tests of good lines go through
// accepted, which unwraps the options so that single fields can be compared; tests of help and
// refusals call parse and look at the variant themselves. No state is shared between the tests, so
// each list of words stands alone and has to name a port unless the lack of one is the point or
// help is asked for.
CommandLine parse(const std::vector<std::string_view>& words) {
    return parseCommandLine(words);
}

// A refusal is recorded as a failure with its text, and default options are returned so that the
// caller can go on comparing. ASSERT macros are no choice here, since they need a function
// returning void.
DumpOptions accepted(const std::vector<std::string_view>& words) {
    const auto line = parse(words);
    if (const auto* refused = std::get_if<UsageError>(&line))
        ADD_FAILURE() << refused->Text;
    return std::holds_alternative<DumpOptions>(line) ? std::get<DumpOptions>(line) : DumpOptions{};
}

TEST(DumpCommandLine, EveryOptionStoresItsValue) {
    // Mixes the forms on purpose: a value as the next word, a value after an equals sign, a long
    // name with a single dash, and switches both bare and with =true.
    const auto options =
        accepted({"--port", "9000", "-host=::1", "--protocol", "tcp", "--slip", "--json", "--count=7",
                  "--idle", "1.25", "--filter", "/x", "--sender", "--strict=true", "--buffer", "65536"});
    EXPECT_EQ(options.Port, 9000);
    EXPECT_EQ(options.Host, "::1");
    EXPECT_EQ(options.Transport, Protocol::tcp);
    EXPECT_EQ(options.StreamFraming, Framing::slip);
    EXPECT_EQ(options.Form, OutputForm::json);
    EXPECT_EQ(options.Count, 7U);
    // The option is given in seconds with a fraction and kept in milliseconds: 1.25 becomes 1250.
    EXPECT_EQ(options.Idle, std::chrono::milliseconds(1250));
    EXPECT_EQ(options.Filter, "/x");
    EXPECT_TRUE(options.ShowSender);
    EXPECT_TRUE(options.Strict);
    EXPECT_EQ(options.ReceiveBuffer, 65536U);

    // Port 0 is a valid value and the shortest line that is accepted, since a line without a port
    // is refused.
    const auto defaults = accepted({"--port", "0"});
    EXPECT_EQ(defaults.Host, "");
    EXPECT_EQ(defaults.Transport, Protocol::udp);
    EXPECT_EQ(defaults.StreamFraming, Framing::detect);
    EXPECT_EQ(defaults.Form, OutputForm::text);
    // Zero can only mean that no count was given, because --count 0 is refused.
    EXPECT_EQ(defaults.Count, 0U);
    EXPECT_FALSE(defaults.Idle);
    EXPECT_EQ(defaults.ReceiveBuffer, defaultReceiveBuffer);

    const auto multicast = accepted({"--port", "9000", "--group", "239.1.2.3", "--interface", "-lo"});
    EXPECT_EQ(multicast.Group, "239.1.2.3");
    EXPECT_EQ(multicast.Interface, "-lo");  // the next word is the value, whatever it looks like
    // The later --raw=false takes back the earlier --raw, so --json no longer contradicts it;
    // --json with --raw left on is refused.
    EXPECT_EQ(accepted({"--port", "1", "--raw", "--raw=false", "--json"}).Form, OutputForm::json);
    EXPECT_EQ(accepted({"--port", "1", "-r"}).Form, OutputForm::raw);
    EXPECT_EQ(accepted({"--port", "1", "--hex"}).Form, OutputForm::hex);
    EXPECT_EQ(accepted({"--port", "1", "-L"}).Form, OutputForm::text);
    // Needs tcp in the line, as --size-prefix is refused for udp.
    EXPECT_EQ(accepted({"--port", "1", "--protocol", "tcp", "--size-prefix"}).StreamFraming,
              Framing::sizePrefix);
}

// The one word that is no option, as oscdump takes it, and the options it
// must agree with: what each line leaves to listen on.
TEST(DumpCommandLine, APortOrUrlSaysWhereToListen) {
    struct Place {
        std::vector<std::string_view> words;
        std::uint16_t port;
        Protocol transport;
        std::string host, group;
    };
    // A multicast address ends up in group with host left empty, whether it came from a URL or
    // from --host. The scheme may be in capitals and a closing slash is allowed. Addresses are
    // compared by meaning, not spelling: 0::1 agrees with [::1], and the result is ::1.
    const std::vector<Place> places = {
        {{"9000"}, 9000, Protocol::udp, "", ""},
        {{"--json", "9000", "--count", "1"}, 9000, Protocol::udp, "", ""},
        {{"osc.udp://:9000"}, 9000, Protocol::udp, "", ""},
        {{"OSC.TCP://127.0.0.1:9000/"}, 9000, Protocol::tcp, "127.0.0.1", ""},
        {{"osc.tcp://[::1]:9000"}, 9000, Protocol::tcp, "::1", ""},
        {{"osc.udp://224.0.1.9:9000"}, 9000, Protocol::udp, "", "224.0.1.9"},
        {{"osc.udp://[ff02::1]:9000"}, 9000, Protocol::udp, "", "ff02::1"},
        // Options that say the same thing are no contradiction.
        {{"--port", "9000", "--protocol", "tcp", "--host", "0::1", "osc.tcp://[::1]:9000"},
         9000,
         Protocol::tcp,
         "::1",
         ""},
        {{"--protocol", "tcp", "9000"}, 9000, Protocol::tcp, "", ""},
        {{"--host", "127.0.0.1", "osc.udp://:9000"}, 9000, Protocol::udp, "127.0.0.1", ""},
        // A multicast --host is the group, bound and joined.
        {{"--port", "9000", "--host", "239.1.2.3"}, 9000, Protocol::udp, "", "239.1.2.3"},
        {{"--host", "239.1.2.3", "--group", "239.1.2.3", "9000"}, 9000, Protocol::udp, "", "239.1.2.3"},
    };
    for (const auto& place : places) {
        const auto options = accepted(place.words);
        SCOPED_TRACE(testing::PrintToString(place.words));
        EXPECT_EQ(options.Port, place.port);
        EXPECT_EQ(options.Transport, place.transport);
        EXPECT_EQ(options.Host, place.host);
        EXPECT_EQ(options.Group, place.group);
    }
}

TEST(DumpCommandLine, HelpWinsOverEverythingButAnUnreadableWord) {
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(parse({"--help"})));
    // --json and --raw contradict each other, yet help is given, so it comes before the check that
    // options agree. The line above shows the same for the missing port.
    EXPECT_TRUE(std::holds_alternative<HelpRequest>(parse({"-h", "--json", "--raw"})));
    // The unknown option stands after -h and is still refused, so -h does not stop the reading of
    // later words.
    EXPECT_TRUE(std::holds_alternative<UsageError>(parse({"-h", "--bogus"})));
}

TEST(DumpCommandLine, RefusalsSayWhy) {
    // Each line is paired with a piece of the expected text. Most carry --port 0 so that the
    // missing port is not what gets refused. Some values sit just past a limit: 65536 is one above
    // the largest port, and 1.2345 seconds would be 1234.5 milliseconds. When two options exclude
    // each other the text has its own order and long names: -r before --hex still gives "--hex and
    // --raw".
    const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
        {{}, "a port is required (--port 9000, 9000 or osc.udp://:9000)"},
        {{"--port"}, "option \"--port\" needs a value"},
        {{"--port", "65536"}, "--port \"65536\": not a port number from 0 to 65535"},
        {{"--port", "-1"}, "not a port number"},
        {{"--port", "0x10"}, "not a port number"},
        {{"--port", "0", "--protocol", "UDP"}, "--protocol \"UDP\": must be udp or tcp"},
        {{"--port", "0", "--host", "localhost"}, "not a numeric IPv4 or IPv6 address"},
        {{"--port", "0", "--count", "0"}, "--count \"0\": not a whole number of messages above 0"},
        {{"--port", "0", "--idle", "0"}, "--idle \"0\""},
        {{"--port", "0", "--idle", "1.2345"}, "--idle \"1.2345\""},
        {{"--port", "0", "--idle", "1000001"}, "--idle \"1000001\""},
        {{"--port", "0", "--idle", ".5"}, "--idle \".5\""},
        {{"--port", "0", "--buffer", "100"}, "--buffer \"100\": not a number of bytes from 4096"},
        {{"--port", "0", "--group", "192.168.1.1"}, "not a numeric IPv4 or IPv6 multicast address"},
        {{"--port", "0", "--group", "ff02::1", "--protocol", "tcp"}, "--group needs --protocol udp"},
        {{"--port", "0", "--interface", "lo"}, "--interface names the interface of a --group"},
        {{"--port", "0", "--size-prefix"}, "--size-prefix frames TCP streams only"},
        {{"--port", "0", "--protocol", "tcp", "--slip", "--size-prefix"},
         "--slip and --size-prefix exclude each other"},
        {{"--port", "0", "--json", "--raw"}, "--json and --raw exclude each other"},
        {{"--port", "0", "--hex", "--filter", "/a"}, "--hex prints every packet and cannot take --filter"},
        {{"--port", "0", "--json", "--hex"}, "--json and --hex exclude each other"},
        {{"--port", "0", "-r", "--hex"}, "--hex and --raw exclude each other"},
        {{"--port", "0", "--json=maybe"}, "switch \"json\" takes true or false, not \"maybe\""},
        {{"--port", "0", "--verbose"}, "unknown option \"--verbose\""},
        {{"9000", "9001"}, "unexpected argument \"9001\""},
        {{"--port", "0", "--"}, "unexpected argument \"--\""},
    };
    for (const auto& [words, reason] : cases) {
        const auto line = parse(words);
        const auto* refused = std::get_if<UsageError>(&line);
        // Has to be an ASSERT, as the pointer is used on the next line; a line wrongly accepted
        // therefore ends the test and leaves the later cases unchecked.
        ASSERT_NE(refused, nullptr) << testing::PrintToString(words);
        // A search rather than a comparison, so a case may quote just the part of the text that
        // matters to it.
        EXPECT_NE(refused->Text.find(reason), std::string::npos) << refused->Text;
    }
}

}  // namespace
