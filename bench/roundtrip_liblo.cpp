// liblo's one message type both ways: built, serialised into the caller's
// buffer and freed; deserialised, its values taken and freed.
#include <lo/lo.h>

#include <bit>

#include "bench/roundtrip.h"

namespace bench {

// liblo builds the message as an object of its own before any byte reaches the caller's buffer, so
// it is freed here whether or not serialising worked. The call stores the packet's length in size,
// which is returned only on success; failure gives 0.
std::size_t writeLiblo(const FaderInputs& in, std::span<std::uint8_t> out) {
    lo_message message = lo_message_new();
    lo_message_add_int32(message, in.channel);
    lo_message_add_float(message, in.level);
    lo_message_add_string(message, in.labelText);
    std::size_t size = out.size();
    const bool written = lo_message_serialise(message, in.addressText, out.data(), &size) != nullptr;
    lo_message_free(message);
    return written ? size : 0;
}

std::uint64_t readLiblo(std::span<const std::uint8_t> packet) {
    int result = 0;
    lo_message message =
        lo_message_deserialise(const_cast<std::uint8_t*>(packet.data()), packet.size(), &result);
    if (message == nullptr) {
        return 0;
    }
    // The deserialised message does not hand back its address, so a fixed slash (47) stands in for
    // the first address byte that the other readers add. The folds therefore match only for
    // addresses that begin with a slash.
    std::uint64_t fold = static_cast<unsigned char>('/');
    const char* const types = lo_message_get_types(message);
    lo_arg** const argv = lo_message_get_argv(message);
    for (int index = 0; types[index] != '\0'; ++index) {
        switch (types[index]) {
            case 'i':
                fold += static_cast<std::uint32_t>(argv[index]->i);
                break;
            case 'f':
                fold += std::bit_cast<std::uint32_t>(argv[index]->f);
                break;
            case 's':
                // In liblo's union, s is the string's first character itself, not a pointer to it.
                fold += static_cast<unsigned char>(argv[index]->s);
                break;
            default:
                break;
        }
    }
    // The types and argv belong to the message, so the fold must be complete before this call.
    lo_message_free(message);
    return fold;
}

}  // namespace bench
