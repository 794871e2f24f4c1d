// The command line through the built binary: the help screens and when each
// is printed, the usage errors, the missing-options error, what a run that
// gets past the checks sends, and the order of texts across both streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "support/decoder.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;

// The option lines as each screen shows them. The usage text starts at index 36: the longest
// entry, "   --type string [ --type string ]", takes 34 characters and two blanks follow. The
// screens below join this string in when they are initialized, top to bottom, so it has to stay
// above them.
const std::string optionLines =
    "   --host string                    host to send OSC message to\n"
    "   --port int                       port to send OSC message to\n"
    "   --protocol string                protocol to use to send (tcp or udp) (default: \"udp\")\n"
    "   --address string                 OSC address\n"
    "   --arg string [ --arg string ]    OSC args\n"
    "   --type string [ --type string ]  OSC types\n"
    "   --slip                           whether to slip encode the OSC Message bytes\n";

// Expected for a help request and again after a usage error. It adds the --help line to the seven
// shared lines, with its usage text in the same column.
const std::string fullScreen =
    "NAME:\n"
    "   vantrel - send OSC messages via UDP or TCP\n"
    "\n"
    "USAGE:\n"
    "   vantrel [global options]\n"
    "\n"
    "GLOBAL OPTIONS:\n" +
    optionLines + "   --help, -h                       show help\n";

// Expected when required options are missing. It differs from the full screen in two places: no
// "[global options]" after the program name, and the heading "OPTIONS:".
const std::string shortScreen =
    "NAME:\n"
    "   vantrel - send OSC messages via UDP or TCP\n"
    "\n"
    "USAGE:\n"
    "   vantrel\n"
    "\n"
    "OPTIONS:\n" +
    optionLines + "   --help, -h                       show help\n";

// Ends with the shared lines, so unlike the other two screens it has no --help line.
const std::string topicScreen =
    "NAME:\n"
    "   vantrel help - Shows a list of commands or help for one command\n"
    "\n"
    "USAGE:\n"
    "   vantrel help [command]\n"
    "\n"
    "GLOBAL OPTIONS:\n" +
    optionLines;

using Words = std::vector<std::string>;

// Puts each word in brackets for failure messages, so that empty words and blanks can be seen:
// {"", " 9000"} becomes "[] [ 9000] ".
std::string shown(const Words& words) {
    std::string text;
    for (const auto& word : words) {
        text += "[" + word + "] ";
    }
    return text;
}

// With position 0, rfind can match only at the very start, so the rest of a long text is not
// searched. The reports on standard error are compared this way because a trace follows the part
// that is fixed.
bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// The start of a fatal failure's report: its text, the line end and the
// empty line before the trace.
std::string panicOf(const std::string& text) {
    return "panic: " + text + "\n\n";
}

TEST(HelpScreens, EachRequestPrintsItsScreenAndEndsWithStatusZero) {
    const struct {
        Words words;
        // Refers to one of the screens above. Standard output must equal it exactly, so text
        // before or after the screen fails the case as well.
        const std::string& screen;
    } cases[] = {
        {{"--help"}, fullScreen},
        {{"-h"}, fullScreen},
        {{"-help"}, fullScreen},
        {{"--h"}, fullScreen},
        {{"help"}, fullScreen},
        {{"h"}, fullScreen},
        {{"--help", "--help"}, fullScreen},
        {{"--help=true"}, fullScreen},
        {{"-h="}, fullScreen},
        // The screen shows declared defaults, never the values given.
        {{"--protocol", "tcp", "--help"}, fullScreen},
        {{"--", "help"}, fullScreen},
        {{"--host", "a", "--port", "1", "--address", "/a", "help"}, fullScreen},
        {{"help", "help"}, topicScreen},
        {{"help", "h"}, topicScreen},
        {{"h", "help"}, topicScreen},
        {{"-h", "help"}, topicScreen},
        {{"-h", "h", "xyz"}, topicScreen},
    };
    for (const auto& c : cases) {
        const auto run = runVantrel(c.words);
        EXPECT_EQ(run.exitStatus, 0) << shown(c.words);
        EXPECT_EQ(run.out, c.screen) << shown(c.words);
        EXPECT_EQ(run.err, "") << shown(c.words);
    }
}

