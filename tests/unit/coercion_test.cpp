// Type coercion: a table of conversions with the values at the edges of
// each type, held against liblo's lo_coerce where both give a value and
// naming each case where they part; handlers with coercion reached by
// messages whose tags differ, the converted arguments they see, the
// budget that pays for it to the step, and no allocation.
#include <gtest/gtest.h>

#include <lo/lo_lowlevel.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "library/allocation_counter.h"
#include "osc/writer.h"
#include "oscnet/coercion.h"
#include "oscnet/dispatch.h"

namespace {

using osc::ArgumentView;
using osc::Value;
using osc::net::coerceArgument;
using osc::net::Dispatcher;
using osc::net::Origin;
using osc::net::TimeTag;
using Coercion = Dispatcher::Coercion;

constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
constexpr float inf32 = std::numeric_limits<float>::infinity();
constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();
constexpr double inf64 = std::numeric_limits<double>::infinity();
constexpr std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t max32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
// 2^31 is exact as a float and is the first whole number past INT32_MAX. Floats just below it are
// 128 apart, so INT32_MAX itself, 2147483647, rounds up to this value, while its negative is
// exactly INT32_MIN and still fits an int32.
constexpr float twoTo31 = 2147483648.0F;

// Equal values, NaN equal to NaN and -0.0 apart from 0.0: bit for bit for
// the floats.
bool sameValue(const ArgumentView& a, const ArgumentView& b) {
    // This check comes first because the float branches below dereference b's accessor unchecked:
    // once the tags are equal, b holds the same kind of value as a.
    if (a.Tag != b.Tag) {
        return false;
    }
    // Comparing the bits tells -0.0 from 0.0, which == would call equal. NaN needs the second test
    // because two NaNs may differ in sign or payload, as can happen when one has passed through a
    // conversion between float and double.
    if (const auto f = a.asFloat32()) {
        return std::bit_cast<std::uint32_t>(*f) == std::bit_cast<std::uint32_t>(*b.asFloat32()) ||
               (std::isnan(*f) && std::isnan(*b.asFloat32()));
    }
    if (const auto d = a.asFloat64()) {
        return std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(*b.asFloat64()) ||
               (std::isnan(*d) && std::isnan(*b.asFloat64()));
    }
    if (const auto i = a.asInt32()) {
        return i == b.asInt32();
    }
    if (const auto h = a.asInt64()) {
        return h == b.asInt64();
    }
    // This serves s and S, and any tag that none of the accessors above read. For a tag without
    // text both sides are empty and compare equal, so has_value() turns that into false: a kind of
    // value this function cannot compare fails the test instead of passing unseen.
    return a.asString() == b.asString() && a.asString().has_value();
}

// One row of the table that two tests walk. The name does more than label a failure: the
// comparison with liblo collects names and checks them against a list, so renaming a row means
// changing that list too.
struct Conversion {
    const char* name;
    ArgumentView from;
    char to;
    std::optional<ArgumentView> expected;  // empty: no value, the handler is not taken
};

// Built on the first call and shared by both tests. The text rows hold views of string literals,
// which live as long as the program, so the table may keep them.
const std::vector<Conversion>& conversions() {
    // Rounding rows sit on ties, which go to the even neighbour: 16'777'217 is 2^24 + 1, halfway
    // between two floats, and becomes 2^24. 0x1.ffffffp127 is halfway between the largest float
    // and 2^128, so it becomes infinity, while the double one place below it gives the largest
    // float. Rows to i are judged after truncation: 2147483647.5 drops to INT32_MAX and is in
    // range, but -2147483649.0 is not. Keep the order of the rows, since the list of differences
    // from liblo follows it.
    static const std::vector<Conversion> table{
        {"i to h", {'i', min32}, 'h', ArgumentView{'h', std::int64_t{min32}}},
        {"i to f, exact", {'i', 16'777'216}, 'f', ArgumentView{'f', 16'777'216.0F}},
        {"i to f, nearest", {'i', 16'777'217}, 'f', ArgumentView{'f', 16'777'216.0F}},
        {"i to f, INT32_MIN", {'i', min32}, 'f', ArgumentView{'f', -twoTo31}},
        {"i to f, INT32_MAX rounds up to 2^31", {'i', max32}, 'f', ArgumentView{'f', twoTo31}},
        {"i to d, exact", {'i', max32}, 'd', ArgumentView{'d', 2147483647.0}},
        {"h to i, in range", {'h', std::int64_t{min32}}, 'i', ArgumentView{'i', min32}},
        {"h to i, 2^31", {'h', std::int64_t{1} << 31}, 'i', std::nullopt},
        {"h to i, below INT32_MIN", {'h', std::int64_t{min32} - 1}, 'i', std::nullopt},
        {"h to d, nearest", {'h', (std::int64_t{1} << 53) + 1}, 'd', ArgumentView{'d', 9007199254740992.0}},
        {"h to f, INT64_MIN", {'h', min64}, 'f', ArgumentView{'f', -9223372036854775808.0F}},
        {"f to i, truncated", {'f', 2.9F}, 'i', ArgumentView{'i', 2}},
        {"f to i, truncated toward zero", {'f', -2.9F}, 'i', ArgumentView{'i', -2}},
        {"f to i, -0.0", {'f', -0.0F}, 'i', ArgumentView{'i', 0}},
        {"f to i, 2^31", {'f', twoTo31}, 'i', std::nullopt},
        {"f to i, -2^31", {'f', -twoTo31}, 'i', ArgumentView{'i', min32}},
        {"f to i, NaN", {'f', nan32}, 'i', std::nullopt},
        {"f to i, infinity", {'f', inf32}, 'i', std::nullopt},
        {"f to h, 2^31", {'f', twoTo31}, 'h', ArgumentView{'h', std::int64_t{1} << 31}},
        {"f to h, 2^63", {'f', 9223372036854775808.0F}, 'h', std::nullopt},
        {"f to h, -2^63", {'f', -9223372036854775808.0F}, 'h', ArgumentView{'h', min64}},
        {"f to d, exact", {'f', 0.1F}, 'd', ArgumentView{'d', static_cast<double>(0.1F)}},
        {"f to d, NaN", {'f', nan32}, 'd', ArgumentView{'d', nan64}},
        {"d to f, nearest", {'d', 0.1}, 'f', ArgumentView{'f', 0.1F}},
        {"d to f, -0.0", {'d', -0.0}, 'f', ArgumentView{'f', -0.0F}},
        {"d to f, just below halfway past the largest float",
         {'d', 0x1.fffffefffffffp127},
         'f',
         ArgumentView{'f', std::numeric_limits<float>::max()}},
        {"d to f, halfway past the largest float", {'d', 0x1.ffffffp127}, 'f', ArgumentView{'f', inf32}},
        {"d to f, beyond every float", {'d', -1e300}, 'f', ArgumentView{'f', -inf32}},
        {"d to f, infinity", {'d', inf64}, 'f', ArgumentView{'f', inf32}},
        {"d to f, NaN", {'d', nan64}, 'f', ArgumentView{'f', nan32}},
        {"d to i, 2^31 - 0.5", {'d', 2147483647.5}, 'i', ArgumentView{'i', max32}},
        {"d to i, INT32_MIN - 0.5", {'d', -2147483648.5}, 'i', ArgumentView{'i', min32}},
        {"d to i, INT32_MIN - 1", {'d', -2147483649.0}, 'i', std::nullopt},
        {"d to h, 1e19", {'d', 1e19}, 'h', std::nullopt},
        {"s to S", {'s', std::string_view("fader")}, 'S', ArgumentView{'S', std::string_view("fader")}},
        {"S to s", {'S', std::string_view("")}, 's', ArgumentView{'s', std::string_view("")}},
        {"i to i, unchanged", {'i', -7}, 'i', ArgumentView{'i', -7}},
        {"T to i: not coerced", {'T', true}, 'i', std::nullopt},
        {"F to T: not coerced", {'F', false}, 'T', std::nullopt},
        {"i to T: not coerced", {'i', 1}, 'T', std::nullopt},
        {"i to s: not coerced", {'i', 1}, 's', std::nullopt},
        {"s to f: not coerced", {'s', std::string_view("1.5")}, 'f', std::nullopt},
        {"c to i: not coerced", {'c', std::int32_t{65}}, 'i', std::nullopt},
        {"t to h: not coerced", {'t', TimeTag{5}}, 'h', std::nullopt},
    };
    return table;
}

TEST(Coercion, ConvertsEachValueByTheTable) {
    for (const auto& conversion : conversions()) {
        SCOPED_TRACE(conversion.name);
        const auto got = coerceArgument(conversion.from, conversion.to);
        // Both sides must agree on whether there is a value before either is dereferenced below. A
        // failure here ends the whole test, so the rows after it are not tried.
        ASSERT_EQ(got.has_value(), conversion.expected.has_value());
        if (got) {
            EXPECT_TRUE(sameValue(*got, *conversion.expected));
        }
    }
}

TEST(Coercion, TagsCoerceLetterByLetterAtEqualLength) {
    using osc::net::coercible;
    // Each letter is held against the one at the same place: i to d, f to h, h to f and d to i.
    EXPECT_TRUE(coercible("ifhd", "dhfi"));
    // Brackets must stand at the same places in both; the letters inside them coerce as they do
    // outside.
    EXPECT_TRUE(coercible("sS[i]", "Ss[f]"));
    EXPECT_TRUE(coercible("", ""));
    EXPECT_FALSE(coercible("i", "ii"));
    // Equal length is not enough: "[" faces "i" here, and a bracket has no conversion to a number.
    EXPECT_FALSE(coercible("[i]", "iii"));
    EXPECT_FALSE(coercible("iT", "iF"));
    EXPECT_FALSE(coercible("b", "s"));
}

// liblo's value for a number, through lo_coerce.
std::optional<ArgumentView> libloCoerce(const ArgumentView& from, char to) {
    // lo_arg is a union, so the switch must fill the member that belongs to the source tag, the
    // same tag that is then passed to lo_coerce.
    lo_arg in{};
    switch (from.Tag) {
        case 'i':
            in.i = *from.asInt32();
            break;
        case 'h':
            in.h = *from.asInt64();
            break;
        case 'f':
            in.f = *from.asFloat32();
            break;
        case 'd':
            in.d = *from.asFloat64();
            break;
        // Tags other than the four numbers come back empty, which the caller would read as liblo
        // refusing the pair; it filters them out beforehand.
        default:
            return std::nullopt;
    }
    lo_arg out{};
    // lo_coerce takes the target type and place first, then the source, and returns 0 when it does
    // not convert, in which case `out` holds nothing to read.
    if (lo_coerce(static_cast<lo_type>(to), &out, static_cast<lo_type>(from.Tag), &in) == 0) {
        return std::nullopt;
    }
    switch (to) {
        case 'i':
            return ArgumentView{to, out.i};
        case 'h':
            return ArgumentView{to, std::int64_t{out.h}};
        case 'f':
            return ArgumentView{to, out.f};
        // Stands for 'd' and trusts the caller to pass one of i, h, f and d: another target would
        // have its result read as a double.
        default:
            return ArgumentView{to, out.d};
    }
}

// Where this library gives no value, liblo stores whatever its unchecked
// cast of a long double gives; everywhere else the two agree. The cases
// that part are named, each one, with what liblo gives on x86-64: h and d
// beyond 32 bits wrap (2^31 to INT32_MIN, INT32_MIN - 1 to INT32_MAX), f
// 2^31 gives INT32_MIN, NaN and infinity 0, f 2^63 INT64_MIN and d 1e19
// -8446744073709551616.
TEST(Coercion, AgreesWithLibloOnNumbersBesideTheNamedDifferences) {
    // In the order of the table, because the final comparison is between vectors. For example, "h
    // to i, 2^31" comes before "f to i, 2^31" here as it does there.
    const std::vector<std::string> differences{
        "h to i, 2^31", "h to i, below INT32_MIN", "f to i, 2^31", "f to i, NaN", "f to i, infinity",
        "f to h, 2^63", "d to i, INT32_MIN - 1",   "d to h, 1e19",
    };
    std::vector<std::string> parted;
    for (const auto& conversion : conversions()) {
        // Keeps the rows where both tags are numbers. A row such as "s to S" would get nothing
        // from libloCoerce and fail the assertion below, though it is no disagreement.
        if (std::string_view("ihfd").find(conversion.from.Tag) == std::string_view::npos ||
            std::string_view("ihfd").find(conversion.to) == std::string_view::npos) {
            continue;
        }
        SCOPED_TRACE(conversion.name);
        const auto ours = coerceArgument(conversion.from, conversion.to);
        const auto liblos = libloCoerce(conversion.from, conversion.to);
        ASSERT_TRUE(liblos.has_value()) << "liblo coerces every pair of numbers";
        // A row is noted as parted when this library gives no value. Where it does give one,
        // liblo's must be the same, so a differing value fails at once and cannot be excused by
        // the list.
        if (!ours) {
            parted.emplace_back(conversion.name);  // liblo hands the handler a value the sender never sent
            continue;
        }
        EXPECT_TRUE(sameValue(*ours, *liblos));
    }
    // Fails both ways: when a new row parts without being named, and when a named row no longer
    // parts.
    EXPECT_EQ(parted, differences);
}

// liblo coerces neither T nor F, to or from anything, as this library.
TEST(Coercion, LibloLeavesTrueAndFalseAloneToo) {
    lo_arg in{};
    lo_arg out{};
    in.i = 1;
    // Only the returned 0, meaning not coerced, is looked at; `out` is not read.
    EXPECT_EQ(lo_coerce(LO_TRUE, &out, LO_INT32, &in), 0);
    EXPECT_EQ(lo_coerce(LO_INT32, &out, LO_TRUE, &in), 0);
    EXPECT_EQ(lo_coerce(LO_FALSE, &out, LO_TRUE, &in), 0);
}

using Bytes = std::vector<std::uint8_t>;

// Returns the message as a packet of exactly the encoded size. The buffer has room for the largest
// message here, a string of 65'000 bytes with its address, tags and padding. If encoding fails,
// the EXPECT records it and the packet comes back empty; an ASSERT could not be used in a function
// that returns a value.
Bytes encode(const osc::Message& message) {
    Bytes out(70'000);
    const auto written = osc::encodeInto(message, out);
    EXPECT_TRUE(written.ok());
    out.resize(written.ok() ? written->size() : 0);
    return out;
}

// What a handler saw: its tags and each argument.
struct Seen {
    std::string tags;
    std::vector<ArgumentView> arguments;
    std::vector<std::string> texts;  // copies of s and S, which the view holds only during the call
};

// The handler keeps a reference to `seen`, so the vector must outlive every dispatch that can
// reach the handler. Text is copied inside the call, while the message it belongs to is still
// there.
Dispatcher::Handler recordInto(std::vector<Seen>& seen) {
    return [&seen](const osc::MessageView& message, TimeTag, const Origin&) {
        Seen one{std::string(message.typeTags()), {}, {}};
        for (const auto argument : message) {
            one.arguments.push_back(argument);
            if (const auto text = argument.asString()) {
                one.texts.emplace_back(*text);
            }
        }
        seen.push_back(std::move(one));
        return true;
    };
}

TEST(CoercingHandler, SeesTheMessageConvertedToItsOwnTags) {
    Dispatcher dispatcher;
    std::vector<Seen> coerced, exact, fallback;
    dispatcher.add("/fader", "fhsS", Coercion::on, recordInto(coerced));
    dispatcher.add("/fader", "fhsS", recordInto(exact));
    dispatcher.setFallback(recordInto(fallback));

    // The tags sent are "idSs" against the handlers' "fhsS", so every argument needs a conversion:
    // 1 becomes 1.0, -2.75 is cut toward zero to -2, and the two texts swap s and S with their
    // characters unchanged.
    const auto packet = encode(
        {"/fader", {Value::int32(1), Value::float64(-2.75), Value::symbol("ch1"), Value::string("a")}});
    const auto done = dispatcher.dispatch(packet);
    ASSERT_TRUE(done.ok());
    // Two handlers are registered at this address, and one call shows that only the coercing one
    // took the message.
    EXPECT_EQ(done->Calls, 1U);
    EXPECT_TRUE(exact.empty()) << "a handler without coercion takes equal tags only";
    EXPECT_TRUE(fallback.empty());
    ASSERT_EQ(coerced.size(), 1U);
    EXPECT_EQ(coerced[0].tags, "fhsS");
    ASSERT_EQ(coerced[0].arguments.size(), 4U);
    EXPECT_EQ(coerced[0].arguments[0].asFloat32(), 1.0F);
    EXPECT_EQ(coerced[0].arguments[1].asInt64(), -2);
    EXPECT_EQ(coerced[0].texts, (std::vector<std::string>{"ch1", "a"}));

    // Equal tags reach both, the coercing one with the message as it came.
    coerced.clear();
    // Here the tags are already "fhsS", so both handlers match.
    const auto same =
        encode({"/fader", {Value::float32(0.5F), Value::int64(9), Value::string("x"), Value::symbol("")}});
    ASSERT_TRUE(dispatcher.dispatch(same).ok());
    ASSERT_EQ(coerced.size(), 1U);
    ASSERT_EQ(exact.size(), 1U);
    EXPECT_EQ(coerced[0].arguments[0].asFloat32(), 0.5F);
    EXPECT_EQ(exact[0].arguments[1].asInt64(), 9);
}

// Tags that cannot coerce, and values that have no form in the handler's
// type, keep the message from the handler: it goes to the fallback.
TEST(CoercingHandler, TakesNoMessageWhoseTagsOrValuesDoNotCoerce) {
    struct Case {
        const char* name;
        const char* tags;
        osc::Message message;
    };
    // The first four cases have tags that coerce and fail on a value; the other five fail on the
    // tags alone. In "a second value out of range" the first argument converts well, 1.0 to 1, yet
    // the handler must not see a message converted halfway.
    const std::vector<Case> cases{
        {"NaN to i", "i", {"/a", {Value::float32(nan32)}}},
        {"2^31 to i", "i", {"/a", {Value::float32(twoTo31)}}},
        {"h beyond 32 bits to i", "i", {"/a", {Value::int64(std::int64_t{1} << 40)}}},
        {"a second value out of range", "ii", {"/a", {Value::float32(1), Value::float64(-inf64)}}},
        {"T to i", "i", {"/a", {Value::boolean(true)}}},
        {"F to T", "T", {"/a", {Value::boolean(false)}}},
        {"a string to a number", "f", {"/a", {Value::string("1")}}},
        {"one argument more", "f", {"/a", {Value::int32(1), Value::int32(2)}}},
        {"a number inside an array to a number outside",
         "fff",
         {"/a", {Value::openArray(), Value::int32(1), Value::closeArray()}}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        // A new dispatcher for each case, so that the handler of one case cannot take the message
        // of the next.
        Dispatcher dispatcher;
        std::vector<Seen> coerced, fallback;
        dispatcher.add("/a", one.tags, Coercion::on, recordInto(coerced));
        dispatcher.setFallback(recordInto(fallback));
        const auto done = dispatcher.dispatch(encode(one.message));
        ASSERT_TRUE(done.ok());
        EXPECT_TRUE(coerced.empty());
        EXPECT_EQ(fallback.size(), 1U);
        // The fallback ran, yet Calls stays 0: it counts calls of added handlers and leaves the
        // fallback out.
        EXPECT_EQ(done->Calls, 0U);
    }
}

// Every letter that has data is written back as it came around the ones
// that are converted, arrays included.
TEST(CoercingHandler, KeepsTheArgumentsItDoesNotConvert) {
    Dispatcher dispatcher;
    std::vector<Seen> coerced;
    // The message arrives as "ibcrmtTFNI[s]f", so three letters change: i to d, s to S inside the
    // array, and f to h. An int32 takes four bytes and a double eight, so what follows the first
    // argument moves to another offset and must still read the same.
    dispatcher.add("/a", "dbcrmtTFNI[S]h", Coercion::on, recordInto(coerced));
    const osc::Message message{
        "/a",
        {Value::int32(3), Value::blob({1, 2, 3, 4, 5}), Value::character(U'é'), Value::color({1, 2, 3, 4}),
         Value::midi({5, 6, 7, 8}), Value::timeTag(TimeTag{42}), Value::boolean(true), Value::boolean(false),
         Value::nil(), Value::impulse(), Value::openArray(), Value::string("in"), Value::closeArray(),
         Value::float32(-1.5F)}};
    ASSERT_TRUE(dispatcher.dispatch(encode(message)).ok());
    ASSERT_EQ(coerced.size(), 1U);
    const auto& args = coerced[0].arguments;
    // The brackets count as arguments when a message is walked, which makes fourteen and puts the
    // final h at index 13.
    ASSERT_EQ(args.size(), 14U);
    EXPECT_EQ(args[0].asFloat64(), 3.0);
    const auto blob = *args[1].asBlob();
    EXPECT_EQ(Bytes(blob.begin(), blob.end()), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(args[2].asChar(), U'é');
    EXPECT_EQ(args[3].asColor(), (osc::OSCColor{1, 2, 3, 4}));
    EXPECT_EQ(args[4].asMidi()->Data2, 8);
    EXPECT_EQ(args[5].asTimeTag(), TimeTag{42});
    EXPECT_EQ(coerced[0].tags, "dbcrmtTFNI[S]h");
    EXPECT_EQ(coerced[0].texts, std::vector<std::string>{"in"});
    // -1.5 is cut toward zero, giving -1; rounding down would give -2.
    EXPECT_EQ(args[13].asInt64(), -1);
}

// A packet is charged for each coercion: the steps that dispatch says it
// spent are enough, and one fewer reaches no handler.
TEST(CoercingHandler, IsPaidForToTheStep) {
    Dispatcher dispatcher;
    int calls = 0;
    for (int i = 0; i < 3; ++i) {
        // Three handlers with the same tags, each of them charged for its own coercion.
        dispatcher.add("/a", "fs", Coercion::on, [&](const osc::MessageView&, TimeTag, const Origin&) {
            ++calls;
            return true;
        });
    }
    const auto packet = encode({"/a", {Value::int32(1), Value::symbol(std::string(500, 'x'))}});
    // Measured under the default limits, which are ample for this packet; the figure then serves
    // as the exact budget further down.
    const auto spent = dispatcher.dispatch(packet)->Steps;
    EXPECT_EQ(calls, 3);

    Dispatcher exact;
    exact.add("/a", "is", [](const osc::MessageView&, TimeTag, const Origin&) { return true; });
    exact.add("/a", "is", [](const osc::MessageView&, TimeTag, const Origin&) { return true; });
    exact.add("/a", "is", [](const osc::MessageView&, TimeTag, const Origin&) { return true; });
    // 3 * 500 / 2 is 750: the three handlers together copy at least 1'500 bytes of text, and the
    // charge must rise by more than half a step for each.
    EXPECT_GT(spent, exact.dispatch(packet)->Steps + 3 * 500 / 2)
        << "each coercion pays for the bytes it copies";

    calls = 0;
    // The second number limits handler calls. Three calls are far below 4096, so the steps alone
    // decide what happens here.
    dispatcher.setLimits({spent, 4096});
    EXPECT_EQ(dispatcher.dispatch(packet)->TooCostly, 0U);
    EXPECT_EQ(calls, 3);
    calls = 0;
    dispatcher.setLimits({spent - 1, 4096});
    EXPECT_EQ(dispatcher.dispatch(packet)->TooCostly, 1U);
    // None of the three ran, not even the first: the whole message is paid for before any handler
    // is called.
    EXPECT_EQ(calls, 0);
}

// Built against the bound: a datagram-sized string that a thousand
// coercing handlers would each copy (reaching them alone is well within
// the budget). The default limits stop it before one copy is made.
TEST(CoercingHandler, AThousandCopiesOfADatagramAreTooCostly) {
    Dispatcher dispatcher;
    int calls = 0;
    for (int i = 0; i < 1000; ++i) {
        dispatcher.add("/a", "s", Coercion::on, [&](const osc::MessageView&, TimeTag, const Origin&) {
            ++calls;
            return true;
        });
    }
    // The packet's s equals the handlers' s, so all thousand calls fit the default limits although
    // the string is 65'000 bytes long.
    EXPECT_EQ(dispatcher.dispatch(encode({"/a", {Value::string(std::string(65'000, 'x'))}}))->TooCostly, 0U)
        << "equal tags copy nothing";
    EXPECT_EQ(calls, 1000);
    calls = 0;
    // The same text sent as a symbol now needs S to s for each handler, which would come to about
    // 65 million bytes copied for one datagram.
    const auto packet = encode({"/a", {Value::symbol(std::string(65'000, 'x'))}});
    const auto done = dispatcher.dispatch(packet);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->TooCostly, 1U);
    EXPECT_EQ(calls, 0);
    // A message stopped for its cost leaves the step budget reported as wholly spent, so later
    // messages of the same packet would have nothing left to draw on.
    EXPECT_EQ(done->Steps, dispatcher.limits().Steps);
}

// Holds dispatch with coercion to no heap allocation, by reading the counter before and after two
// hundred dispatches whose arguments all have to be converted to doubles.
TEST(CoercingHandler, DispatchesWithoutAllocating) {
    Dispatcher dispatcher;
    double sum = 0;
    dispatcher.add("/a", "dd", Coercion::on, [&](const osc::MessageView& message, TimeTag, const Origin&) {
        for (const auto argument : message) {
            sum += *argument.asFloat64();
        }
        return true;
    });
    // Adds 2.5 to the sum at each dispatch; the packet below adds 2 - 1 = 1.
    const auto packet = encode({"/a", {Value::int32(2), Value::float32(0.5F)}});
    const auto large = encode({"/a", {Value::int32(2), Value::int64(-1)}});
    // Runs before the counter is read, so an allocation made on the first dispatch alone would not
    // show here. It does add to the sum.
    ASSERT_TRUE(dispatcher.dispatch(packet).ok());
    // From here to the second reading nothing in the loop may allocate, the handler included; it
    // just adds numbers to a captured variable.
    const auto before = allocation_counter::allocations.load();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(dispatcher.dispatch(packet).ok());
        ASSERT_TRUE(dispatcher.dispatch(large).ok());
    }
    EXPECT_EQ(allocation_counter::allocations.load(), before);
    // 101 rather than 100 because of the dispatch before the loop: 252.5 + 100 = 352.5. Every
    // partial sum is exact in a double, so plain equality holds. The sum also proves that the
    // handler ran each time, without which the allocation check would mean little.
    EXPECT_EQ(sum, 101 * 2.5 + 100 * 1.0);
}

}  // namespace
