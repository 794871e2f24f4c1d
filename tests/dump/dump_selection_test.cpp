// What the switches of vantrel-dump keep and show: the address filter (the
// OSC pattern matcher, inside bundles too), the strict check of the leading
// "/", the sender's address, and hex.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "dump/helpers.h"

namespace {

using namespace dump_tests;
using testing_support::Bytes;
using testing_support::fromHex;
using testing_support::oscString;

// Joins the parts without padding, so each must already fill whole groups of four bytes.
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes first = joined({oscString("/a/x"), oscString(",")});
const Bytes second = joined({oscString("/b/y"), oscString(",")});
// Eight characters need a full word of zeros as terminator, so the address takes 12 bytes and the
// packet 16: the "byte 0 of 16" in the strict row.
const Bytes unrooted = joined({oscString("no/slash"), oscString(",")});
// 0000000c is the size of the one element: 8 bytes for "/a/z" and 4 for the empty type tags.
const Bytes bundle =
    joined({oscString("#bundle"), fromHex("00000000 00000001 0000000c"), oscString("/a/z"), oscString(",")});

struct SelectionCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // regular expressions, after the time stamp unless hex
    std::string err;                 // a regular expression that standard error must hold
};

void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<SelectionCase> selectionCases = {
    {"Everything", {}, {"/a/x ", "/b/y ", "no/slash ", "/a/z "}, "4 messages printed, 0 malformed"},
    {"Filter", {"--filter", "/a/*"}, {"/a/x ", "/a/z "}, "2 messages printed"},
    {"FilterAlternatives", {"--filter", "/{b,c}/[xy]"}, {"/b/y "}, "1 message printed"},
    {"Strict",
     {"--strict"},
     {"/a/x ", "/b/y ", "/a/z "},
     "malformed packet from 127\\.0\\.0\\.1:[0-9]+ \\(udp\\): address does not begin with \"/\" at byte 0 of "
     "16: "
     "6e6f2f73 6c617368 00000000 2c000000"},
    {"Sender",
     {"--sender"},
     {"127\\.0\\.0\\.1:[0-9]+ /a/x ", "127\\.0\\.0\\.1:[0-9]+ /b/y ", "127\\.0\\.0\\.1:[0-9]+ no/slash ",
      "127\\.0\\.0\\.1:[0-9]+ /a/z "},
     ""},
    {"Hex",
     {"--hex"},
     {"2f612f78000000002c000000", "2f622f79000000002c000000", "6e6f2f736c617368000000002c000000",
      "2362756e646c650000000000000000010000000c2f612f7a000000002c000000"},
     "4 packets printed"},
};

class Selection : public testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, KeepsAndShowsWhatTheSwitchesSay) {
    DumpRun dump(words({"--port", "0", "--idle", "1"}, GetParam().args));
    for (const auto& packet : {first, second, unrooted, bundle})
        sendDatagram("127.0.0.1", dump.port(), packet);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), GetParam().lines.size()) << run.out;
    const bool hex = GetParam().name == "Hex";
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(hex ? lines[i] : withoutTime(lines[i]), std::regex(GetParam().lines[i])))
            << lines[i];
    EXPECT_TRUE(std::regex_search(run.err, std::regex(GetParam().err))) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, Selection, testing::ValuesIn(selectionCases),
                         [](const auto& info) { return info.param.name; });

// The peer's addresses cannot make the filter's matching cost more than a
// packet's budget: a bundle of long addresses that the filter would take
// long to match is left out with one complaint, and the next packet is
// filtered as before.
TEST(Filter, TooCostlyForAPacketLeavesItOutWithOneComplaint) {
    DumpRun dump({"--port", "0", "--idle", "1", "--filter", "/*" + std::string(400, 'a')});
    std::vector<Bytes> parts{oscString("#bundle"), fromHex("00000000 00000001")};
    const Bytes longMessage = joined({oscString("/" + std::string(15000, 'a')), oscString(",")});
    for (int i = 0; i < 4; ++i) {
        parts.push_back(fromHex("00003aa0"));
        parts.push_back(longMessage);
    }
    ASSERT_EQ(longMessage.size(), 0x3aa0U);
    sendDatagram("127.0.0.1", dump.port(), joined(parts));
    sendDatagram("127.0.0.1", dump.port(), joined({oscString("/" + std::string(401, 'a')), oscString(",")}));
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(linesOf(run.out).size(), 1U) << run.out.substr(0, 200);
    const std::regex complaint("address too costly to match the filter");
    EXPECT_EQ(std::distance(std::sregex_iterator(run.err.begin(), run.err.end(), complaint),
                            std::sregex_iterator()),
              1)
        << run.err.substr(0, 400);
}

}  // namespace
