// The packet reader against two decoders that it did not write: liblo
// (lo_message_deserialise, messages only) and oscpack (ReceivedPacket). On
// random packets of the encoder, on hand-made packets of every tag and on
// random damage done to valid packets, the verdict (accepted or refused) and
// the values agree; every deliberate disagreement is a named case with its
// reason, and any other fails the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "library/random_messages.h"
#include "osc/bundle.h"
#include "osc/reader.h"
#include "osc/writer.h"
#include "support/child_exit.h"
#include "support/decoder.h"
#include "support/receivers.h"
#include "unit/oscpack_reading.h"

namespace {

using testing_support::Bytes;
using testing_support::decodeWithLiblo;
using testing_support::format;
using testing_support::fromHex;
using testing_support::hex;
using testing_support::hexWord;
using testing_support::pastTheEnd;
using testing_support::readWithOscpack;

// The words of the support decoder's form: "i:-2", "f:3e800000" (bits),
// "s:hi", "b:010203", "r:01020304", a bare letter for T F N I. With
// `allValues`, the letters that form leaves bare get values too: "c:41",
// "t:0000000100000000", "m:00903c7f"; the brackets stay bare.
std::string wordOf(const osc::ArgumentView& argument, bool allValues) {
    const std::string tag(1, argument.Tag);
    const auto& v = argument.Value;
    switch (argument.Tag) {
        case 'i':
            return tag + ":" + format("%" PRId32, std::get<std::int32_t>(v));
        case 'h':
            return tag + ":" + format("%" PRId64, std::get<std::int64_t>(v));
        case 'f':
            return tag + ":" + format("%08" PRIx32, std::bit_cast<std::uint32_t>(std::get<float>(v)));
        case 'd':
            return tag + ":" + format("%016" PRIx64, std::bit_cast<std::uint64_t>(std::get<double>(v)));
        case 's':
        case 'S':
            return tag + ":" + std::string(std::get<std::string_view>(v));
        case 'b':
            return tag + ":" + hexWord(std::get<std::span<const std::uint8_t>>(v));
        case 'r': {
            const auto c = std::get<osc::OSCColor>(v);
            return tag + ":" + format("%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
        }
        case 'c':
            return allValues ? tag + ":" + format("%02x", std::get<std::int32_t>(v) & 0xff) : tag;
        case 't':
            return allValues ? tag + ":" + format("%016" PRIx64, std::get<osc::TimeTag>(v).Ntp) : tag;
        case 'm': {
            const auto m = std::get<osc::MidiMessage>(v);
            return allValues ? tag + ":" + format("%02x%02x%02x%02x", m.Port, m.Status, m.Data1, m.Data2)
                             : tag;
        }
        default:
            return tag;
    }
}

std::string textOf(const osc::PacketView& packet, bool allValues) {
    if (const auto* bundle = std::get_if<osc::BundleView>(&packet)) {
        std::string text = "#bundle " + format("%016" PRIx64, bundle->time().Ntp) + " [";
        for (const auto& element : *bundle) {
            text += " " + textOf(element, allValues) + " ;";
        }
        return text + " ]";
    }
    const auto& message = std::get<osc::MessageView>(packet);
    std::string text = std::string(message.address()) + " ," + std::string(message.typeTags());
    for (const auto& argument : message) {
        text += " " + wordOf(argument, allValues);
    }
    return text;
}

// What this library's reader makes of the packet, or nothing when it refuses it.
std::optional<std::string> readWithOurs(const Bytes& packet, bool allValues = true) {
    const auto read = osc::readPacket(packet, {16});
    if (!read) {
        return std::nullopt;
    }
    return textOf(read.value(), allValues);
}

// oscpack run in a child process, since it can crash on a damaged packet:
// what it read, "refused", or "crashed" when the child died of it.
std::string readWithOscpackApart(const Bytes& packet) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // A crash report of the sanitizers' runtime would only be noise here.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDERR_FILENO);
        const auto text = readWithOscpack(packet);
        const std::string reply = text ? "read " + *text : "refused";
        const char* at = reply.data();
        for (std::size_t left = reply.size(); left != 0;) {
            const ssize_t written = ::write(fds[1], at, left);
            if (written <= 0) {
                break;
            }
            at += written;
            left -= static_cast<std::size_t>(written);
        }
        testing_support::endChild(0);
    }
    ::close(fds[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A sanitizer build's runtime turns the fault into an exit status of its own.
    return WIFSIGNALED(status) || WEXITSTATUS(status) != 0 ? "crashed" : reply;
}

bool isBundle(const Bytes& packet) {
    return packet.size() >= 8 && std::equal(packet.begin(), packet.begin() + 8, "#bundle");
}

// Each peer's reading of the packet beside ours, and the named reason when
// they differ, or "" when the difference is unexplained.
struct Verdicts {
    std::optional<std::string> ours;
    std::optional<std::string> oursInLibloForm;
    std::optional<std::string> liblo;  // messages only
    std::optional<std::string> oscpack;
    bool oscpackCrashed = false;
};

// With `oscpackApart`, oscpack reads in a child process; `oscpackCrashed`
// says whether it died there.
Verdicts readWithAll(const Bytes& packet, bool oscpackApart = false) {
    Verdicts v;
    v.ours = readWithOurs(packet);
    v.oursInLibloForm = readWithOurs(packet, false);
    if (!isBundle(packet)) {
        v.liblo = decodeWithLiblo(packet);
    }
    if (!oscpackApart) {
        v.oscpack = readWithOscpack(packet);
        return v;
    }
    const auto reply = readWithOscpackApart(packet);
    v.oscpackCrashed = reply == "crashed";
    if (reply.starts_with("read ")) {
        v.oscpack = reply.substr(5);
    }
    return v;
}

std::optional<osc::Error> ourError(const Bytes& packet) {
    const auto read = osc::readPacket(packet, {16});
    return read ? std::nullopt : std::optional(read.error());
}

bool hasTag(const Bytes& packet, std::string_view tags) {
    // The type tags of a message: the OSC-string after the address.
    const auto* begin = reinterpret_cast<const char*>(packet.data());
    const auto addressEnd = std::string_view(begin, packet.size()).find('\0');
    if (addressEnd == std::string_view::npos) {
        return false;
    }
    const auto tagsAt = (addressEnd & ~std::size_t{3}) + 4;
    if (tagsAt >= packet.size()) {
        return false;
    }
    const auto rest = std::string_view(begin + tagsAt, packet.size() - tagsAt);
    return rest.substr(0, rest.find('\0')).find_first_of(tags) != std::string_view::npos;
}

// Why liblo 0.31 differs from this reader, or "" when it should not.
std::string libloDifference(const Bytes& packet, const Verdicts& v) {
    if (isBundle(packet)) {
        return "";
    }
    if (v.oursInLibloForm && !v.liblo && hasTag(packet, "r[]")) {
        return "liblo 0.31 refuses r and arrays";
    }
    if (v.oursInLibloForm == v.liblo) {
        return "agree";
    }
    return "";
}

// Why oscpack differs from this reader, or "" when it should not.
std::string oscpackDifference(const Bytes& packet, const Verdicts& v) {
    if (v.oscpackCrashed && !v.ours) {
        return "oscpack crashes on a packet this reader refuses";
    }
    if (v.ours == v.oscpack) {
        return "agree";
    }
    if (!packet.empty() && packet[0] == '#' && !isBundle(packet) && !v.oscpack) {
        return "oscpack takes every packet that starts with # for a bundle";
    }
    const auto error = ourError(packet);
    if (!error) {
        return "";
    }
    if (v.oscpack && v.oscpack->find(pastTheEnd) != std::string::npos) {
        return "oscpack accepts a string or blob that runs past the end";
    }
    if (v.oscpack && error->Code == osc::ErrorCode::nonZeroPadding) {
        return "oscpack does not check padding";
    }
    if (v.oscpack && error->Code == osc::ErrorCode::trailingBytes) {
        return "oscpack ignores bytes after the last argument";
    }
    if (v.oscpack && error->Code == osc::ErrorCode::missingTypeTags) {
        return "oscpack reads a message without type tags";
    }
    return "";
}

// A message whose address cannot start with "#", which oscpack would take for
// a bundle (a named case of its own below).
osc::OSCMessage slashed(osc::OSCMessage message) {
    if (!message.Address.empty() && message.Address[0] == '#') {
        message.Address[0] = '/';
    }
    return message;
}

TEST(ReaderDifferential, RandomPacketsOfTheEncoderReadAlikeByAllThree) {
    library_tests::MessageMaker maker(17);
    for (int round = 0; round < 3000; ++round) {
        const auto message = slashed(maker.message());
        const auto packet = message.ToBytes();
        const auto v = readWithAll(packet);
        ASSERT_TRUE(v.ours.has_value()) << hex(packet);
        EXPECT_EQ(v.oscpack, v.ours) << hex(packet);
        EXPECT_NE(libloDifference(packet, v), "")
            << hex(packet) << "\nliblo: " << v.liblo.value_or("refused");
    }
}

TEST(ReaderDifferential, RandomBundlesReadAlikeByOscpack) {
    library_tests::MessageMaker maker(18);
    std::mt19937 random(18);
    for (int round = 0; round < 500; ++round) {
        osc::Bundle inner{osc::TimeTag{random()}, {slashed(maker.message())}};
        osc::Bundle bundle{osc::TimeTag::immediately(),
                           {slashed(maker.message()), inner, slashed(maker.message())}};
        const auto packet = bundle.ToBytes();
        ASSERT_TRUE(readWithOurs(packet).has_value());
        EXPECT_EQ(readWithOscpack(packet), readWithOurs(packet)) << hex(packet);
    }
}

// The packet writer's letters beyond the encoder's (t c S m and arrays) as
// well: random owning messages, and bundles of them, read alike.
TEST(ReaderDifferential, RandomPacketsOfThePacketWriterReadAlikeByAllThree) {
    library_tests::OwningMessageMaker maker(19, true);
    std::vector<std::uint8_t> buffer(4096);
    for (int round = 0; round < 2000; ++round) {
        const auto written = osc::encodeInto(maker.message(), buffer);
        ASSERT_TRUE(written.ok());
        const Bytes packet(written->begin(), written->end());
        const auto v = readWithAll(packet);
        ASSERT_TRUE(v.ours.has_value()) << hex(packet);
        EXPECT_EQ(v.oscpack, v.ours) << hex(packet);
        EXPECT_NE(libloDifference(packet, v), "")
            << hex(packet) << "\nliblo: " << v.liblo.value_or("refused");
    }
    for (int round = 0; round < 300; ++round) {
        osc::PacketWriter writer(buffer);
        writer.openBundle(osc::TimeTag{maker.bits()}).message(maker.message());
        writer.openBundle(osc::TimeTag{maker.bits()}).message(maker.message()).closeBundle();
        const auto written = writer.close();
        ASSERT_TRUE(written.ok());
        const Bytes packet(written->begin(), written->end());
        ASSERT_TRUE(readWithOurs(packet).has_value());
        EXPECT_EQ(readWithOscpack(packet), readWithOurs(packet)) << hex(packet);
    }
}

struct HandMade {
    const char* name;
    std::string packet;
    bool ours;
    bool liblo;
    bool oscpack;
    const char* reason;  // why the verdicts differ, where they do
};

// Hand-made packets: every tag each reader knows, and the faults where the
// readers part ways on purpose.
const HandMade handMade[] = {
    {"every core and extended tag liblo reads",
     "2f 61 00 00 2c 69 66 73 62 68 74 64 53 63 6d 54 46 4e 49 00 "
     "00 00 00 07 c0 00 00 00 61 00 00 00 00 00 00 01 0a 00 00 00 ff ff ff ff ff ff ff fe "
     "00 00 00 02 80 00 00 00 40 09 21 fb 54 44 2d 18 73 79 6d 00 00 00 00 41 00 90 3c 7f",
     true, true, true, ""},
    {"color", "2f 61 00 00 2c 72 00 00 01 02 03 04", true, false, true, "liblo 0.31 refuses r"},
    {"array", "2f 61 00 00 2c 5b 69 5d 00 00 00 00 00 00 00 01", true, false, true,
     "liblo 0.31 refuses arrays"},
    {"no type tags", "2f 61 00 00", false, false, true,
     "oscpack reads a message without type tags as one without arguments"},
    {"non-zero string padding", "2f 61 00 01 2c 00 00 00", false, false, true,
     "oscpack does not check padding"},
    {"non-zero blob padding", "2f 61 00 00 2c 62 00 00 00 00 00 01 07 01 00 00", false, false, true,
     "oscpack does not check padding"},
    {"bytes after the last argument", "2f 61 00 00 2c 69 00 00 00 00 00 01 00 00 00 02", false, false, true,
     "oscpack ignores bytes after the last argument"},
    {"address starting with #", "23 61 00 00 2c 00 00 00", true, true, false,
     "oscpack takes every packet that starts with # for a bundle"},
    {"unknown tag", "2f 61 00 00 2c 78 00 00", false, false, false, ""},
    {"argument cut short", "2f 61 00 00 2c 68 00 00 00 00 00 01", false, false, false, ""},
    {"blob size past the end", "2f 61 00 00 2c 62 00 00 00 00 00 09 00 00 00 00", false, false, true,
     "oscpack does not check a blob's size against the end of the packet"},
    {"unclosed array", "2f 61 00 00 2c 5b 69 00 00 00 00 01", false, false, false, ""},
};

TEST(ReaderDifferential, HandMadePacketsGetTheNamedVerdicts) {
    for (const auto& c : handMade) {
        SCOPED_TRACE(c.name);
        const auto packet = fromHex(c.packet);
        const auto v = readWithAll(packet);
        EXPECT_EQ(v.ours.has_value(), c.ours);
        EXPECT_EQ(v.liblo.has_value(), c.liblo);
        EXPECT_EQ(v.oscpack.has_value(), c.oscpack);
        if (v.ours && v.liblo) {
            EXPECT_EQ(v.oursInLibloForm, v.liblo);
        }
        if (v.ours && v.oscpack) {
            EXPECT_EQ(v.ours, v.oscpack);
        }
    }
}

// A blob size far past the end, found by the damage below: oscpack accepts
// the message and dies reading it, liblo and this reader refuse it.
TEST(ReaderDifferential, APacketThatCrashesOscpackIsRefusedWithItsError) {
    const auto packet = fromHex(
        "b2 2c 97 07 29 b0 12 00 2c 68 46 49 4e 46 62 62 73 54 00 00 42 f9 77 4b 11 dd ce 76 "
        "00 04 00 03 be e5 ec 00 00 00 00 02 92 e3 00 00 6d 6b cd 00");
    EXPECT_EQ(readWithOscpackApart(packet), "crashed");
    EXPECT_EQ(decodeWithLiblo(packet), std::nullopt);
    EXPECT_EQ(osc::readPacket(packet).error(), (osc::Error{osc::ErrorCode::sizePastEnd, 28}));
}

// Damage done to valid packets: a byte changed, the end cut or extended, a
// type tag replaced. Each verdict of the two peers either agrees with ours
// or differs for a named reason; the reasons met are counted.
TEST(ReaderDifferential, DamagedPacketsDifferOnlyForNamedReasons) {
    library_tests::MessageMaker maker(19);
    std::mt19937 random(19);
    std::map<std::string, int> reasons;
    std::string firstCrash;
    for (int round = 0; round < 3000; ++round) {
        auto packet = maker.message().ToBytes();
        switch (random() % 4) {
            case 0:
                packet[random() % packet.size()] = static_cast<std::uint8_t>(random());
                break;
            case 1:
                packet.resize(packet.size() - 4 * (1 + random() % (packet.size() / 4)));
                break;
            case 2:
                packet.resize(packet.size() + 4, static_cast<std::uint8_t>(random() % 2));
                break;
            default:
                if (hasTag(packet, "ihfdsbrTFNI")) {
                    const auto at =
                        std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size())
                            .find_first_of("ihfdsbrTFNI", 4);
                    packet[at] = static_cast<std::uint8_t>("ihfdsbrTFNIScmt[]x"[random() % 18]);
                }
                break;
        }
        if (packet.empty()) {
            continue;
        }
        const auto v = readWithAll(packet, true);
        const auto liblo = libloDifference(packet, v);
        const auto oscpack = oscpackDifference(packet, v);
        EXPECT_NE(liblo, "") << hex(packet) << "\nours:  " << v.oursInLibloForm.value_or("refused")
                             << "\nliblo: " << v.liblo.value_or("refused");
        EXPECT_NE(oscpack, "") << hex(packet) << "\nours:    " << v.ours.value_or("refused")
                               << "\noscpack: " << v.oscpack.value_or("refused");
        if (v.oscpackCrashed && firstCrash.empty()) {
            firstCrash = hex(packet);
        }
        ++reasons["liblo: " + liblo];
        ++reasons["oscpack: " + oscpack];
    }
    for (const auto& [reason, count] : reasons) {
        std::printf("%6d  %s\n", count, reason.c_str());
    }
    if (!firstCrash.empty()) {
        std::printf("first packet that oscpack crashed on: %s\n", firstCrash.c_str());
    }
}

}  // namespace
