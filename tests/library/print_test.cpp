// The printing forms on their own: the oscdump form's floats against the C
// library's printf, its stamps and the forms of the tags oscdump cannot read;
// the exact form's numbers read back bit for bit and its escapes; the JSON
// form's shapes. (tests/unit/print_peers_test.cpp holds the forms against
// oscdump itself and Python's json.)
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "allocation_counter.h"
#include "message_bytes.h"
#include "osc/print.h"
#include "osc/reader.h"

namespace {

using namespace message_bytes;

std::string oscdumpMessage(const Bytes& bytes) {
    std::string out;
    osc::appendOscdumpMessage(readMessage(bytes), out);
    return out;
}

TEST(OscdumpForm, StampsEachMessageAsOscdumpDoes) {
    // The innermost bundle's time tag, never an enclosing one's; 0 as it is;
    // "immediately" and a message alone take the time of arrival.
    const auto one = Message("/in").i(7).bytes();
    const std::uint64_t outer = 0xe875470000000001, inner = 0xe875470100000002;
    const auto packet = bundle(outer, {one, bundle(inner, {one, Message("/deep").s("x").bytes()}),
                                       bundle(0, {one}), bundle(1, {one}), one});
    const osc::TimeTag arrival{0x1234567890abcdef};
    std::string ours;
    osc::appendOscdumpPacket(read(packet), arrival, ours);
    EXPECT_EQ(ours,
              "e8754700.00000001 /in i 7\n"
              "e8754701.00000002 /in i 7\n"
              "e8754701.00000002 /deep s \"x\"\n"
              "00000000.00000000 /in i 7\n"
              "12345678.90abcdef /in i 7\n"
              "e8754700.00000001 /in i 7\n");

    std::string alone;
    osc::appendOscdumpLine(osc::oscdumpTime(std::nullopt, arrival), readMessage(one), alone);
    EXPECT_EQ(alone, "12345678.90abcdef /in i 7\n");
}

TEST(OscdumpForm, PrintsTheTagsOscdumpCannotReadInFormsOfItsOwn) {
    EXPECT_EQ(oscdumpMessage(Message("/x").r(0x01020304).tag('[').i(1).tag('[').tag(']').tag(']').bytes()),
              "/x r[i[]] RGBA [0x01 0x02 0x03 0x04] [ 1 [ ] ]");
}

// An "f" or "d" argument of exactly these bits: copied in, since passing a
// float by value goes through an x87 register on i686, which makes a
// signalling NaN quiet.
osc::ArgumentView floatArgument(std::uint32_t bits) {
    osc::ArgumentView argument{'f', 0.0f};
    std::memcpy(std::get_if<float>(&argument.Value), &bits, sizeof bits);
    return argument;
}

osc::ArgumentView doubleArgument(std::uint64_t bits) {
    osc::ArgumentView argument{'d', 0.0};
    std::memcpy(std::get_if<double>(&argument.Value), &bits, sizeof bits);
    return argument;
}

// Floats that are short decimals, where the printing takes its fast paths,
// and their neighbours: k / 10^j, whole numbers with trailing zeros, powers
// of ten, the ties of "%f".
std::vector<std::uint32_t> shortDecimalBits() {
    std::vector<std::uint32_t> bits;
    const auto add = [&](float value) {
        const auto exact = std::bit_cast<std::uint32_t>(value);
        bits.insert(bits.end(), {exact, exact + 1, exact - 1, exact | 0x80000000U});
    };
    float scale = 1;
    for (int places = 0; places <= 9; ++places, scale *= 10) {
        for (int k = 1; k <= 30000; k += places < 4 ? 1 : 7) {
            add(static_cast<float>(k) / scale);
        }
    }
    for (float power = 1e-12f; power < 1e12f; power *= 10) {
        for (int digit = 1; digit <= 99; ++digit) {
            add(static_cast<float>(digit) * power);
        }
    }
    for (int odd = 1; odd < 2000; odd += 2) {  // odd / 2^7: x * 10^6 ends in .5
        add(static_cast<float>(odd) / 128.0f);
    }
    // Exact decimals of 8 digits and more, such as 3 / 2^10 = 0.0029296875,
    // which a shorter text (0.002929688) reads back to.
    for (int power = 1; power <= 40; ++power) {
        for (int odd = 1; odd < 400; odd += 2) {
            add(std::ldexp(static_cast<float>(odd), -power));
        }
    }
    return bits;
}

TEST(OscdumpForm, PrintsFloatsAsPrintfDoes) {
    // The float's own fast path against the C library's "%f", on many more
    // values than oscdump is sent.
    auto tried = floatBitsToTry(200000);
    const auto decimals = shortDecimalBits();
    tried.insert(tried.end(), decimals.begin(), decimals.end());
    for (const auto bits : tried) {
        char expected[400];
        std::snprintf(expected, sizeof expected, "%f", static_cast<double>(std::bit_cast<float>(bits)));
        std::string ours;
        osc::appendOscdumpArgument(floatArgument(bits), ours);
        ASSERT_EQ(ours, expected) << std::hex << bits;
    }
}

// ---- the exact form

std::string exact(const osc::ArgumentView& argument) {
    std::string out;
    osc::appendExactArgument(argument, out);
    return out;
}

// Reads back a float or double of the exact form, "nan(0x...)" included.
template <class Float, class Bits>
Bits readBack(const std::string& text) {
    if (text.rfind("nan(0x", 0) == 0) {
        Bits bits = 0;
        std::from_chars(text.data() + 6, text.data() + text.size() - 1, bits, 16);
        return bits;
    }
    // The C library's reader: libstdc++ 12's std::from_chars reads some
    // doubles one step off on i686 (5.676522045010656e+31).
    char* end = nullptr;
    Float value{};
    if constexpr (std::is_same_v<Float, float>) {
        value = std::strtof(text.c_str(), &end);
    } else {
        value = std::strtod(text.c_str(), &end);
    }
    EXPECT_EQ(end, text.c_str() + text.size()) << text;
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(ExactForm, FloatsReadBackToTheSameBits) {
    for (const auto bits : floatBitsToTry(200000)) {
        const auto text = exact(floatArgument(bits));
        ASSERT_EQ((readBack<float, std::uint32_t>(text)), bits) << text;
    }
    for (const auto bits : doubleBitsToTry(200000)) {
        const auto text = exact(doubleArgument(bits));
        ASSERT_EQ((readBack<double, std::uint64_t>(text)), bits) << text;
    }
    EXPECT_EQ(exact(osc::ArgumentView{'f', 0.1f}), "0.1");
    EXPECT_EQ(exact(osc::ArgumentView{'f', -0.0f}), "-0");
    EXPECT_EQ(exact(osc::ArgumentView{'f', std::bit_cast<float>(0xffc00000U)}), "-nan");
    EXPECT_EQ(exact(osc::ArgumentView{'f', std::bit_cast<float>(0x7fa00001U)}), "nan(0x7fa00001)");
    EXPECT_EQ(exact(osc::ArgumentView{'d', 1e300}), "1e+300");
}

TEST(ExactForm, FloatsAreWrittenAsStdToCharsWritesThem) {
    // The short decimals' fast path against the plain std::to_chars.
    auto tried = floatBitsToTry(200000);
    const auto decimals = shortDecimalBits();
    tried.insert(tried.end(), decimals.begin(), decimals.end());
    for (const auto bits : tried) {
        const float value = std::bit_cast<float>(bits);
        if (std::isnan(value)) {
            continue;
        }
        char expected[64];
        *std::to_chars(expected, expected + sizeof expected - 1, value).ptr = '\0';
        ASSERT_EQ(exact(floatArgument(bits)), expected) << std::hex << bits;
    }
}

TEST(ExactForm, EscapesEveryByteThatIsNotPrintableAscii) {
    const auto message = Message("/a b\"\\\x01\xff")
                             .s("tab\tcr\rlf\n'q'")
                             .S("")
                             .c('\'')
                             .c(0)
                             .c(0x1f600)
                             .c(-1)
                             .b({0x00, 0xff})
                             .b({})
                             .i(-3)
                             .h(-4)
                             .t(1)
                             .tag('N')
                             .bytes();
    std::string out;
    osc::appendExactMessage(readMessage(message), out);
    EXPECT_EQ(
        out,
        "\"/a b\\\"\\\\\\x01\\xff\" sSccccbbihtN \"tab\\tcr\\rlf\\n'q'\" \"\" '\\'' '\\x00' '\\u{1f600}' "
        "'\\u{ffffffff}' <00ff> <> -3 -4 00000000.00000001 Nil");
}

TEST(ExactForm, ACharacterIsAByteEscapeUpTo0xffAndACodeFromThereOn) {
    const struct {
        std::int32_t code;
        const char* text;
    } cases[] = {
        {0x7e, "'~'"},     {0x7f, "'\\x7f'"},     {0x80, "'\\x80'"},           {0xfe, "'\\xfe'"},
        {0xff, "'\\xff'"}, {0x100, "'\\u{100}'"}, {-0x100, "'\\u{ffffff00}'"}, {-0xff, "'\\u{ffffff01}'"},
    };
    for (const auto& each : cases) {
        std::string out;
        osc::appendExactMessage(readMessage(Message("/c").c(each.code).bytes()), out);
        EXPECT_EQ(out, std::string("\"/c\" c ") + each.text) << std::hex << each.code;
    }
}

// ---- the JSON form

TEST(JsonForm, WritesTheStatedShapes) {
    std::string out;
    osc::appendJsonMessage(readMessage(Message("/mixer/fader1")
                                           .i(1)
                                           .f(0.75f)
                                           .s("caf\xe9")
                                           .tag('[')
                                           .tag('N')
                                           .tag(']')
                                           .h(-5)
                                           .f(NAN)
                                           .bytes()),
                           out);
    EXPECT_EQ(out, R"({"address":"/mixer/fader1","types":"ifs[N]hf","args":[{"type":"i","value":1},)"
                   R"({"type":"f","value":0.75},{"type":"s","value":"caf\u00e9","latin1":true},)"
                   R"({"type":"[","value":[{"type":"N","value":null}]},{"type":"h","value":"-5"},)"
                   R"({"type":"f","value":"NaN","bits":"7fc00000"}]})");

    // A bundle grouped, the extras in front of its own fields only.
    out.clear();
    const auto packet = bundle(0xe875470000000001, {Message("/a").f(2.0f).bytes(), bundle(1, {})});
    osc::appendJsonPacket(read(packet), {osc::TimeTag{5}, "[::1]:9000", "tcp"}, out);
    EXPECT_EQ(out, R"({"time":"00000000.00000005","sender":"[::1]:9000","protocol":"tcp",)"
                   R"("bundle":"e8754700.00000001","elements":[)"
                   R"({"address":"/a","types":"f","args":[{"type":"f","value":2.0}]},)"
                   R"({"bundle":"00000000.00000001","elements":[]}]})");
}

// Views built by hand whose Value is not what Tag calls for: every form
// prints the neutral form for every data tag and every other alternative,
// and the tags without data (or unknown to the forms) print as always,
// whatever Value holds. The JSON stays JSON for any tag byte.
template <std::size_t... Index>
std::vector<osc::ArgumentView::Variant> everyAlternative(std::index_sequence<Index...>) {
    return {osc::ArgumentView::Variant(std::in_place_index<Index>)...};
}

struct ThreeForms {
    std::string oscdump, exact, json;
};

ThreeForms printed(const osc::ArgumentView& view) {
    ThreeForms forms;
    osc::appendOscdumpArgument(view, forms.oscdump);
    osc::appendExactArgument(view, forms.exact);
    osc::appendJsonArgument(view, forms.json);
    return forms;
}

TEST(EveryForm, ValueNotOfItsTagPrintsTheNeutralForm) {
    using Variant = osc::ArgumentView::Variant;
    const auto alternatives = everyAlternative(std::make_index_sequence<std::variant_size_v<Variant>>());
    // Each data tag and the one alternative that fits it.
    const std::pair<char, std::size_t> dataTags[] = {
        {'i', 1}, {'c', 1}, {'h', 2}, {'f', 3}, {'d', 4}, {'s', 5},
        {'S', 5}, {'b', 6}, {'r', 7}, {'m', 8}, {'t', 9},
    };
    for (const auto& [tag, fits] : dataTags) {
        // The fitting alternative prints its value, never the neutral form.
        EXPECT_EQ(printed({tag, alternatives[fits]}).json.find(R"("value":"?")"), std::string::npos) << tag;
        for (std::size_t held = 0; held < alternatives.size(); ++held) {
            if (held == fits) {
                continue;
            }
            SCOPED_TRACE(std::string(1, tag) + " holding alternative " + std::to_string(held));
            const ThreeForms forms = printed({tag, alternatives[held]});
            EXPECT_EQ(forms.oscdump, std::string(1, tag) + "?");
            EXPECT_EQ(forms.exact, std::string(1, tag) + "?");
            EXPECT_EQ(forms.json, std::string(R"({"type":")") + tag + R"(","value":"?"})");
        }
    }

    struct NoData {
        char tag;
        ThreeForms forms;
    };
    const NoData noData[] = {
        {'T', {"#T", "#T", R"({"type":"T","value":true})"}},
        {'F', {"#F", "#F", R"({"type":"F","value":false})"}},
        {'N', {"Nil", "Nil", R"({"type":"N","value":null})"}},
        {'I', {"Infinitum", "Infinitum", R"({"type":"I","value":null})"}},
        {'[', {"[", "[", ""}},
        {']', {"]", "]", ""}},
        {'x', {"", "", R"({"type":"x","value":null})"}},
        {'"', {"", "", R"({"type":"\"","value":null})"}},
        {'\\', {"", "", R"({"type":"\\","value":null})"}},
        {'\n', {"", "", R"({"type":"\n","value":null})"}},
        {'\xff', {"", "", R"({"type":"\u00ff","value":null})"}},
    };
    for (const auto& c : noData) {
        for (const auto& held : alternatives) {
            SCOPED_TRACE(std::string(1, c.tag) + " holding alternative " + std::to_string(held.index()));
            const ThreeForms forms = printed({c.tag, held});
            EXPECT_EQ(forms.oscdump, c.forms.oscdump);
            EXPECT_EQ(forms.exact, c.forms.exact);
            EXPECT_EQ(forms.json, c.forms.json);
        }
    }
}

TEST(EveryForm, RoomNoStringHoldsIsBadAllocNeverLengthError) {
    // A view too long for its escapes to fit in any string: the call fails
    // before it reads a byte, and leaves the string as it was.
    const char byte = 'x';
    const std::string_view endless(&byte, std::string().max_size() / 2);
    std::string out = "kept";
    EXPECT_THROW(osc::appendJsonString(endless, out), std::bad_alloc);
    EXPECT_THROW(osc::appendExactString(endless, out), std::bad_alloc);
    EXPECT_EQ(out, "kept");
}

TEST(EveryForm, AllocatesNothingInAStringWithRoom) {
    const auto packet = bundle(
        0xe875470000000001, {Message("/mixer/fader1").i(7).f(0.75f).s("gain").bytes(), Message("/every\xff")
                                                                                           .s("caf\xe9\x01")
                                                                                           .S("x")
                                                                                           .b(Bytes(40, 0xc0))
                                                                                           .h(-1)
                                                                                           .d(1e300)
                                                                                           .t(5)
                                                                                           .c(0)
                                                                                           .r(1)
                                                                                           .m(2)
                                                                                           .bytes()});
    const auto view = read(packet);
    const osc::PacketView first = *std::get<osc::BundleView>(view).begin();
    const auto message = std::get<osc::MessageView>(first);
    std::string out;
    out.reserve(64 * 1024);
    const auto before = allocation_counter::allocations.load();
    for (int round = 0; round < 100; ++round) {
        out.clear();
        osc::appendOscdumpPacket(view, osc::TimeTag{1}, out);
        osc::appendExactMessage(message, out);
        osc::appendJsonPacket(view, {osc::TimeTag{2}, "127.0.0.1:9000", "udp"}, out);
        osc::appendJsonString("\xff", out);
        osc::appendHex(std::span(packet), out);
    }
    EXPECT_EQ(allocation_counter::allocations.load() - before, 0U);
    EXPECT_GT(out.size(), 1000U);
}

}  // namespace
