// The four messages that every encoder in the benchmark produces, described
// once so that each encoder builds exactly the same packet.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bench {

enum class Message { example48, fader, floats64, blob60k };

inline constexpr Message allMessages[] = {Message::example48, Message::fader, Message::floats64,
                                          Message::blob60k};

std::string_view messageName(Message message);

// "/mix/ch/3" with i -2, f 0.25, s "hi", T, b 01 02 03, h 1: 48 bytes.
inline constexpr std::string_view exampleAddress = "/mix/ch/3";
inline constexpr std::int32_t exampleInt = -2;
inline constexpr float exampleFloat = 0.25F;
inline constexpr const char* exampleText = "hi";
inline constexpr std::uint8_t exampleBlob[] = {0x01, 0x02, 0x03};
inline constexpr std::int64_t exampleInt64 = 1;

// "/mixer/fader1" with f 0.75: 24 bytes.
inline constexpr std::string_view faderAddress = "/mixer/fader1";
inline constexpr float faderValue = 0.75F;

// "/mixer/levels" with 64 floats.
inline constexpr std::string_view floatsAddress = "/mixer/levels";
inline constexpr int floatCount = 64;
float floatValue(int index);

// "/sample" with one blob of 60,000 bytes.
inline constexpr std::string_view blobAddress = "/sample";
inline constexpr std::size_t blobSize = 60000;
std::span<const std::uint8_t> blobData();

// The packets as the OSC 1.0 layout gives them, written out by hand for the
// two small messages; the other two are checked by agreement of all encoders.
std::vector<std::uint8_t> goldenPacket(Message message);

}  // namespace bench
