// vantrel-dump --json: every line is JSON that Python's strict reader takes
// (no NaN or Infinity slips through), with the values exact; a line for
// every packet, empty bundles too, unless the filter emptied it; and a real
// pipeline into Python.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dump/helpers.h"
#include "support/dispatch_packets.h"

namespace {

using namespace std::chrono_literals;
using namespace dump_tests;
using testing_support::Bytes;
using testing_support::fromHex;
using testing_support::oscString;

// Sends OSC packets over loopback UDP to a running vantrel-dump and checks the JSON lines it
// prints. Packets are built by joining padded strings and hex, or with the packets helpers. The
// exact values are checked by Python scripts that share the variable lines, so strictReader has to
// come first in each script; the filter tests compare text in C++ instead. Runs on port 0 get a
// free port, so packets are sent only after the run has started and dump.port() is known.
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes rawString(const std::string& bytes) {
    return oscString(bytes);
}

// Every line read strictly: a bare NaN or Infinity raises.
const std::string strictReader = R"(
import json, math, sys
def refuse(constant):
    raise ValueError("not JSON: " + constant)
lines = [json.loads(line, parse_constant=refuse) for line in sys.stdin]
)";

// Line n of the output is entry n of args, its first argument or None. Minus zero needs copysign,
// because -0.0 == 0 holds in Python. The value 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so 64-bit integers are expected as strings.
const std::string letterChecks = R"(
args = [line["args"][0] if line.get("args") else None for line in lines]
for line in lines[:26]:
    assert line["address"] == "/letters" and line["protocol"] == "udp", line
    assert line["sender"].startswith("127.0.0.1:"), line
    assert len(line["time"]) == 17 and line["time"][8] == ".", line
assert args[0] == {"type": "i", "value": -2147483648}, args[0]
assert args[1] == {"type": "i", "value": 2147483647}, args[1]
assert args[2]["type"] == "f" and args[2]["value"] == 0.1, args[2]
assert args[3]["value"] == 0 and math.copysign(1, args[3]["value"]) == -1, args[3]
assert args[4]["value"] == 1e30, args[4]
assert args[5]["value"] == "-Infinity", args[5]
assert args[6]["value"] == "NaN" and args[6]["bits"] == "7fc00000", args[6]
assert args[7]["value"] == 1e-7, args[7]
assert args[8] == {"type": "s", "value": "say \"hi\" \\ caf\u00e9"}, args[8]
assert args[9] == {"type": "s", "value": ""}, args[9]
assert args[10] == {"type": "b", "value": "00"}, args[10]
assert args[11]["value"] == "00017f80ff10060708090a0b", args[11]
assert args[13] == {"type": "h", "value": "-9223372036854775808"}, args[13]
assert args[14] == {"type": "h", "value": "9007199254740993"}, args[14]
assert args[15] == {"type": "t", "value": "12345678.9abcdef0"}, args[15]
assert args[16] == {"type": "d", "value": 123456789.125}, args[16]
assert args[17] == {"type": "d", "value": 1e-300}, args[17]
assert args[18] == {"type": "S", "value": "sym"}, args[18]
assert args[19] == {"type": "c", "value": 99}, args[19]
assert args[20] == {"type": "m", "value": {"port": 0, "status": 144, "data1": 60, "data2": 127}}, args[20]
assert [a["type"] for a in lines[25]["args"]] == list("ifsbhtdScmTFNI"), lines[25]
assert [a.get("value") for a in lines[25]["args"][10:]] == [True, False, None, None], lines[25]
assert lines[25]["types"] == "ifsbhtdScmTFNI", lines[25]
)";

// Continues after the 26 lines of letterChecks, at index 26. Bytes that are not UTF-8 are expected
// as the code points of the same number, flagged latin1, so encoding as Latin-1 gives the bytes
// back. The closing ok is printed only if no assertion failed.
const std::string handMadeChecks = R"(
latin = lines[26]
assert latin["address"] == "/caf\u00e9\u00ff" and latin["addressLatin1"] is True, latin
assert latin["args"] == [{"type": "s", "value": "\u00e9t\u00e9", "latin1": True}], latin
assert latin["address"].encode("latin-1") == b"/caf\xe9\xff"
arrays = lines[27]
assert arrays["types"] == "[i[f]]r", arrays
assert arrays["args"] == [{"type": "[", "value": [{"type": "i", "value": 1},
                          {"type": "[", "value": [{"type": "f", "value": 0.5}]}]},
                          {"type": "r", "value": {"r": 1, "g": 2, "b": 3, "a": 4}}], arrays
