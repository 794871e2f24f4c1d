// Word scanning and value storing, seen directly in what the scan yields and
// in the values the command's action receives.
#include <gtest/gtest.h>

#include "cmd/vantrel/commandline.h"
#include "cmd/vantrel/optioninteger.h"
#include "cmd/vantrel/scanning.h"

namespace {

using vantrel::Destinations;
using vantrel::ParseError;
using Words = std::vector<std::string_view>;
using Texts = std::vector<std::string_view>;

// Puts each word in brackets so that empty words and spaces at the edges show up in a failure
// message: {"a", ""} gives "[a] [] ".
std::string shown(const Words& words) {
    std::string text;
    for (const auto word : words) {
        text += "[" + std::string(word) + "] ";
    }
    return text;
}

// White space is matched as whole UTF-8 sequences: "\xc2\x85" is trimmed, but a bare "\x85" or a
// cut-off "\xe2\x80" stays. Where "\xa0" comes before c, the literal is split in two, because a
// hex escape takes in every hex digit that follows and c would become part of it.
TEST(TrimSpace, RemovesAsciiAndUnicodeSpacesAtBothEnds) {
    const struct {
        std::string_view word;
        std::string_view trimmed;
    } cases[] = {
        {" \t\n\v\f\rx \t\n\v\f\r", "x"},
        {"\xc2\x85x\xc2\x85", "x"},           // U+0085
        {"\xc2\xa0x\xc2\xa0", "x"},           // U+00A0
        {"\xe1\x9a\x80x\xe1\x9a\x80", "x"},   // U+1680
        {"\xe2\x80\x80x\xe2\x80\x8a", "x"},   // U+2000, U+200A
        {"\xe2\x80\xa8x\xe2\x80\xa9", "x"},   // U+2028, U+2029
        {"\xe2\x80\xafx\xe2\x81\x9f", "x"},   // U+202F, U+205F
        {"\xe3\x80\x80 \xe3\x80\x80x", "x"},  // U+3000, mixed with ASCII
        {"a b\xc2\xa0"
         "c",
         "a b\xc2\xa0"
         "c"},  // inside the word: kept
        // Not white space: zero-width space, byte-order mark, a space-like
        // vowel separator, and bytes that are not valid UTF-8.
        {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},
        {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},
        {"\xe1\xa0\x8ex", "\xe1\xa0\x8ex"},
        {"\x85x\xa0", "\x85x\xa0"},
        {"\xc2x\xc2", "\xc2x\xc2"},
        {"\xe2\x80 x", "\xe2\x80 x"},
        {"x\xe2\x80", "x\xe2\x80"},
        {" \xc2\xa0 ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // PrintToString escapes bytes that can't be printed, so a failing row stays readable.
        EXPECT_EQ(vantrel::trimSpace(c.word), c.trimmed) << testing::PrintToString(std::string(c.word));
    }
}

// Words are trimmed and options are still recognised after a positional word, until a marker ends
// the scan. A dash followed by a non-letter, as in "-5", is such a marker, and so are "help" and
// "h". In the row with " help " the marker itself is trimmed while the later " y " keeps its
// spaces. The last help flag wins: "--help=false" then "-help" gives true, and "-h" then
// "--help=0" gives false.
TEST(ScanWords, PositionalWordsAndWhereTheScanStops) {
    const struct {
        Words words;
        Texts positional;
        bool help;
    } cases[] = {
        {{"a", " b ", "--slip", "c"}, {"a", "b", "c"}, false},
        // Everything after these markers is positional and left as it is.
        {{"x", "--", "--host", " y "}, {"x", "--host", " y "}, false},
        {{" help ", "--host", " y "}, {"help", "--host", " y "}, false},
        {{"h", "-h"}, {"h", "-h"}, false},
        {{"-5", "--host", "a"}, {"-5", "--host", "a"}, false},
        {{"-.5"}, {"-.5"}, false},
        {{"-_x"}, {"-_x"}, false},
        {{"-\xd7x", "-h"}, {"-\xd7x", "-h"}, false},  // multiplication sign, not a letter
        {{"-\xf7x"}, {"-\xf7x"}, false},              // division sign
        {{"-\xabx"}, {"-\xabx"}, false},
        // A lone dash is positional and drops the rest; so does an empty word.
        {{"-", "--host", "a"}, {"-"}, false},
        {{"a", "", "b", "-h"}, {"a"}, false},
        {{"a", " \xc2\xa0", "b"}, {"a"}, false},
        {{"-h", "xyz", "-h"}, {"xyz"}, true},
        {{"--help=false", "-help"}, {}, true},
        {{"-h", "--help=0"}, {}, false},
    };
    for (const auto& c : cases) {
        const auto scan = vantrel::scanWords(c.words);
        EXPECT_EQ(scan.usageError, std::nullopt) << shown(c.words);
        EXPECT_EQ(scan.positional, c.positional) << shown(c.words);
        // The words "help" and "h" leave this flag false and stay in the positional list. It is
        // set by the help options alone.
        EXPECT_EQ(scan.helpRequested, c.help) << shown(c.words);
    }
}

// These bytes are letters in Latin-1, though alone they are not valid UTF-8. They border the
// non-letters of the test above: \xd6 and \xd8 lie on either side of \xd7, \xf6 and \xf8 on either
// side of \xf7. A letter makes the word an option name, so an unknown one is an error and not a
// positional word.
TEST(ScanWords, LatinOneLettersNameOptionsAfterOneDash) {
    for (const std::string_view word :
         {"-\xaa", "-\xb5", "-\xba", "-\xc0x", "-\xd6", "-\xd8", "-\xf6", "-\xf8", "-\xff"}) {
        const auto scan = vantrel::scanWords(Words{word});
        // The message holds the raw byte as given. An empty optional compares unequal to the text,
        // so a scan without an error fails here too.
        EXPECT_EQ(scan.usageError, "flag provided but not defined: -" + std::string(word.substr(1)))
            << testing::PrintToString(std::string(word));
    }
}

// Three words are wrong here: "--nope" and "--also" are unknown, and "x" is no port number. The
// first is the one reported, and the host stored before it is kept.
TEST(ScanWords, OnlyTheFirstErrorIsKept) {
    const auto scan = vantrel::scanWords(Words{"--host", "a", "--nope", "--port=x", "--also"});
    EXPECT_EQ(scan.usageError, "flag provided but not defined: -nope");
    EXPECT_EQ(scan.values.Host, "a");
}

// The pieces of a list value, read the plain way.
Texts plainPieces(std::string_view value) {
    // There is at least one piece: "" gives one empty piece and "," gives two. The pieces are
    // views into the caller's text, which has to outlive them.
    Texts pieces;
    for (;;) {
        const auto comma = value.find(',');
        // Without a comma the count is npos, and substr then takes all that is left.
        pieces.push_back(value.substr(0, comma));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        // A comma at the very end leaves an empty value here, and the next pass adds it as the
        // last piece.
        value.remove_prefix(comma + 1);
    }
}

// Commas are looked for eight bytes at a time, so they are placed at every
// offset in and across those words, in runs, and at either end.
TEST(ScanWords, ListValuesSplitAtEveryCommaWhereverItFalls) {
    // Counted from the start of the value, "abcdefg,abcdefg," has its commas on the last byte of
    // each group of eight and "abcdefgh," on the first byte of the second group. The last value
    // puts bytes with the high bit set beside commas.
    std::vector<std::string> values = {",",         ",,,,,,,,,",        "abcdefgh,",
                                       ",abcdefgh", "abcdefg,abcdefg,", "\x80,\xff,,"};
    for (std::size_t length = 0; length <= 40; ++length) {
        // A spacing of 1 fills the value with commas, 8 hits indexes 7, 15, 23 and so on, and 9
        // moves one place further in each group: 8, 17, 26, 35. Starting at 1 also keeps spacing -
        // 1 from wrapping and the inner step from being zero.
        for (std::size_t spacing = 1; spacing <= 9; ++spacing) {
            std::string value(length, 'x');
            for (std::size_t at = spacing - 1; at < length; at += spacing) {
                value[at] = ',';
            }
            values.push_back(value);
        }
    }
    for (const auto& value : values) {
        // A repeated list option adds to its list, and the --type between the two --arg options
        // must not mix into it.
        const auto scan = vantrel::scanWords(Words{"--arg", value, "--type", value, "--arg", value});
        Texts twice = plainPieces(value);
        const Texts once = twice;
        // The second copy is needed because a vector's insert may not take a range from that same
        // vector.
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(scan.values.Args, twice) << testing::PrintToString(value);
        EXPECT_EQ(scan.values.Types, once) << testing::PrintToString(value);
    }
}
// Copies the values out of the action. If the action isn't called, the result is a default
// Destinations, so callers check the count in calls as well. The lists hold string views, and the
// callers pass words made from literals, whose bytes outlive the run.
Destinations runAndCapture(const Words& words, int& calls) {
    Destinations seen;
    calls = 0;
    vantrel::runCommand(words, [&](const Destinations& values) {
        seen = values;
        ++calls;
    });
    return seen;
}

// An empty value counts as given: --arg "" adds one empty piece after "a" and "b", and --type ","
// gives two. "-1" is taken as the port's value despite its dash, and --slip takes no value, so the
// word after it stays positional.
TEST(RunCommand, TheActionGetsEveryStoredValue) {
    int calls = 0;
    const auto values = runAndCapture({"--host", "", "--port", "-1", "--address", "", "--arg", "a,b", "--arg",
                                       "", "--type", ",", "--protocol", "tcp", "--slip", "positional"},
                                      calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(values.Host, "");
    EXPECT_EQ(values.Port, -1);
    EXPECT_EQ(values.Address, "");
    EXPECT_EQ(values.Args, (Texts{"a", "b", ""}));
    EXPECT_EQ(values.Types, (Texts{"", ""}));
    EXPECT_EQ(values.Protocol, vantrel::Transport::tcp);
    EXPECT_TRUE(values.Slip);
}

// The option's name ends at the first "=", so "-address==/a=b " stores "=/a=b", with the trailing
// space trimmed.
TEST(RunCommand, DefaultsStandUntilAValueReplacesThem) {
    int calls = 0;
    const auto values = runAndCapture({"-host=h", "-port=0", "-address==/a=b "}, calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(values.Host, "h");
    EXPECT_EQ(values.Port, 0);
    EXPECT_EQ(values.Address, "=/a=b");
    EXPECT_EQ(values.Protocol, vantrel::Transport::udp);
    EXPECT_TRUE(values.Args.empty());
    EXPECT_TRUE(values.Types.empty());
    EXPECT_FALSE(values.Slip);
}

// Host, port and address are enough for the action to run, as the test above shows, so a count of
// 0 here is due to "-h" or "h".
TEST(RunCommand, AHelpScreenNeverCallsTheAction) {
    for (const Words& words : {Words{"--host", "a", "--port", "1", "--address", "/a", "-h"},
                               Words{"--host", "a", "--port", "1", "--address", "/a", "h"}}) {
        int calls = 0;
        // The capture has to start before the run. Reading it back also ends it, before the checks
        // below report anything.
        testing::internal::CaptureStdout();
        runAndCapture(words, calls);
        const auto printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(calls, 0) << shown(words);
        // With a start position of 0, rfind can match only at the beginning, so this asks whether
        // the output starts with that heading.
        EXPECT_EQ(printed.rfind("NAME:\n", 0), 0u) << shown(words);
    }
}

// The prefix picks the base, and a plain leading 0 means octal: 021450 is 8192 + 512 + 256 + 40 =
// 9000. One underscore may stand between digits or right after the prefix. The lowest value is
// written as -2147483647 - 1 because 2147483648 doesn't fit an int.
TEST(OptionInteger, ReadsSignsPrefixesAndUnderscores) {
    const struct {
        std::string_view text;
        std::int32_t value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"00", 0},
        {"0_0", 0},
        {"9000", 9000},
        {"+9000", 9000},
        {"-1", -1},
        {"9_000", 9000},
        {"1_2_3", 123},
        {"0x2328", 9000},
        {"0X2328", 9000},
        {"0xAbC", 0xabc},
        {"0x_23_28", 9000},
        {"0o21450", 9000},
        {"0O21450", 9000},
        {"0o_7", 7},
        {"021450", 9000},
        {"010", 8},
        {"0_10", 8},
        {"-010", -8},
        {"0b10001100101000", 9000},
        {"0B_1_0", 2},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0x7fffffff", 2147483647},
        {"-0x80000000", -2147483647 - 1},
        {"-0b10000000000000000000000000000000", -2147483647 - 1},
        {"0000000000000000000000000000000000000001", 1},
    };
    for (const auto& c : cases) {
        const auto read = vantrel::readOptionInteger(c.text);
        EXPECT_EQ(read.error, ParseError::none) << c.text;
        EXPECT_EQ(read.value, c.value) << c.text;
    }
}

// "09" fails because its leading 0 makes it octal. 2147483648 is accepted only with a minus sign.
TEST(OptionInteger, RefusesBadSyntaxAndValuesOutOfRange) {
    const struct {
        std::string_view text;
        ParseError error;
    } cases[] = {
        {"", ParseError::syntax},
        {"+", ParseError::syntax},
        {"-", ParseError::syntax},
        {"0x", ParseError::syntax},
        {"0b", ParseError::syntax},
        {"0o", ParseError::syntax},
        {"0x_", ParseError::syntax},
        {"_1", ParseError::syntax},
        {"1_", ParseError::syntax},
        {"1__0", ParseError::syntax},
        {"0x__1", ParseError::syntax},
        {"-_1", ParseError::syntax},
        {"_0x1", ParseError::syntax},
        {"0_x1", ParseError::syntax},
        {"09", ParseError::syntax},
        {"08", ParseError::syntax},
        {"0b2", ParseError::syntax},
        {"0o8", ParseError::syntax},
        {"0x1g", ParseError::syntax},
        {"12a", ParseError::syntax},
        {" 1", ParseError::syntax},
        {"1 ", ParseError::syntax},
        {"+-1", ParseError::syntax},
        {"--1", ParseError::syntax},
        {"1.0", ParseError::syntax},
        {"1e3", ParseError::syntax},
        {"\xd9\xa3", ParseError::syntax},  // an Arabic-Indic digit
        {"2147483648", ParseError::range},
        {"+2147483648", ParseError::range},
        {"-2147483649", ParseError::range},
        {"0x80000000", ParseError::range},
        {"4294967296", ParseError::range},
        {"18446744073709551617", ParseError::range},  // would wrap a 64-bit reader back to 1
        {"-99999999999999999999999999", ParseError::range},
        // The magnitude leaves the range before the bad character is reached.
        {"99999999999x", ParseError::range},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vantrel::readOptionInteger(c.text).error, c.error)
            << testing::PrintToString(std::string(c.text));
    }
}

// The reason comes from the error passed in and the text isn't read again: "1e99" is given here
// with a range error, although the reader refuses an exponent as bad syntax.
TEST(OptionInteger, TheReasonQuotesTheText) {
    EXPECT_EQ(vantrel::optionIntegerReason("a\"\t", ParseError::syntax),
              R"(parse int32 "a\"\t": invalid syntax)");
    EXPECT_EQ(vantrel::optionIntegerReason("1e99", ParseError::range),
              R"(parse int32 "1e99": value out of range)");
}

}  // namespace
