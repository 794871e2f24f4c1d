// OSC time tags: 64-bit NTP time stamps, as bundles and the "t" tag carry them.
//
// Thread safety: TimeTag is a plain value; its functions touch nothing but
// their arguments and may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>

#include "osc/export.h"

namespace osc {
inline namespace v0_3 {

/// A time tag. The upper 32 bits of `Ntp` count seconds since 1900-01-01
/// 00:00 UTC, the lower 32 bits fractions of a second in units of 2^-32 s.
struct TimeTag {
    std::uint64_t Ntp = 1;  ///< the 64-bit NTP time stamp

    /// The one named value: the bundle is due at once.
    static constexpr TimeTag immediately() noexcept { return TimeTag{1}; }

    /// The nearest time tag to `time`; times before 1900 or after 2036, which
    /// the 32-bit seconds cannot hold, wrap as the NTP era does.
    VANTREL_OSC_API static TimeTag fromTimePoint(std::chrono::system_clock::time_point time) noexcept;

    /// The time the tag stands for, rounded to the nearest nanosecond; a time
    /// point of whole nanoseconds survives fromTimePoint and back unchanged.
    [[nodiscard]] VANTREL_OSC_API std::chrono::system_clock::time_point toTimePoint() const noexcept;

    /// Equal when the time stamps are.
    friend bool operator==(const TimeTag&, const TimeTag&) = default;
};

/// Deprecated: the 0.1 name of TimeTag; removed in the next release.
using OSCTimeTag [[deprecated("use osc::TimeTag")]] = TimeTag;

}  // namespace v0_3
}  // namespace osc
