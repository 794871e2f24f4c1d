// The printing forms on every packet the reader accepts: the JSON form is
// valid JSON (RFC 8259, checked by a strict reader of this target's own,
// UTF-8 included), the exact form is printable ASCII alone, and the oscdump
// form has one line a message; none of them reads outside the packet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/finding.h"
#include "osc/print.h"
#include "osc/reader.h"

namespace {

// A strict reader of one JSON value (RFC 8259), which says only whether the
// text is one.
class JsonChecker {
  public:
    // Only a view is kept, so the text must outlive the checker.
    explicit JsonChecker(std::string_view text) : text_(text) {}

    // Space may surround the value, but nothing else may follow it: "1 2" stops at the 2 and fails
    // the last comparison. The position is not reset, so a checker serves for one call.
    bool wholeText() {
        skipSpace();
        if (!value(0)) {
            return false;
        }
        skipSpace();
        return at_ == text_.size();
    }

  private:
    // Bounds the recursion through object() and array(). The outermost value has depth 0, so a
    // value at depth 64 is still read and one at 65 is refused.
    static constexpr int deepest = 64;

    // Expects the space before the value to be skipped already. The test for the end of the text
    // must come before the switch, which reads a character.
    bool value(int depth) {
        if (depth > deepest || at_ == text_.size()) {
            return false;
        }
        switch (text_[at_]) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                // Any other character lands here, and number() refuses it unless it begins a
                // number.
                return number();
        }
    }

    // Entered with the position on the opening brace, which value() has seen but not consumed.
    bool object(int depth) {
        ++at_;
        skipSpace();
        // The empty object is settled here, because the loop demands a key each time round. That
        // is also what refuses the trailing comma in {"a":1,}.
        if (take('}')) {
            return true;
        }
        do {
            skipSpace();
            if (!string()) {
                return false;
            }
            skipSpace();
            if (!take(':')) {
                return false;
            }
            skipSpace();
            if (!value(depth + 1)) {
                return false;
            }
            skipSpace();
        } while (take(','));
        return take('}');
    }

    bool array(int depth) {
        ++at_;
        skipSpace();
        // As with objects, only this test allows an array without values; in [1,] the loop asks
        // for a value and finds the bracket.
        if (take(']')) {
            return true;
        }
        do {
            skipSpace();
            if (!value(depth + 1)) {
                return false;
            }
            skipSpace();
        } while (take(','));
        return take(']');
    }