payload = lines[28]["args"][0]
assert payload["value"] == "NaN" and payload["bits"] == "7fc00001", payload
assert lines[29]["args"][0]["value"] == "a\n\tb\u0001\u007f", lines[29]
bundle = lines[30]
assert bundle["bundle"] == "00000000.00000001" and bundle["protocol"] == "udp", bundle
assert [e["address"] for e in bundle["elements"]] == ["/in/1", "/in/2"], bundle
assert "sender" not in bundle["elements"][0], bundle
assert len(lines) == 31, len(lines)
print("ok")
)";

TEST(Json, EveryLineIsStrictJsonWithExactValues) {
    TempFile output;
    DumpRun dump({"--port", "0", "--json"}, {output.path});
    loSend("udp", dump.port(), "letters");
    const Bytes address = oscString("/m");
    sendDatagram("127.0.0.1", dump.port(),
                 joined({rawString("/caf\xe9\xff"), oscString(",s"), rawString("\xe9t\xe9")}));
    // Array brackets carry no data of their own, so three words follow the tags: the int 1, the
    // float 0.5 (3f000000) and the colour 1, 2, 3, 4.
    sendDatagram("127.0.0.1", dump.port(),
                 joined({address, oscString(",[i[f]]r"), fromHex("00000001 3f000000 01020304")}));
    // A NaN that differs from the usual 7fc00000 in its last bit, which JSON could not tell apart
    // without the bits field.
    sendDatagram("127.0.0.1", dump.port(), joined({address, oscString(",f"), fromHex("7fc00001")}));
    sendDatagram("127.0.0.1", dump.port(), joined({address, oscString(",s"), rawString("a\n\tb\x01\x7f")}));
    const Bytes first = joined({oscString("/in/1"), oscString(",")});
    const Bytes second = joined({oscString("/in/2"), oscString(",")});
    // After the eight bytes of time tag, each element follows its own size: "/in/1" padded to 8
    // bytes and "," padded to 4 make 12, or 0000000c.
    sendDatagram("127.0.0.1", dump.port(),
                 joined({oscString("#bundle"), fromHex("00000000 00000001 0000000c"), first,
                         fromHex("0000000c"), second}));
    // A signal ends the run with what was printed: wait until all is.
    for (int tries = 0; tries < 2000 && linesOf(output.text()).size() < 31; ++tries)
        ::usleep(10000);
    // The wait above gives up after 2000 tries 10 ms apart, so a lost packet ends in a failed
    // Python check and not in a hang.
    dump.signal(SIGTERM);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // One script in three parts, reading the output file as its standard input. A failed assertion
    // goes to standard error, which is shown with the output below.
    const auto checked = runProgram({"python3", "-c", strictReader + letterChecks + handMadeChecks},
                                    {.inputFile = output.path});
    EXPECT_EQ(checked.out, "ok\n") << checked.err << output.text();
}

TEST(Json, FilterAndCountApplyInsideABundle) {
    DumpRun dump({"--port", "0", "--json", "--filter", "/keep/*", "--count", "2"});
    std::vector<Bytes> elements;
    for (const char* name : {"/keep/1", "/drop/2", "/keep/3", "/keep/4"}) {
        const Bytes message = joined({oscString(name), oscString(",")});
        // Each name here has 7 characters, so its message is 8 + 4 = 12 bytes and gets the size
        // 0c. A name of 8 to 11 characters would give 16 bytes, or 10 in hex; longer or shorter
        // ones need another size here.
        elements.push_back(
            joined({fromHex("000000" + std::string(message.size() == 12 ? "0c" : "10")), message}));
    }
    // The header is put in front once the elements are gathered.
    elements.insert(elements.begin(), joined({oscString("#bundle"), fromHex("00000000 00000001")}));
    sendDatagram("127.0.0.1", dump.port(), joined(elements));
    // No signal is sent: the second match reaches --count and ends the run. That is why /keep/4,
    // which passes the filter, is missing from the line expected below.
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 1U) << run.out;
    EXPECT_NE(lines[0].find(R"("elements":[{"address":"/keep/1","types":"","args":[]},)"
                            R"({"address":"/keep/3","types":"","args":[]}]})"),
              std::string::npos)
        << lines[0];
}

