// The packet reader on any bytes: it never reads outside them, and every
// packet it accepts comes out again byte for byte when its views are written
// back, by a writer of this target's own and, for packets of the letters the
// library's encoder writes, by the encoder itself.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fuzz/finding.h"
#include "osc/bundle.h"
#include "osc/detail/checking.h"
#include "osc/message.h"
#include "osc/reader.h"
#include "osc/writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, so 0x01020304 becomes 01 02 03 04 on any host.
void putUint32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// High half first, which keeps all eight bytes in big-endian order.
void putUint64(Bytes& out, std::uint64_t value) {
    putUint32(out, static_cast<std::uint32_t>(value >> 32));
    putUint32(out, static_cast<std::uint32_t>(value));
}

// The padding is 1 to 4 zeros, never none, so the text always ends in a zero: "abc" gets one,
// "abcd" gets four.
void putString(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.resize(out.size() + 4 - text.size() % 4, 0);
}

// The branch is chosen by the type of the value held, not by the letter, so letters that share a
// type are written alike. A type that no branch names adds no bytes.
void putArgument(Bytes& out, const osc::ArgumentView& argument) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::int32_t>) {
                putUint32(out, static_cast<std::uint32_t>(value));
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                putUint64(out, static_cast<std::uint64_t>(value));
            } else if constexpr (std::is_same_v<T, float>) {
                // The bits are taken as they are, not converted, so a NaN keeps its payload and
                // the byte comparison holds.
                putUint32(out, std::bit_cast<std::uint32_t>(value));
            } else if constexpr (std::is_same_v<T, double>) {
                putUint64(out, std::bit_cast<std::uint64_t>(value));
            } else if constexpr (std::is_same_v<T, std::string_view>) {
                putString(out, value);
            } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
                // The count covers the data alone, without the padding. The outer % 4 turns a
                // padding of 4 into 0: 5 bytes get three zeros, 8 bytes get none, since a blob has
                // no terminator.
                putUint32(out, static_cast<std::uint32_t>(value.size()));
                out.insert(out.end(), value.begin(), value.end());
                out.resize(out.size() + (4 - value.size() % 4) % 4, 0);
            } else if constexpr (std::is_same_v<T, osc::OSCColor>) {
                out.insert(out.end(), {value.r, value.g, value.b, value.a});
            } else if constexpr (std::is_same_v<T, osc::MidiMessage>) {
                out.insert(out.end(), {value.Port, value.Status, value.Data1, value.Data2});
            } else if constexpr (std::is_same_v<T, osc::TimeTag>) {
                putUint64(out, value.Ntp);
            }
        },
        argument.Value);
}

// The message rebuilt as records, when the encoder writes all of its letters.
bool asRecords(const osc::MessageView& view, osc::OSCMessage& message) {
    message.Address = view.address();
    for (const auto& argument : view) {
        osc::ArgValue value;
        // The letter is tested along with the type here and for text below. An int32 under any
        // other letter matches no later type and ends at the TFNI test, which returns false.
        if (const auto* number = std::get_if<std::int32_t>(&argument.Value); number && argument.Tag == 'i') {
            value = *number;
        } else if (const auto* wide = std::get_if<std::int64_t>(&argument.Value)) {
            value = *wide;
        } else if (const auto* single = std::get_if<float>(&argument.Value)) {
            value = *single;
        } else if (const auto* twice = std::get_if<double>(&argument.Value)) {
            value = *twice;
        } else if (const auto* text = std::get_if<std::string_view>(&argument.Value);
                   text && argument.Tag == 's') {
            value = std::string(*text);
        } else if (const auto* blob = std::get_if<std::span<const std::uint8_t>>(&argument.Value)) {
            value = osc::Bytes(blob->begin(), blob->end());
        } else if (const auto* color = std::get_if<osc::OSCColor>(&argument.Value)) {
            // These four letters carry no data: the value stays as constructed, and the tag stored
            // beside it tells them apart.
            value = *color;
        } else if (std::string_view("TFNI").find(argument.Tag) == std::string_view::npos) {
            // The message is left partly filled here; recordsOf drops it.
            return false;
        }
        message.Args.push_back({std::move(value), std::string(1, argument.Tag)});
    }
    return true;
}

// Declared ahead because writeBundle and writeBack call each other for nested bundles.
void writeBack(Bytes& out, const osc::PacketView& packet);

// The packet rebuilt as records, when the encoder writes all of its letters.
std::optional<osc::BundleElement> recordsOf(const osc::PacketView& packet) {
    if (const auto* view = std::get_if<osc::MessageView>(&packet)) {
        osc::OSCMessage message;
        if (!asRecords(*view, message)) {
            return std::nullopt;
        }
        return message;
    }
    const auto& view = std::get<osc::BundleView>(packet);
    osc::Bundle bundle{view.time(), {}};
    for (const auto& element : view) {
        // One element that cannot be rebuilt, at any depth, gives up the whole packet, so a
        // partial bundle never reaches the encoder.
        auto records = recordsOf(element);
        if (!records) {
            return std::nullopt;
        }
        bundle.Elements.push_back(std::move(*records));
    }
    return bundle;
}