// A word after the help request that is neither "help" nor "h" is an unknown topic, even if it
// looks like an option, as --port does. The first such word decides: in "--help foo help" it is
// foo. Unlike a usage error, this failure leaves standard output empty.
TEST(HelpScreens, AnUnknownTopicPrintsNothingAndFails) {
    const struct {
        Words words;
        std::string topic;
    } cases[] = {
        {{"-h", "xyz"}, "xyz"},
        {{"help", "xyz"}, "xyz"},
        {{"help", "--port"}, "--port"},
        {{"--help", "foo", "help"}, "foo"},
        // The topic is printed as given, without quoting.
        {{"help", "a\"b\\"}, "a\"b\\"},
    };
    for (const auto& c : cases) {
        const auto run = runVantrel(c.words);
        EXPECT_EQ(run.exitStatus, 2) << shown(c.words);
        EXPECT_EQ(run.out, "") << shown(c.words);
        EXPECT_TRUE(startsWith(run.err, panicOf("No help topic for '" + c.topic + "'"))) << run.err;
    }
}

// The usage texts of the option lines start in one column on every screen
// that the program prints.
TEST(HelpScreens, UsageColumnsLineUpOnEveryScreen) {
    // The three word lists bring up the full, the short and the topic screen in that order. Only
    // the column is checked here, on what the program really prints, so the check does not lean on
    // the expected strings above.
    for (const Words& words : {Words{"--help"}, Words{}, Words{"help", "help"}}) {
        const std::string screen = runVantrel(words).out;
        // Starts at the first option line, because the headings and the name and usage lines
        // before it do not follow the column.
        std::size_t start = screen.find("   --host");
        ASSERT_NE(start, std::string::npos) << shown(words) << screen;
        int lines = 0;
        while (start < screen.size()) {
            const auto end = screen.find('\n', start);
            // Must stop the test: npos + 1 wraps round to 0, so going on after a last line without
            // a line feed would start again at the top of the screen and never finish.
            ASSERT_NE(end, std::string::npos) << shown(words);
            const std::string line = screen.substr(start, end - start);
            // Searching from index 36 and finding index 36 means that a character other than a
            // blank stands there. Together with the blank required at index 35, this pins the
            // start of the usage text from both sides.
            EXPECT_EQ(line.find_first_not_of(' ', 36), 36u) << shown(words) << line;
            EXPECT_EQ(line[35], ' ') << shown(words) << line;
            EXPECT_NE(line.back(), ' ') << shown(words) << line;
            start = end + 1;
            ++lines;
        }
        // Seven is the count on the topic screen; the other two have an eighth line for --help.
        // The bound also fails a screen whose list breaks off early.
        EXPECT_GE(lines, 7) << shown(words);
    }
}

