// Every speed choice the code keeps has its plain form compiled beside it
// (VANTREL_PLAIN_FORMS builds with the plain forms throughout); here each
// pair is held to the same result on the cases where a trick would go wrong:
// the integer reader at its limits, the argument typing with its failures and
// diagnostic lines, the comma split at empty pieces, the letter table on
// every byte value, the keyed hash's product and tail word, the address
// scan, the one-pass split of a pattern, and a part count's last word.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/scanning.h"
#include "cmd/vantrel/sending.h"
#include "cmd/vantrel/textforms.h"
#include "osc/detail/argtable.h"
#include "oscnet/address_scan.h"
#include "oscnet/keyed_hash.h"
#include "oscnet/pattern.h"

namespace {

using Texts = std::vector<std::string_view>;

// Value and error are folded into one string, so a single comparison covers both, including the
// value a reader leaves beside an error.
std::string shown(const vantrel::Parsed<std::int64_t>& parsed) {
    return std::to_string(parsed.value) + " error " + std::to_string(static_cast<int>(parsed.error));
}

TEST(PlainForms, TheIntegerReadersAgree) {
    // The fixed texts sit on both sides of each limit: 2147483647 and 2147483648 for signed 32
    // bits, 4294967295 and 4294967296 where an unsigned 32-bit count wraps, and the same pairs for
    // 64 bits. "99999999999x" is both too large for 32 bits and malformed, so the readers must
    // also agree on which error is reported.
    std::vector<std::string> texts = {"",
                                      "+",
                                      "-",
                                      "+-1",
                                      "-+1",
                                      "--1",
                                      "0",
                                      "-0",
                                      "+7",
                                      "007",
                                      " 1",
                                      "1 ",
                                      "1x",
                                      "x",
                                      "2147483647",
                                      "2147483648",
                                      "-2147483648",
                                      "-2147483649",
                                      "4294967295",
                                      "4294967296",
                                      "99999999999x",
                                      "9223372036854775807",
                                      "9223372036854775808",
                                      "-9223372036854775808",
                                      "-9223372036854775809",
                                      "18446744073709551615",
                                      "18446744073709551616",
                                      "123456789012345678901234567890"};
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        std::string text = random() % 3 == 0 ? "-" : "";
        // Lengths run from 0 to 20, so an empty text or a lone "-" can come up, and 20 digits go
        // past the 19 of the largest 64-bit value.
        const std::size_t length = random() % 21;
        for (std::size_t index = 0; index < length; ++index) {
            // Seven picks in eight draw from the ten digits alone and the eighth from all 13
            // characters. A stray sign or "x" therefore has a chance of about 3% per character,
            // and more than half of the 20-character texts stay pure digits that reach the
            // overflow checks.
            text += "0123456789+-x"[random() % (random() % 8 == 0 ? 13 : 10)];
        }
        texts.push_back(text);
    }
    for (const auto& text : texts) {
        // The same text can fall on different sides of the limit: 2147483648 is too large at 32
        // bits and fits at 64.
        for (const int bits : {32, 64}) {
            EXPECT_EQ(shown(vantrel::readIntegerFixedWidth(text, bits)),
                      shown(vantrel::readIntegerPlain(text, bits)))
                << '"' << text << "\" at " << bits << " bits";
        }
    }
}

// The message, the lines on standard output and any failure's text.
std::string built(osc::OSCMessage (*build)(std::string_view, std::span<const std::string_view>,
                                           std::span<const std::string_view>),
                  const Texts& args, const Texts& types) {
    // Every path from here must reach GetCapturedStdout below, since gtest allows only one capture
    // of standard output at a time.
    testing::internal::CaptureStdout();
    std::string text;
    try {
        const auto message = build("/a", args, types);
        for (const auto& arg : message.Args) {
            // The variant index shows which alternative is held, which the encoded bytes can't
            // show for letters such as T that carry no data.
            text += "[" + arg.Type + ":" + std::to_string(arg.Value.index()) + "]";
        }
        for (const auto byte : message.ToBytes()) {
            text += " " + std::to_string(byte);
        }
    } catch (const vantrel::Failure& failure) {
        // Assignment, not appending: a failure discards whatever text was gathered before it.
        text = "failure: " + failure.text();
    }
    return text + " out: " + testing::internal::GetCapturedStdout();
}

