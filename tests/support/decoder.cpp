/*
 * Turns a raw OSC packet into one line of text that a test can compare, with liblo as the parser.
 * decodeWithLiblo lets liblo parse a copy of the packet, then walks the type tags and the argument
 * pointers in step and has argument() render each pair. Floating-point values come out as bit
 * patterns, so -0.0 differs from 0.0 and a NaN can be compared.
 */
#include "support/decoder.h"

#include <lo/lo.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

namespace testing_support {
namespace {

std::string format(const char* pattern, auto... values) {
    // The longest result here is a 64-bit integer of 20 characters; snprintf would cut anything
    // beyond 63.
    char text[64];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string hexBytes(const unsigned char* data, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += format("%02x", data[i]);
    return text;
}

// liblo leaves its argument records at the packet's 4-byte offsets, so an
// 8-byte value may be misaligned for the union: read every field bytewise.
template <class T>
T load(const lo_arg* arg) {
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

std::string argument(char type, lo_arg* arg) {
    const std::string tag(1, type);
    const auto* raw = reinterpret_cast<const unsigned char*>(arg);
    switch (type) {
        case 'i':
            return tag + ":" + format("%" PRId32, load<std::int32_t>(arg));
        case 'h':
            return tag + ":" + format("%" PRId64, load<std::int64_t>(arg));
        case 'f':
            // Loading the float as an integer keeps its exact bits: 0.25 gives 3e800000.
            return tag + ":" + format("%08" PRIx32, load<std::uint32_t>(arg));
        case 'd':
            return tag + ":" + format("%016" PRIx64, load<std::uint64_t>(arg));
        case 's':
        case 'S':
            return tag + ":" + std::string(reinterpret_cast<const char*>(raw));
        case 'b': {
            const auto size = static_cast<std::size_t>(lo_blob_datasize(reinterpret_cast<lo_blob>(arg)));
            const auto* data =
                static_cast<const unsigned char*>(lo_blob_dataptr(reinterpret_cast<lo_blob>(arg)));
            return tag + ":" + hexBytes(data, size);
        }
        case 'r':
            return tag + ":" + format("%02x%02x%02x%02x", raw[0], raw[1], raw[2], raw[3]);
        default:
            // Returns without touching `arg`, as tags such as T and N carry no data.
            return tag;
    }
}

}  // namespace

std::optional<std::string> decodeWithLiblo(const std::vector<std::uint8_t>& packet) {
    std::vector<std::uint8_t> copy = packet;  // liblo may swap bytes in place
    int result = 0;
    std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)> message(
        lo_message_deserialise(copy.data(), copy.size(), &result), &lo_message_free);
    if (message == nullptr || result != 0) {
        return std::nullopt;
    }
    std::string text =
        lo_get_path(const_cast<std::uint8_t*>(packet.data()), static_cast<ssize_t>(packet.size()));
    // liblo gives the tags without their leading comma, so it is added here: "/n ,i i:5".
    const char* types = lo_message_get_types(message.get());
    text += " ,";
    text += types;
    lo_arg** argv = lo_message_get_argv(message.get());
    for (int i = 0; types[i] != '\0'; ++i) {
        text += ' ';
        text += argument(types[i], argv[i]);
    }
    return text;
}

}  // namespace testing_support