// Each usage error: "Incorrect Usage: " on standard error, the full help
// screen on standard output, then the fatal failure with the same text.
TEST(UsageErrors, ReportTheFirstErrorWithTheFullScreen) {
    const struct {
        Words words;
        // Expected twice on standard error, after "Incorrect Usage: " and after "panic: ". The
        // kinds of error name the option differently. A refused value gives the name with one
        // dash, however many were typed. A missing argument repeats the word with its dashes and
        // any "=", trimmed of white space. An undefined option loses up to two dashes and gets one
        // back, so --HOST is reported as -HOST and ---host as --host.
        std::string error;
    } cases[] = {
        {{"--protocol", "sctp"},
         "invalid value \"sctp\" for flag -protocol: protocol must be either 'udp' or 'tcp'"},
        {{"--slip=maybe"}, "invalid value \"maybe\" for flag -slip: parse error"},
        {{"--protocol", "UDP"},
         "invalid value \"UDP\" for flag -protocol: protocol must be either 'udp' or 'tcp'"},
        {{"--protocol", "bad", "--protocol", "udp"},
         "invalid value \"bad\" for flag -protocol: protocol must be either 'udp' or 'tcp'"},
        {{"-protocol="}, "flag needs an argument: -protocol="},
        {{"--protocol", ""}, "invalid value \"\" for flag -protocol: protocol must be either 'udp' or 'tcp'"},
        {{"--port", "09"}, "invalid value \"09\" for flag -port: parse int32 \"09\": invalid syntax"},
        {{"--port", " 9000"},
         "invalid value \" 9000\" for flag -port: parse int32 \" 9000\": invalid syntax"},
        {{"--port", "2147483648"},
         "invalid value \"2147483648\" for flag -port: parse int32 \"2147483648\": value out of range"},
        {{"--port", "abc", "-h"},
         "invalid value \"abc\" for flag -port: parse int32 \"abc\": invalid syntax"},
        {{"--port", ""}, "invalid value \"\" for flag -port: parse int32 \"\": invalid syntax"},
        // The name as typed, without its dashes.
        {{"-h=no"}, "invalid value \"no\" for flag -h: parse error"},
        {{"--help=false", "--slip=2"}, "invalid value \"2\" for flag -slip: parse error"},
        {{"--host", "a", "--port", "1", "--address", "/a", "--help=false", "--port"},
         "flag needs an argument: --port"},
        // Refused values are quoted with escapes, so any bytes read back.
        {{"--slip=a\"b\\c"}, "invalid value \"a\\\"b\\\\c\" for flag -slip: parse error"},
        {{"--port", "\t\x01\xff\xc3\xa9"},
         "invalid value \"\\t\\x01\\xffé\" for flag -port: parse int32 \"\\t\\x01\\xffé\": invalid syntax"},
        {{"--host="}, "flag needs an argument: --host="},
        // An empty attached value never takes the next word.
        {{"--host=", "--port", "9000", "--address", "/a"}, "flag needs an argument: --host="},
        {{"--host"}, "flag needs an argument: --host"},
        {{"--address", "/a", " --port\t"}, "flag needs an argument: --port"},
        {{"-hx"}, "flag provided but not defined: -hx"},
        {{"--HOST", "a"}, "flag provided but not defined: -HOST"},
        {{"--version"}, "flag provided but not defined: -version"},
        {{"---host", "a"}, "flag provided but not defined: --host"},
        {{"--bogus=1"}, "flag provided but not defined: -bogus"},
        {{"-bogus"}, "flag provided but not defined: -bogus"},
        {{"--=x"}, "flag provided but not defined: -"},
        // A byte of 128 or more counts as a Latin-1 letter after one dash.
        {{"-\xc3\xa9"}, "flag provided but not defined: -\xc3\xa9"},
        // Scanning stops at the first error; a missing option hides behind it.
        {{"--host", "a", "--bogus", "--port", "x"}, "flag provided but not defined: -bogus"},
        {{"--port", "1x", "--bogus"},
         "invalid value \"1x\" for flag -port: parse int32 \"1x\": invalid syntax"},
    };
    for (const auto& c : cases) {
        const auto run = runVantrel(c.words);
        EXPECT_EQ(run.exitStatus, 2) << shown(c.words);
        // The screen goes to standard output in full for each error, including the case where -h
        // comes after a bad port: the error is met first, so the run ends with status 2 and not as
        // a help request.
        EXPECT_EQ(run.out, fullScreen) << shown(c.words);
        EXPECT_TRUE(startsWith(run.err, "Incorrect Usage: " + c.error + "\n\n" + panicOf(c.error)))
            << shown(c.words) << "\n"
            << run.err;
    }
}