    bool string() {
        if (!take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                ++at_;
                return true;
            }
            // Control characters must be escaped inside a JSON string, so a raw line feed is
            // refused here.
            if (byte < 0x20) {
                return false;
            }
            if (byte == '\\') {
                if (!escape()) {
                    return false;
                }
            } else if (byte >= 0x80) {
                if (!utf8()) {
                    return false;
                }
            } else {
                ++at_;
            }
        }
        return false;
    }

    // Entered on the backslash; on success the position is just past the whole escape, so an
    // escaped quote cannot end the string.
    bool escape() {
        ++at_;
        if (at_ == text_.size()) {
            return false;
        }
        const char kind = text_[at_++];
        if (std::string_view("\"\\/bfnrt").find(kind) != std::string_view::npos) {
            return true;
        }
        // The length test keeps the loop below inside the text, as it reads four characters
        // without checking for the end.
        if (kind != 'u' || text_.size() - at_ < 4) {
            return false;
        }
        for (int digit = 0; digit < 4; ++digit) {
            if (std::string_view("0123456789abcdefABCDEF").find(text_[at_++]) == std::string_view::npos) {
                return false;
            }
        }
        return true;
    }

    // One UTF-8 sequence of two to four bytes (RFC 3629).
    bool utf8() {
        const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        const unsigned char lead = byteAt(at_);
        const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        // Leads below 0xc2 are continuation bytes or could only begin an overlong form, and those
        // above 0xf4 would pass U+10FFFF. The length test must precede the loop, which reads the
        // following bytes.
        if (lead < 0xc2 || lead > 0xf4 || text_.size() - at_ < length) {
            return false;
        }
        // The shift leaves the lead's payload bits: the mask is 0x1f, 0x0f or 0x07 for two, three
        // or four bytes. For c3 a9 the lead gives 3, and (3 << 6) | 0x29 is 0xe9.
        std::uint32_t code = lead & (0x7f >> length);
        for (std::size_t i = 1; i < length; ++i) {
            if ((byteAt(at_ + i) & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (byteAt(at_ + i) & 0x3f);
        }
        // The smallest code for each length, indexed by that length. The bytes e0 80 80 decode to
        // 0, below 0x800, and are refused as overlong; surrogates are refused as well.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        at_ += length;
        return true;
    }

    bool number() {
        take('-');
        // A leading zero stands alone. In "01" the number ends after the 0, and the 1 left over
        // makes the caller fail.
        if (!take('0') && !digits()) {
            return false;
        }
        if (take('.') && !digits()) {
            return false;
        }
        if (take('e') || take('E')) {
            // At most one sign is taken, so "1e+-5" fails for want of digits.
            if (!take('+')) {
                take('-');
            }
            return digits();
        }
        return true;
    }

    bool digits() {
        const auto start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
        }
        return at_ != start;
    }

    bool word(std::string_view expected) {
        // substr shortens the piece at the end of the text, so a cut-off word such as "tru"
        // compares unequal and nothing is read past the end.
        if (text_.substr(at_, expected.size()) != expected) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    bool take(char expected) {
        if (at_ < text_.size() && text_[at_] == expected) {
            ++at_;
            return true;
        }
        return false;
    }

    void skipSpace() {
        while (at_ < text_.size() && std::string_view(" \t\n\r").find(text_[at_]) != std::string_view::npos) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Counts through nested bundles; a bundle without elements adds nothing, so the result can be 0.
std::size_t messageCount(const osc::PacketView& packet) {
    if (std::holds_alternative<osc::MessageView>(packet)) {
        return 1;
    }
    std::size_t count = 0;
    for (const auto& element : std::get<osc::BundleView>(packet)) {
        count += messageCount(element);
    }
    return count;
}

void checkExactForms(const osc::PacketView& packet) {
    if (const auto* bundle = std::get_if<osc::BundleView>(&packet)) {
        for (const auto& element : *bundle) {
            checkExactForms(element);
        }
        return;
    }
    std::string exact;
    osc::appendExactMessage(std::get<osc::MessageView>(packet), exact);
    for (const char character : exact) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. A line feed is refused too.
        if (character < 0x20 || character > 0x7e) {
            fuzzing::fail("the exact form holds a byte that is not printable ASCII: " + exact);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that AddressSanitizer sees any
    // read past its end.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto read = osc::readPacket(bytes, {4});
    if (!read) {
        return 0;
    }
    const auto& packet = read.value();

    std::string json;
    // The input's size serves as the time, not a clock, so the same input gives the same text on
    // each run.
    osc::appendJsonPacket(packet, {osc::TimeTag{size}, "127.0.0.1:9000", "udp"}, json);
    if (!JsonChecker(json).wholeText()) {
        fuzzing::fail("the JSON form is not JSON: " + json);
    }

    checkExactForms(packet);

    std::string lines;
    osc::appendOscdumpPacket(packet, osc::TimeTag{size}, lines);
    // A packet of empty bundles holds no message, so nothing is demanded of its text. The test for
    // empty text must precede back().
    if (messageCount(packet) != 0 && (lines.empty() || lines.back() != '\n')) {
        fuzzing::fail("the oscdump form does not end its last line");
    }
    // A text may hold a line feed of its own, so there are at least as many
    // line feeds as messages.
    std::size_t lineFeeds = 0;
    for (const char character : lines) {
        lineFeeds += character == '\n' ? 1 : 0;
    }
    if (lineFeeds < messageCount(packet)) {
        fuzzing::fail("the oscdump form has fewer lines than messages");
    }
    return 0;
}
