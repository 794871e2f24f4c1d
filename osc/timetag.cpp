#include "osc/timetag.h"

namespace osc {
inline namespace v0_3 {
namespace {

using std::chrono::nanoseconds;

// From 1900-01-01, where NTP counts from, to 1970-01-01, the system clock's epoch.
constexpr std::int64_t ntpToUnixSeconds = 2'208'988'800;
constexpr std::int64_t nanosPerSecond = 1'000'000'000;

}  // namespace

TimeTag TimeTag::fromTimePoint(std::chrono::system_clock::time_point time) noexcept {
    const auto sinceUnix = std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count();
    // Floor division, so that times before 1970 keep a fraction in [0, 1).
    std::int64_t seconds = sinceUnix / nanosPerSecond;
    std::int64_t nanos = sinceUnix % nanosPerSecond;
    if (nanos < 0) {
        nanos += nanosPerSecond;
        --seconds;
    }
    // Rounded to the nearest 2^-32 s; a fraction that rounds up to a whole
    // second carries into the seconds.
    std::uint64_t fraction =
        ((static_cast<std::uint64_t>(nanos) << 32) + nanosPerSecond / 2) / nanosPerSecond;
    const auto ntpSeconds = static_cast<std::uint64_t>(seconds + ntpToUnixSeconds) + (fraction >> 32);
    fraction &= 0xffff'ffffU;
    return TimeTag{(ntpSeconds << 32) | fraction};
}

std::chrono::system_clock::time_point TimeTag::toTimePoint() const noexcept {
    const auto seconds = static_cast<std::int64_t>(Ntp >> 32) - ntpToUnixSeconds;
    // Rounded to the nearest nanosecond, so that a time of whole nanoseconds
    // comes back unchanged from fromTimePoint.
    const auto nanos =
        static_cast<std::int64_t>(((Ntp & 0xffff'ffffU) * nanosPerSecond + (std::uint64_t{1} << 31)) >> 32);
    const nanoseconds sinceUnix{seconds * nanosPerSecond + nanos};
    return std::chrono::system_clock::time_point{
        std::chrono::round<std::chrono::system_clock::duration>(sinceUnix)};
}

}  // namespace v0_3
}  // namespace osc