TEST(PlainForms, TypingInPlaceAndTypingThenMovingBuildTheSameMessage) {
    // Args and types pair up by position. "1e40" lies above the largest float, about 3.4e38, so
    // the last case compares how the two builders treat a value out of range.
    const struct {
        Texts args;
        Texts types;
    } cases[] = {
        {{}, {}},
        {{"1", "2.5", "hi", "0102", "", "", "", "9"}, {"i", "d", "s", "b", "T", "F", "N", "h"}},
        {{"1", "x"}, {"i"}},                    // the rest typed "s"
        {{"1"}, {"i", "f", "s"}},               // extra types ignored
        {{"1", "2"}, {"ii", "q"}},              // unhandled: a line each, an empty argument
        {{"1", "nope", "3"}, {"i", "i", "i"}},  // the second one fails
        {{"1e40"}, {"f"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(built(vantrel::buildMessageInPlace, c.args, c.types),
                  built(vantrel::buildMessagePlain, c.args, c.types));
    }
}

TEST(PlainForms, TheCommaSplitsAgree) {
    for (const std::string_view value :
         {"", ",", ",,", "a", "a,", ",a", "1,2,3", "ab,,cd,", "long piece,x"}) {
        // Both vectors start with a piece already in them, so a split that cleared or overwrote
        // earlier contents would show up against one that appends.
        std::vector<std::string_view> onePass{"before"};
        std::vector<std::string_view> plain{"before"};
        vantrel::appendPiecesInOnePass(onePass, value);
        vantrel::appendPiecesPlain(plain, value);
        EXPECT_EQ(onePass, plain) << '"' << value << '"';
    }
}

// What one argument gives under either dispatch: its size, its bytes and its
// diagnostic line.
template <class Dispatch>
std::string atomOf(const osc::OSCArg& arg, char letter, Dispatch dispatch) {
    const osc::detail::AtomSize sizer;
    // The sizing pass comes first because its result sets the buffer's length for the writing
    // pass.
    const std::size_t size = dispatch(arg, letter, sizer);
    std::string lines;
    const auto keep = [&](osc::DiagnosticSink::Pieces pieces) {
        for (const auto piece : pieces) {
            lines += piece;
        }
    };
    // One spare byte keeps the buffer non-empty at size 0 and stands as a guard: every byte is
    // printed, so an untouched one reads 238 and a write one past the size changes the text.
    std::vector<std::uint8_t> bytes(size + 1, 0xee);
    osc::detail::AtomWriter writer{bytes.data(), keep};
    dispatch(arg, letter, writer);
    std::string text = std::to_string(size) + " bytes";
    for (const auto byte : bytes) {
        text += " " + std::to_string(byte);
    }
    return text + (writer.at == bytes.data() + size ? "" : " wrote elsewhere") + " lines " + lines;
}

TEST(PlainForms, TheLetterTableAndTheSwitchOnTheLetterAgreeOnEveryByte) {
    const osc::ArgValue values[] = {std::monostate{},
                                    std::string("text"),
                                    std::int32_t{-2},
                                    std::int64_t{1} << 40,
                                    osc::NativeInt{-3},
                                    0.25f,
                                    -0.5,
                                    osc::Bytes{1, 2, 3},
                                    osc::OSCColor{1, 2, 3, 4},
                                    true};
    // The generic parameter lets atomOf pass the same dispatch first the const sizer and then the
    // writer. It is taken by reference so that the writer's position advances in atomOf's own
    // object.
    const auto table = [](const osc::OSCArg& arg, char letter, auto& on) {
        return osc::detail::atomOfTableLetter(arg, letter, on);
    };
    const auto plain = [](const osc::OSCArg& arg, char letter, auto& on) {
        return osc::detail::atomOfPlainLetter(arg, letter, on);
    };
    // The counter is an int because a char can't reach 256. Where char is signed, bytes from 128
    // up become negative letters, which a lookup by letter has to handle.
    for (int byte = 0; byte < 256; ++byte) {
        const char letter = static_cast<char>(byte);
        for (const auto& value : values) {
            // The count-and-character constructor makes a one-character type even for byte 0,
            // where a C string would come out empty.
            const osc::OSCArg arg{value, std::string(1, letter)};
            EXPECT_EQ(atomOf(arg, letter, table), atomOf(arg, letter, plain))
                << "letter " << byte << ", value kind " << value.index();
        }
    }
}

TEST(PlainForms, TheKeyedHashsProductAndTailWordAgree) {
    // The carries between the halves are where a product by halves goes
    // wrong: all-ones and top-bit operands beside random ones.
    std::vector<std::uint64_t> operands = {0,
                                           1,
                                           0xffff'ffffU,
                                           0x1'0000'0000ULL,
                                           ~std::uint64_t{0},
                                           std::uint64_t{1} << 63,
                                           0x9e37'79b9'7f4a'7c15ULL};
    std::mt19937_64 random(24);
    for (int i = 0; i < 200; ++i) {
        operands.push_back(random());
    }
    for (const auto a : operands) {
        for (const auto b : operands) {
            ASSERT_EQ(osc::net::foldedProduct(a, b), osc::net::foldedProductByHalves(a, b))
                << a << " * " << b;
        }
    }
    const std::string bytes = "\x01\x80\xff/mixer";
    for (std::size_t length = 0; length <= 8; ++length) {
        const std::string_view text(bytes.data(), length);
        std::uint64_t copied = 0;
        std::memcpy(&copied, text.data(), text.size());
        EXPECT_EQ(osc::net::tailWord(text), copied) << length;
    }
}

}  // namespace

TEST(PlainForms, TheAddressScansAgreeOnEveryPatternByteAtEveryPlace) {
    // Each pattern byte, and the bytes beside it in value (whose borrows a
    // word test could mistake for it), at every place of addresses from 0
    // to 40 bytes: the word scan's overlapping last word and its first.
    const std::string bytes = std::string("*?[{") + ")+>@Z\\z|\x80\xaa\xbf\xfb" + '\0' + '/';
    for (std::size_t size = 0; size <= 40; ++size) {
        const std::string plain(size, 'a');
        EXPECT_FALSE(osc::net::hasPatternByteByWords(plain)) << size;
        for (std::size_t at = 0; at < size; ++at) {
            for (const char byte : bytes) {
                std::string address = plain;
                address[at] = byte;
                ASSERT_EQ(osc::net::hasPatternByteByWords(address), osc::net::hasPatternBytePlain(address))
                    << size << " bytes, " << static_cast<int>(static_cast<unsigned char>(byte)) << " at "
                    << at;
            }
        }
    }
    std::mt19937 random(25);
    for (int i = 0; i < 20'000; ++i) {
        std::string address(random() % 300, '\0');
        for (auto& c : address) {
            c = static_cast<char>(random() % 4 == 0 ? "*?[{"[random() % 4] : 32 + random() % 96);
            if (random() % 16 != 0 && (c == '*' || c == '?' || c == '[' || c == '{')) {
                c = '/';
            }
        }
        ASSERT_EQ(osc::net::hasPatternByte(address), osc::net::hasPatternBytePlain(address)) << address;
    }
}

TEST(PlainForms, APatternSplitInOnePassHasThePartsOfTheSearches) {
    // Up to 256 bytes a pattern is split in the pass that finds its literal
    // parts; its parts must be the ones forEachPart() finds, each literal
    // exactly where it holds no wildcard and fits the longest part.
    std::mt19937 random(26);
    const std::string alphabet = "ab/*?[]{},-!";
    for (int i = 0; i < 20'000; ++i) {
        std::string text(random() % 40, 'a');
        for (auto& c : text) {
            c = alphabet[random() % (random() % 2 == 0 ? 3 : alphabet.size())];
        }
        const std::size_t longest = random() % 8;
        osc::net::Pattern pattern;
        if (!pattern.compile(text, longest)) {
            continue;
        }
        std::size_t part = 0;
        osc::net::forEachPart(text, [&](std::string_view expected) {
            const bool literal = expected.find_first_of("*?[{") == std::string_view::npos;
            EXPECT_EQ(pattern.isLiteral(part), literal) << text << " part " << part;
            if (literal) {
                EXPECT_EQ(pattern.literal(part), expected) << text << " part " << part;
                EXPECT_EQ(pattern.minimumLength(part), expected.size()) << text << " part " << part;
            }
            ++part;
            return true;
        });
        EXPECT_EQ(pattern.partCount(), part) << text;
    }
}

TEST(PlainForms, APartCountsLastWordCountsEachSlashOnce) {
    // The bytes past the last whole word are read as the address's last
    // eight, overlapping bytes already counted: a "/" at every place of
    // addresses of 0 to 40 bytes, alone and with one in every byte, and
    // bytes beside "/" in value, whose borrows a word test could take for it.
    for (std::size_t size = 0; size <= 40; ++size) {
        const std::string slashes(size, '/');
        ASSERT_EQ(osc::net::partCount(slashes), size + 1) << size;
        for (std::size_t at = 0; at < size; ++at) {
            for (const char other : {'.', '0', '\0', '\xaf'}) {
                std::string address(size, other);
                address[at] = '/';
                ASSERT_EQ(osc::net::partCount(address), 2U) << size << " bytes, a slash at " << at;
            }
        }
    }
}