TEST(UsageErrors, AMultiLineTextIsIndentedInTheFatalFailure) {
    // A refused value is quoted with escapes, so its line feed shows up as a backslash and an n,
    // and the message stays on one line.
    const auto run = runVantrel({"--slip=a\nb"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(
        startsWith(run.err, "Incorrect Usage: invalid value \"a\\nb\" for flag -slip: parse error\n\n"))
        << run.err;
    // A topic is not quoted, so its line feed reaches the fatal report as it is, and the report
    // puts a tab before the continued line. The expected start is written out because panicOf adds
    // no such tab.
    const auto run2 = runVantrel({"-h", "two\nlines"});
    EXPECT_TRUE(startsWith(run2.err, "panic: No help topic for 'two\n\tlines'\n\n")) << run2.err;
}

TEST(MissingOptions, ShortScreenThenTheNamesInTableOrder) {
    const struct {
        Words words;
        // The names come in the order host, port, address, whatever the order of the words, and a
        // single name takes "flag" instead of "flags". In several rows an early word ends the
        // scan, such as "-", "-5" or a blank one, and options after it count as not given. In the
        // row with "-.5" the port was read before that word, so only host and address are missing.
        std::string missing;
    } cases[] = {
        {{}, "Required flags \"host, port, address\" not set"},
        {{"--host", "a", "--port", "1"}, "Required flag \"address\" not set"},
        {{"--address", "/a"}, "Required flags \"host, port\" not set"},
        // The host is the text --port; 9000 is a positional word.
        {{"--host", "--port", "9000", "--address", "/a"}, "Required flag \"port\" not set"},
        {{"--", "--host", "a", "--port", "1", "--address", "/a"},
         "Required flags \"host, port, address\" not set"},
        {{"", "--host", "a", "--port", "1", "--address", "/a"},
         "Required flags \"host, port, address\" not set"},
        {{" \xe3\x80\x80", "--host", "a"}, "Required flags \"host, port, address\" not set"},
        {{"-", "--host", "a"}, "Required flags \"host, port, address\" not set"},
        {{"-5", "--host", "a"}, "Required flags \"host, port, address\" not set"},
        {{"-\xd7x", "--host", "a"}, "Required flags \"host, port, address\" not set"},
        {{"--port", "1", "-.5", "--host", "a"}, "Required flags \"host, address\" not set"},
        {{"foo", "help", "--host", "a", "--port", "1", "--address", "/a"},
         "Required flags \"host, port, address\" not set"},
        {{"--help=false", "--host", "a", "--port", "1"}, "Required flag \"address\" not set"},
    };
    for (const auto& c : cases) {
        const auto run = runVantrel(c.words);
        EXPECT_EQ(run.exitStatus, 2) << shown(c.words);
        EXPECT_EQ(run.out, shortScreen) << shown(c.words);
        // The report starts directly with the panic text: a missing option gets no "Incorrect
        // Usage" line, and its screen is the short one.
        EXPECT_TRUE(startsWith(run.err, panicOf(c.missing))) << shown(c.words) << "\n" << run.err;
    }
}

// What one run did and what reached its receiver; `bytes` is empty if no datagram came in before
// the wait ended.
struct Sent {
    RunResult run;
    std::optional<Bytes> bytes;
};

// Runs `words` with "{port}" replaced by the receiver's port in the form
// `portForm` gives. A run that is not meant to send gets a short wait.
Sent sendTo(Words words, const std::function<std::string(int)>& portForm, bool meantToSend = true) {
    // Made before the program runs, since the words need its port and the system can keep a
    // datagram only for a socket that is already open.
    UdpReceiver receiver;
    for (auto& word : words) {
        const auto at = word.find("{port}");
        if (at != std::string::npos) {
            // 6 is the length of "{port}". With port 9000 and the form "0x%x", "-port={port}"
            // becomes "-port=0x2328". Only the first placeholder in a word is replaced, and
            // `words` is a copy, so the caller's list keeps its placeholders for the next form.
            word.replace(at, 6, portForm(receiver.port()));
        }
    }
    auto run = runVantrel(words);
    // The long wait applies only if the run was meant to send and also ended with status 0. A
    // failed run therefore does not cost two seconds before its test reports it.
    return {run,
            receiver.receive(std::chrono::milliseconds(meantToSend && run.exitStatus == 0 ? 2000 : 100))};
}

// Gives the conversion a name that can be passed as a port form; std::to_string is overloaded and
// cannot be handed over without a cast.
std::string decimal(int port) {
    return std::to_string(port);
}

// `format` must hold exactly one conversion, for an integer. The longest results here have eight
// characters, such as "0o177777" for port 65535, and snprintf would cut a longer one to fit the
// buffer.
std::string formatted(const char* format, int port) {
    char text[64];
    std::snprintf(text, sizeof text, format, port);
    return text;
}

// Collects the remainders of halving from the right: 5 gives "1", then "01", then "101", and so
// "0b101". Zero or a negative number would give "0b" without digits, so a port must be positive.
std::string binary(int port) {
    std::string digits;
    for (; port > 0; port /= 2) {
        digits.insert(digits.begin(), static_cast<char>('0' + port % 2));
    }
    return "0b" + digits;
}

// The spellings must all be read as the receiver's own number. One that is accepted but read as
// another value sends the datagram elsewhere, and the case then fails for want of bytes.
TEST(Sends, PortFormsAllReachTheSamePort) {
    const std::function<std::string(int)> forms[] = {
        decimal,
        [](int port) { return "+" + decimal(port); },
        [](int port) { return formatted("0x%x", port); },
        [](int port) { return formatted("0X%X", port); },
        [](int port) { return formatted("0x_%x", port); },
        [](int port) { return formatted("0o%o", port); },
        [](int port) { return formatted("0O%o", port); },
        [](int port) { return formatted("0%o", port); },
        [](int port) { return formatted("00%o", port); },
        binary,
        [](int port) { return "0B" + binary(port).substr(2); },
        [](int port) {
            auto text = decimal(port);
            // Port 54321 becomes "5_43_21". At least four digits are needed, or nothing would
            // follow the second underscore.
            return text.substr(0, 1) + "_" + text.substr(1, 2) + "_" + text.substr(3);
        },
    };
    // Each form is tried as the next word after --port and attached after "=", so both ways of
    // giving a value are covered.
    const Words portWords[] = {{"--port", "{port}"}, {"-port={port}"}};
    for (const auto& form : forms) {
        for (const auto& portWord : portWords) {
            Words words = {"--host", "127.0.0.1", "--address", "/x"};
            words.insert(words.end(), portWord.begin(), portWord.end());
            const auto sent = sendTo(words, form);
            // The real port differs from run to run, so the failure message shows the form applied
            // to 1234 instead, such as 0x4d2.
            EXPECT_EQ(sent.run.exitStatus, 0) << form(1234) << " " << sent.run.err;
            ASSERT_TRUE(sent.bytes.has_value()) << form(1234);
            // The address "/x" and the lone comma of an empty type list, each ended with a zero
            // byte and padded to a multiple of four bytes.
            EXPECT_EQ(hex(*sent.bytes), "2f 78 00 00 2c 00 00 00");
        }
    }
}

TEST(Sends, WhatTheOptionsStoreIsWhatArrives) {
    const struct {
        Words words;
        // The address, a blank, the type tags after a comma, then each argument as its tag and
        // value; floats appear as their bits, so 2.5 is 40200000. Blanks belong to the values: "
        // /x  ," is the address " /x " followed by the separating blank. Repeated lists are joined
        // before they are paired: arguments 1 and 2,3 with types i,s and i give i:1 s:2 i:3.
        std::string decoded;
    } cases[] = {
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x"}, "/x ,"},
        {{"--address", "/x", "-port={port}", "-host", "127.0.0.1"}, "/x ,"},
        {{"--host=127.0.0.1", "--port", "{port}", "--address", "/x", "extra", "words"}, "/x ,"},
        // Option words lose white space at both ends, attached values too;
        // a value given as the next word is taken as it is.
        {{" --host=127.0.0.1\t", "\xc2\xa0--port\xe3\x80\x80", "{port}", "--address", " /x "}, " /x  ,"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address= /x \xe2\x80\xa8"}, " /x ,"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "-x"}, "-x ,"},
        // Lists are cut at every comma; pieces are not trimmed.
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "--arg", "x, y"}, "/x ,ss s:x s: y"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "--arg", "a,,b"},
         "/x ,sss s:a s: s:b"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "--arg", "a,"}, "/x ,ss s:a s:"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "--arg", ""}, "/x ,s s:"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "--arg", "1", "--arg", "2,3",
          "--type", "i,s", "--type", "i"},
         "/x ,isi i:1 s:2 i:3"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "--type", "i,f", "--arg", "1",
          "--arg", "2.5"},
         "/x ,if i:1 f:40200000"},
        // The last value wins; the check runs on each one.
        {{"--host", "0.0.0.0", "--host", "127.0.0.1", "--port", "1", "--port", "{port}", "--address", "/y",
          "--address", "/x", "--protocol", "tcp", "--protocol", "udp"},
         "/x ,"},
        // An empty word ends the scan: what follows it is never read.
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "", "--bogus"}, "/x ,"},
        {{"--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "\t", "--port"}, "/x ,"},
        {{"--help=false", "--host", "127.0.0.1", "--port", "{port}", "--address", "/x", "-h=0"}, "/x ,"},
    };
    for (const auto& c : cases) {
        const auto sent = sendTo(c.words, decimal);
        EXPECT_EQ(sent.run.exitStatus, 0) << shown(c.words) << sent.run.err;
        EXPECT_EQ(sent.run.out, "") << shown(c.words);
        EXPECT_EQ(sent.run.err, "") << shown(c.words);
        ASSERT_TRUE(sent.bytes.has_value()) << shown(c.words);
        EXPECT_EQ(decodeWithLiblo(*sent.bytes), c.decoded) << shown(c.words);
    }
}