void writeMessage(Bytes& out, const osc::MessageView& message) {
    putString(out, message.address());
    // typeTags() leaves out the comma, so it is put back here. A message without arguments still
    // gets a tag string, a comma and three zeros.
    putString(out, "," + std::string(message.typeTags()));
    std::size_t count = 0;
    for (const auto& argument : message) {
        if (argument.Tag != message.typeTags()[count++]) {
            fuzzing::fail("argument tag out of step with the type tags");
        }
        putArgument(out, argument);
    }
    // The test in the loop sees only arguments that the iteration yields; this one catches an
    // iteration that ends early.
    if (count != message.typeTags().size()) {
        fuzzing::fail("fewer arguments than type tags");
    }
}

void writeBundle(Bytes& out, const osc::BundleView& bundle) {
    putString(out, "#bundle");
    putUint64(out, bundle.time().Ntp);
    for (const auto& element : bundle) {
        // The element's size is known only once it is written, so four bytes are held for it and
        // filled in afterwards. The place is kept as an index because growing the vector may move
        // its storage.
        const auto sizeAt = out.size();
        putUint32(out, 0);
        writeBack(out, element);
        // The size does not count its own four bytes: an element that ends 20 bytes after sizeAt
        // is recorded as 16.
        const auto size = static_cast<std::uint32_t>(out.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i) {
            out[sizeAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        }
    }
}

void writeBack(Bytes& out, const osc::PacketView& packet) {
    if (const auto* message = std::get_if<osc::MessageView>(&packet)) {
        writeMessage(out, *message);
    } else {
        writeBundle(out, std::get<osc::BundleView>(packet));
    }
}

// The packet written again by the packet writer, each message through its
// owning form.
void writeWithPacketWriter(osc::PacketWriter& writer, const osc::PacketView& packet) {
    if (const auto* message = std::get_if<osc::MessageView>(&packet)) {
        writer.message(osc::toMessage(*message));
        return;
    }
    const auto& bundle = std::get<osc::BundleView>(packet);
    // Elements must be written between the open and the close; a nested bundle opens and closes
    // inside its parent's pair.
    writer.openBundle(bundle.time());
    for (const auto& element : bundle) {
        writeWithPacketWriter(writer, element);
    }
    writer.closeBundle();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that AddressSanitizer sees any
    // read past its end.
    const Bytes packet(data, data + size);
    // The result holds views into packet, so packet has to outlive every check below and stay
    // unchanged.
    const auto read = osc::readPacket(packet, {4});
    // Texts read eight bytes a step give what four bytes a step give.
    for (const bool requireSlash : {false, true}) {
        const auto quick = requireSlash ? osc::readPacket(packet, {4, true}) : read;
        const auto plain = osc::reading::readPacketPlain(packet, {4, requireSlash});
        // The errors are compared only when both calls failed, since the first test has already
        // ruled out a mixed outcome.
        if (quick.ok() != plain.ok() || (!quick.ok() && quick.error() != plain.error())) {
            fuzzing::fail("readPacket and its plain form disagree");
        }
        // Null stands for a refused packet or a bundle. One null beside one message means that the
        // two forms took the packet for different kinds.
        const auto* message = quick.ok() ? std::get_if<osc::MessageView>(&quick.value()) : nullptr;
        const auto* other = plain.ok() ? std::get_if<osc::MessageView>(&plain.value()) : nullptr;
        if ((message == nullptr) != (other == nullptr) ||
            (message != nullptr &&
             (message->address() != other->address() || message->typeTags() != other->typeTags() ||
              message->begin() != other->begin()))) {
            fuzzing::fail("readPacket and its plain form give different views");
        }
    }
    if (!read) {
        // An offset equal to the size is allowed: it points just past the last byte, where a
        // packet cut short ends.
        if (read.error().Offset > size) {
            fuzzing::fail("error offset past the end");
        }
        return 0;
    }
    Bytes written;
    writeBack(written, read.value());
    // Lengths and padding count too: padding is written back as zeros, so accepting any other
    // padding byte fails here.
    if (written != packet) {
        fuzzing::fail("an accepted packet does not come out as it came in");
    }
    // Into a buffer of exactly the packet's size, which the writer must
    // manage with no room to spare.
    Bytes rewritten(size);
    osc::PacketWriter writer(rewritten);
    writeWithPacketWriter(writer, read.value());
    const auto again = writer.close();
    // With both ends given, std::equal also compares the lengths, so output that is merely a
    // prefix of the packet fails.
    if (!again || !std::equal(again->begin(), again->end(), packet.begin(), packet.end())) {
        fuzzing::fail("the packet writer writes the packet read otherwise");
    }
    const auto strict = osc::readPacket(packet, {4, true});
    // The same bytes passed without the slash rule, so that rule is the only ground left for
    // refusing them.
    if (!strict && strict.error().Code != osc::ErrorCode::addressWithoutSlash) {
        fuzzing::fail("the strict reading refuses an accepted packet for another fault");
    }
    // Packets with letters outside the encoder's set give no records and skip this check;
    // writeBack has already covered them.
    if (const auto records = recordsOf(read.value())) {
        const auto encoded =
            std::visit([](const auto& content) { return content.ToBytes(); }, records->Content);
        if (encoded != packet) {
            fuzzing::fail("the encoder writes the packet read otherwise");
        }
    }
    return 0;
}