// Every packet is a line, a bundle that arrived empty too, unless the filter
// left out every element it had; a nested bundle that the filter emptied is
// left out of its bundle. A last message marks the end, so that a packet
// that gave no line is seen to give none.
TEST(Json, EveryPacketIsALineUnlessTheFilterEmptiedIt) {
    using packets::bundle;
    using packets::message;
    struct Case {
        const char* name;
        Bytes packet;
        const char* line;  // the part after the sender's fields; nullptr for no line
    };
    // Six packets, of which two should give no line, so four lines are expected, in this order.
    const Case cases[] = {
        {"an empty bundle", bundle(1, {}), R"("bundle":"00000000.00000001","elements":[]})"},
        {"a bundle holding only an empty bundle", bundle(1, {bundle(2, {})}),
         R"("bundle":"00000000.00000001","elements":[{"bundle":"00000000.00000002","elements":[]}]})"},
        {"a bundle of messages all left out", bundle(1, {message("/drop/1"), message("/drop/2")}), nullptr},
        {"a nested bundle emptied by the filter",
         bundle(1, {bundle(2, {message("/drop/1")}), message("/keep/1")}),
         R"("bundle":"00000000.00000001","elements":[{"address":"/keep/1","types":"","args":[]}]})"},
        {"a bundle whose only bundle the filter emptied", bundle(1, {bundle(2, {message("/drop/1")})}),
         nullptr},
        {"an empty bundle beside a message left out", bundle(3, {message("/drop/1"), bundle(4, {})}),
         R"("bundle":"00000000.00000003","elements":[{"bundle":"00000000.00000004","elements":[]}]})"},
    };
    DumpRun dump({"--port", "0", "--json", "--filter", "/keep/*"});
    for (const auto& c : cases) {
        sendDatagram("127.0.0.1", dump.port(), c.packet);
    }
    sendDatagram("127.0.0.1", dump.port(), message("/keep/end"));
    std::vector<std::string> lines;
    // Stops at the end marker, which is not stored, or when no further line comes; the size check
    // below then reports what is missing.
    while (const auto line = dump.nextLine()) {
        if (line->find(R"("address":"/keep/end")") != std::string::npos) {
            break;
        }
        lines.push_back(*line);
    }
    dump.signal(SIGTERM);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.line != nullptr) {
            expected.push_back(c.line);
        }
    }
    // Has to be an ASSERT: the loop below indexes expected by the positions in lines.
    ASSERT_EQ(lines.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The time and the sender's port differ from run to run, so the comparison starts after
        // the protocol field and covers all the rest, closing braces included.
        const auto fields = lines[i].find(R"("protocol":"udp",)");
        ASSERT_NE(fields, std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(fields + std::strlen(R"("protocol":"udp",)")), expected[i]);
    }
}

TEST(Json, ARealPipelineIntoPython) {
    const std::string script = strictReader + R"(
print(" ".join(line["address"] + "=" + str(line["args"][0]["value"]) for line in lines))
)";
    // In sh -c the first word after the command is $0, here the path of vantrel-dump, and the next
    // is $1, the Python script. Passed this way, neither needs quoting for the shell.
    DumpRun pipeline({script},
                     {.program = {"sh", "-c", "\"$0\" --json --count 3 --port 0 | python3 -c \"$1\"",
                                  testing_support::dumpPath()}});
    // As many messages as --count asks for: the dump then exits, the pipe closes, and Python,
    // which reads to the end of its input first, prints its line.
    for (int i = 1; i <= 3; ++i)
        vantrelSend(pipeline.port(), "udp",
                    {"--address", "/p/" + std::to_string(i), "--arg", std::to_string(i * 10), "--type", "i"});
    const auto run = pipeline.finish();
    // The status is that of python3, as sh reports the last command of a pipeline.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "/p/1=10 /p/2=20 /p/3=30\n") << run.err;
}

}  // namespace
