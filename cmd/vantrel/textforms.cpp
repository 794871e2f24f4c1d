// Placeholder forms until the full grammar lands.
#include "cmd/vantrel/textforms.h"

#include <charconv>
#include <string>

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/output.h"

namespace vantrel {
namespace {
template <class T>
T parse(std::string_view text, const char* what) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        throw Failure(std::string("parse ") + what + " " + quote(text) + ": invalid syntax");
    }
    return value;
}
}  // namespace

std::int32_t parseInt32(std::string_view text) { return parse<std::int32_t>(text, "int32"); }
std::int64_t parseInt64(std::string_view text) { return parse<std::int64_t>(text, "int64"); }
float parseFloat32(std::string_view text) { return parse<float>(text, "float32"); }
double parseFloat64(std::string_view text) { return parse<double>(text, "float64"); }

std::vector<std::uint8_t> decodeHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(parse<std::uint8_t>(text.substr(i, 2), "hex"));
    }
    return bytes;
}

}  // namespace vantrel
