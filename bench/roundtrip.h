// The 3-argument fader message ("/mixer/fader1" ,ifs) written, read (the
// whole packet checked, each argument taken by its type) and both, by this
// project and its peers; a bundle of two fader messages written in one
// pass and read; a message of one 1,000-byte blob read. Each library's side
// stands in a file of its own (oscpack names its namespace osc too), so that
// no call is folded into the benchmark's loop.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace bench {

// The message's values, filled in at run time so that no compiler can fold
// them into the writer.
struct FaderInputs {
    std::string_view address;
    const char* addressText = "";  // the same, for the peers that take a C string
    std::int32_t channel = 0;
    float level = 0;
    std::string_view label;
    const char* labelText = "";  // the same, for the peers that take a C string
    float second = 0;            // the second fader of the bundle
};

// Each writer puts its packet at the front of `out` and gives its size; each
// reader gives every value folded into one number, 0 when it refuses the
// packet.
// Each bundle reader folds every element's address and float, each blob
// reader the address, the blob's size and its first and last bytes.
std::size_t writeVantrel(const FaderInputs& in, std::span<std::uint8_t> out);
std::uint64_t readVantrel(std::span<const std::uint8_t> packet);
std::size_t bundleVantrel(const FaderInputs& in, std::span<std::uint8_t> out);
std::uint64_t readBundleVantrel(std::span<const std::uint8_t> packet);
std::uint64_t readBlobVantrel(std::span<const std::uint8_t> packet);

std::size_t writeOscpack(const FaderInputs& in, std::span<std::uint8_t> out);
std::uint64_t readOscpack(std::span<const std::uint8_t> packet);
std::size_t bundleOscpack(const FaderInputs& in, std::span<std::uint8_t> out);
std::uint64_t readBundleOscpack(std::span<const std::uint8_t> packet);
std::uint64_t readBlobOscpack(std::span<const std::uint8_t> packet);

// oscpp is header-only and not packaged by Debian: built only where its
// headers are found (VANTREL_OSCPP_INCLUDE_DIR), with VANTREL_BENCH_OSCPP set.
std::size_t writeOscpp(const FaderInputs& in, std::span<std::uint8_t> out);
std::uint64_t readOscpp(std::span<const std::uint8_t> packet);
std::uint64_t readBundleOscpp(std::span<const std::uint8_t> packet);
std::uint64_t readBlobOscpp(std::span<const std::uint8_t> packet);

std::size_t writeLiblo(const FaderInputs& in, std::span<std::uint8_t> out);
std::uint64_t readLiblo(std::span<const std::uint8_t> packet);

}  // namespace bench