// The bare option turns framing on and leaves the next word alone. An empty attached value also
// means true here, whereas --host= is a usage error. With repeated options the last one decides.
TEST(Sends, SlipTakesOnlyAnAttachedValue) {
    const struct {
        Words rest;
        bool slip;
    } cases[] = {
        {{"--slip"}, true},
        {{"--slip", "false"}, true},  // false is a positional word
        {{"--slip=false"}, false},
        {{"--slip=0"}, false},
        {{"--slip=F"}, false},
        {{"--slip="}, true},
        {{"-slip=True"}, true},
        {{"--slip", "--slip=FALSE"}, false},
        // Every switch word, each spelling of true and of false.
        {{"--slip=1"}, true},
        {{"--slip=t"}, true},
        {{"--slip=T"}, true},
        {{"--slip=TRUE"}, true},
        {{"--slip=true"}, true},
        {{"--slip=f"}, false},
        {{"--slip=False"}, false},
    };
    for (const auto& c : cases) {
        Words words = {"--host", "127.0.0.1", "--port", "{port}", "--address", "/x"};
        words.insert(words.end(), c.rest.begin(), c.rest.end());
        const auto sent = sendTo(words, decimal);
        EXPECT_EQ(sent.run.exitStatus, 0) << shown(c.rest) << sent.run.err;
        ASSERT_TRUE(sent.bytes.has_value()) << shown(c.rest);
        // A framed message has the byte c0 at both ends. This message contains neither c0 nor db,
        // the two bytes that SLIP escapes, so everything in between stays the same.
        EXPECT_EQ(hex(*sent.bytes), c.slip ? "c0 2f 78 00 00 2c 00 00 00 c0" : "2f 78 00 00 2c 00 00 00")
            << shown(c.rest);
    }
}

