// OSC packets built by hand from values, for tests that need any letter and
// any byte (the library's own writers refuse some on purpose); and the float
// and double bit patterns that printing tests try.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "osc/reader.h"

namespace message_bytes {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first: 0x01020304 goes in as 01 02 03 04.
inline void putWord(Bytes& out, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// The bytes, a zero byte if `terminated`, then zeros to a multiple of 4. (By
// resize and copy: GCC 12 warns falsely about an insert into an empty list.)
inline void putPadded(Bytes& out, std::string_view bytes, bool terminated) {
    // Kept as an offset because the resize may move the storage. It must be a multiple of 4, since
    // the rounding below works on the total size.
    const auto at = out.size();
    // Adding 3 and dividing rounds up. From an empty list, "abcd" terminated gives (4 + 1 + 3) / 4
    // * 4 = 8, and unterminated (4 + 3) / 4 * 4 = 4. The new bytes are already zero, so the
    // terminator and the padding need no writing.
    out.resize((at + bytes.size() + (terminated ? 1 : 0) + 3) / 4 * 4);
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Each call adds a tag letter and, where the letter carries data, its bytes, so the order of calls
// is the order of the arguments. Calls chain because each returns the same object, and `bytes`
// joins the parts at the end.
class Message {
  public:
    explicit Message(std::string address) : address_(std::move(address)) {}

    Message& i(std::int32_t value) { return word('i', static_cast<std::uint32_t>(value)); }
    Message& c(std::int32_t code) { return word('c', static_cast<std::uint32_t>(code)); }
    Message& f(float value) { return word('f', std::bit_cast<std::uint32_t>(value)); }
    // Takes the pattern itself, so a signalling NaN never passes through a float, where some
    // hardware would quiet it.
    Message& fBits(std::uint32_t bits) { return word('f', bits); }
    Message& h(std::int64_t value) { return doubleWord('h', static_cast<std::uint64_t>(value)); }
    Message& d(double value) { return doubleWord('d', std::bit_cast<std::uint64_t>(value)); }
    Message& dBits(std::uint64_t bits) { return doubleWord('d', bits); }
    Message& t(std::uint64_t ntp) { return doubleWord('t', ntp); }
    Message& s(std::string_view text) { return string('s', text); }
    Message& S(std::string_view text) { return string('S', text); }
    // The count is the length before padding: {1, 2, 3} gives 00 00 00 03 01 02 03 00. An empty
    // blob is the count alone.
    Message& b(const Bytes& data) {
        tags_ += 'b';
        putWord(data_, static_cast<std::uint32_t>(data.size()));
        putPadded(data_, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), false);
        return *this;
    }
    Message& m(std::uint32_t fourBytes) { return word('m', fourBytes); }
    Message& r(std::uint32_t fourBytes) { return word('r', fourBytes); }
    // Adds no data and accepts any letter. Pairing '[' with ']' is up to the caller.
    Message& tag(char letter) {  // T F N I [ ]
        tags_ += letter;
        return *this;
    }

    // Changes nothing in the object, so more arguments can be added afterwards and the packet
    // built again. With no arguments the tags are still ",", padded to four bytes.
    Bytes bytes() const {
        Bytes out;
        putPadded(out, address_, true);
        putPadded(out, "," + tags_, true);
        out.insert(out.end(), data_.begin(), data_.end());
        return out;
    }

  private:
    Message& word(char letter, std::uint32_t value) {
        tags_ += letter;
        putWord(data_, value);
        return *this;
    }
    // The high half goes first, which keeps all eight bytes big-endian.
    Message& doubleWord(char letter, std::uint64_t value) {
        tags_ += letter;
        putWord(data_, static_cast<std::uint32_t>(value >> 32));
        putWord(data_, static_cast<std::uint32_t>(value));
        return *this;
    }
    Message& string(char letter, std::string_view text) {
        tags_ += letter;
        putPadded(data_, text, true);
        return *this;
    }

    // Taken as given, with no check for a leading slash, so a test can build an odd address.
    std::string address_;
    std::string tags_;
    Bytes data_;
};

// The header is 16 bytes: "#bundle" with its zero makes 8, the time another 8. Elements go in
// unchanged behind their sizes, so one may itself be a result of this function. No padding is
// added, so each should already be a multiple of 4 long.
inline Bytes bundle(std::uint64_t time, const std::vector<Bytes>& elements) {
    Bytes out;
    putPadded(out, "#bundle", true);
    putWord(out, static_cast<std::uint32_t>(time >> 32));
    putWord(out, static_cast<std::uint32_t>(time));
    for (const auto& element : elements) {
        putWord(out, static_cast<std::uint32_t>(element.size()));
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

inline osc::PacketView read(const Bytes& bytes) {
    const auto packet = osc::readPacket(bytes);
    EXPECT_TRUE(packet.ok());
    return packet.value();
}

inline osc::MessageView readMessage(const Bytes& bytes) {
    // A bundle makes `std::get` throw, which fails the calling test.
    return std::get<osc::MessageView>(read(bytes));
}

// Random values of every bit pattern, NaNs with payloads and subnormals
// included, and the values where "%f" rounds a tie or leaves the fast range.
inline std::vector<std::uint32_t> floatBitsToTry(std::size_t randomCount) {
    // Two of the ties round in opposite directions under "%f": 0.0078125 goes down to 0.007812 and
    // 0.0234375 up to 0.023438, each to the even digit.
    std::vector<std::uint32_t> bits;
    for (const float value : {0.0f, -0.0f, 0.1f, 0.0078125f, 0.0234375f, -0.0000005f, 0.0000005f, 1e-45f,
                              3.4028235e38f, 3.999999e9f, 4e9f, 4.0000005e9f, 1e20f, 16777217.0f, -2.5e-7f}) {
        bits.push_back(std::bit_cast<std::uint32_t>(value));
    }
    // Both infinities, then quiet NaNs of either sign, then two signalling NaNs. They are written
    // as patterns because a float literal cannot spell them.
    bits.insert(bits.end(), {0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000, 0x7f800001, 0xffa5a5a5});
    // The fixed seed gives the same values on every run, and a larger `randomCount` only lengthens
    // the list.
    std::mt19937 random(18);
    for (std::size_t n = 0; n < randomCount; ++n) {
        bits.push_back(static_cast<std::uint32_t>(random()));
    }
    return bits;
}

inline std::vector<std::uint64_t> doubleBitsToTry(std::size_t randomCount) {
    std::vector<std::uint64_t> bits;
    for (const double value :
         {0.0, -0.0, 0.1, 1e300, -0.5, 5e-324, 1.7976931348623157e308, 0.0000005, 2.5e-7}) {
        // Storing bits keeps 0.0 and -0.0 apart, though they compare equal as doubles.
        bits.push_back(std::bit_cast<std::uint64_t>(value));
    }
    bits.insert(bits.end(), {0x7ff0000000000000, 0xfff0000000000000, 0x7ff8000000000000, 0xfff8000000000000,
                             0x7ff0000000000001});
    // The 64-bit generator fills a whole double in one draw, sign and exponent included.
    std::mt19937_64 random(18);
    for (std::size_t n = 0; n < randomCount; ++n) {
        bits.push_back(random());
    }
    return bits;
}

}  // namespace message_bytes