// The option accepts any 32-bit integer, and 0x7fffffff is just the largest one. The test
// therefore requires only that no usage error, missing-option report or help screen appears, and
// leaves open how the run itself ends.
TEST(Sends, PortsOutsideTheNetworkRangeAreNotUsageErrors) {
    for (const std::string port : {"-1", "0", "65536", "-2147483648", "0x7fffffff"}) {
        const auto run = runVantrel({"--host", "127.0.0.1", "--port", port, "--address", "/x"});
        EXPECT_EQ(run.err.find("Incorrect Usage"), std::string::npos) << port << run.err;
        EXPECT_EQ(run.err.find("Required"), std::string::npos) << port << run.err;
        EXPECT_EQ(run.out.find("NAME:"), std::string::npos) << port;
    }
}

TEST(StreamOrder, TextsAppearInTheOrderTheyAreWritten) {
    // With both streams merged into one text, their relative order can be checked: the usage line
    // from standard error, the screen from standard output, then the fatal report. A screen held
    // in a buffer until exit would come last and fail the comparison.
    const auto usage = runVantrel({"--bogus"}, {.mergeStreams = true});
    const std::string error = "flag provided but not defined: -bogus";
    EXPECT_EQ(usage.exitStatus, 2);
    EXPECT_TRUE(
        startsWith(usage.combined, "Incorrect Usage: " + error + "\n\n" + fullScreen + panicOf(error)))
        << usage.combined;

    const auto missing = runVantrel({}, {.mergeStreams = true});
    EXPECT_TRUE(
        startsWith(missing.combined, shortScreen + panicOf("Required flags \"host, port, address\" not set")))
        << missing.combined;

    const auto topic = runVantrel({"help", "nope"}, {.mergeStreams = true});
    EXPECT_TRUE(startsWith(topic.combined, panicOf("No help topic for 'nope'"))) << topic.combined;
}

TEST(StreamOrder, NothingIsSentAfterAnyCommandLineError) {
    const Words tails[] = {{"--bogus"}, {"--help"}, {"help"}, {"help", "x"}, {"--port", "x"}};
    for (const auto& tail : tails) {
        // These words alone would send a message, so it is the appended tail that has to prevent
        // it. The tail comes last on purpose: the valid options have been read by then, and still
        // nothing may go out.
        Words words = {"--host", "127.0.0.1", "--port", "{port}", "--address", "/x"};
        words.insert(words.end(), tail.begin(), tail.end());
        const auto sent = sendTo(words, decimal, false);
        EXPECT_FALSE(sent.bytes.has_value()) << shown(tail);
    }
}

TEST(StreamOrder, AClosedStandardOutputChangesNoStatus) {
    EXPECT_EQ(runVantrel({"--help"}, {.closeStdout = true}).exitStatus, 0);
    EXPECT_EQ(runVantrel({"--help"}, {.brokenStdout = true}).exitStatus, 0);
    // Standard error must go on to "panic: " after the usage line, which shows that failing to
    // write the screen in between does not cut the report short.
    const auto broken = runVantrel({"--bogus"}, {.brokenStdout = true});
    EXPECT_EQ(broken.exitStatus, 2);
    EXPECT_TRUE(startsWith(broken.err, "Incorrect Usage: flag provided but not defined: -bogus\n\npanic: "))
        << broken.err;
}

}  // namespace
