// Bundles held to their time: an opt-in stage in front of a Dispatcher that
// keeps a bundle whose time tag is ahead until that time comes. Without it
// (the default of a Dispatcher alone) every bundle is dispatched on arrival.
//
// The clock. Time tags are NTP time stamps (seconds since 1900-01-01 00:00
// UTC, 32.32 fixed point, osc/timetag.h). "Now" is a time tag too: by
// default the system clock (std::chrono::system_clock, whose Unix epoch is
// 2,208,988,800 s after NTP's) through TimeTag::fromTimePoint. A bundle is
// due when its time tag is at or before now; the time tags 1 ("immediately")
// and 0 are always due. What waits for the next due time is a timer on a
// steady clock: delayUntil() turns the time tag ahead into a delay, rounded
// up, so that the timer never fires before the bundle is due; a change of
// the system clock meanwhile moves no timer, and the bundle is dispatched by
// the first release at or after its time. Tags are compared as one NTP era
// (1900 to 2036). The clock can be any function that gives now as a time
// tag, so that tests move it by hand.
//
// What is held. A packet whose outermost bundle is ahead is copied once, as
// it arrived, and waits whole. When a bundle is dispatched (on arrival or
// when it is due), each bundle inside it whose own time is still ahead is
// held again, as a part of the same copy (no second copy), and dispatched at
// its own time; the rest is dispatched in its order, as the Dispatcher
// dispatches bundles. OSC 1.0 has a bundle's time tag no earlier than its
// enclosing bundle's; an inner bundle whose tag is earlier is due when its
// enclosing one is, and is dispatched with it, in its place.
//
// Order. Bundles due at the same time are dispatched in the order their
// packets arrived, and the parts of one packet in their order in it.
//
// Bounds. At most HoldLimits::Bundles bundles wait (each held part counts)
// and their packets' bytes are at most HoldLimits::Bytes: a packet is
// copied only after its size has been counted against the limit, so the
// bytes held never exceed it. The queue's own entries are reserved at
// construction. Holding and releasing a bundle is O(log n) in the bundles
// waiting. A bundle that finds no room, or whose time is further ahead than
// HoldLimits::Horizon, is dispatched at once or dropped, as WhenCannotHold says,
// and counted. A packet that is not held, messages and due bundles without
// a part ahead, is dispatched without a copy or an allocation.
//
// Cost. All the parts of one packet, whenever they are dispatched, draw on
// the one budget of the Dispatcher's limits (oscnet/dispatch.h, "The
// bound"): each part dispatches with what the parts before it left, and
// holding a part is paid from the same budget when it is held
// (holdCost(): its place in the queue, and reading its bytes again when
// it is released, since a part inside held parts is read once for each of
// them), and so is the copy of a bundle without its parts ahead
// (copyCost()). So a packet costs, when held, what it would have cost on arrival
// and the holding of its parts, and however its parts nest, its work stays
// within the one bound of a packet. A part that the budget left cannot pay
// to hold (or a bundle whose copy it cannot pay, with its parts ahead) is
// not held: the budget is spent, and the part is dispatched in its place,
// where its messages reach no handler (too costly, as every
// message after it). For that, the dispatcher's limits are set to what is
// left during the call of Dispatcher::dispatch() and put back after it: a
// handler that sets them meanwhile has its change undone.
//
// Thread safety: a HeldBundles is used from one thread at a time, as its
// Dispatcher is (usually the loop's thread). Called from a handler of the
// dispatcher given to them, dispatchOrHold() and releaseDue() do nothing
// (nothing is taken from the queue), as Dispatcher::dispatch() does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "osc/reader.h"
#include "osc/result.h"
#include "osc/timetag.h"
#include "oscnet/dispatch.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// What becomes of a bundle that is ahead but cannot be held: the queue is
/// full (by count or by bytes) or its time is beyond the horizon.
enum class WhenCannotHold : std::uint8_t {
    dispatchNow,  ///< dispatched at once, as without holding
    drop,         ///< not dispatched at all
};

/// How much a HeldBundles holds. Thread safety: a plain value.
struct HoldLimits {
    /// Bundles waiting at once, each held part of a packet counted.
    std::size_t Bundles = 1024;
    /// Bytes of the held packets at once (each counted whole while any of
    /// its parts waits).
    std::size_t Bytes = std::size_t{4} << 20;
    /// How far ahead of now a bundle may be held; one further ahead is
    /// treated as if the queue were full.
    std::chrono::seconds Horizon = std::chrono::hours(1);
    /// What becomes of a bundle that cannot be held.
    WhenCannotHold Policy = WhenCannotHold::dispatchNow;
};

/// Gives now as a time tag.
using NtpClock = std::function<TimeTag()>;

/// Now by the system clock, as a time tag.
[[nodiscard]] VANTREL_OSC_NET_API TimeTag systemNow() noexcept;

/// The time from `now` until `due`, rounded up to the next nanosecond;
/// zero when `due` is not ahead of `now` (the tags 0 and 1 included).
[[nodiscard]] VANTREL_OSC_NET_API std::chrono::nanoseconds delayUntil(TimeTag due, TimeTag now) noexcept;

/// Holds bundles whose time is ahead and dispatches them when it comes; see
/// the top of this header.
class VANTREL_OSC_NET_API HeldBundles {
  public:
    /// What has been done since construction.
    struct Counts {
        std::size_t Held = 0;      ///< bundles put in the queue (parts held again included)
        std::size_t Released = 0;  ///< bundles taken from the queue and dispatched
        /// Bundles ahead that found the queue full or were beyond the
        /// horizon and were dispatched at once (WhenCannotHold::dispatchNow).
        std::size_t DispatchedWhenFull = 0;
        /// The same, dropped (WhenCannotHold::drop).
        std::size_t DroppedWhenFull = 0;
        /// Of the two above, the bundles beyond the horizon.
        std::size_t BeyondHorizon = 0;
    };
    /// What dispatchOrHold() did with one packet.
    struct Arrival {
        /// What was dispatched now (nothing when the packet was held whole).
        Dispatcher::Dispatched Dispatched;
        std::size_t Held = 0;     ///< bundles of it put in the queue
        std::size_t Dropped = 0;  ///< bundles of it dropped (WhenCannotHold::drop)
    };
    /// What releaseDue() did.
    struct Release {
        std::size_t Bundles = 0;  ///< bundles taken from the queue
        /// What their dispatch did, summed; Steps are each packet's steps.
        Dispatcher::Dispatched Dispatched;
        std::size_t Held = 0;     ///< parts of them held again
        std::size_t Dropped = 0;  ///< parts of them dropped (WhenCannotHold::drop)
    };

    /// A queue within `limits`, on the clock `now` (the system clock by
    /// default). Reserves room for `limits.Bundles` entries; throws
    /// std::bad_alloc when that cannot be had.
    explicit HeldBundles(HoldLimits limits = {}, NtpClock now = systemNow);
    /// What holding a bundle of `bytes` bytes costs its packet's budget, in
    /// the Dispatcher's matching steps (see "Cost" above): counted in the
    /// Steps of the dispatch that holds it (of an Arrival, or of a Release).
    static constexpr std::size_t holdCost(std::size_t bytes) noexcept { return 128 + bytes; }
    /// What setting aside the parts ahead of a bundle of `bytes` bytes that
    /// is dispatched costs its packet's budget (a copy of it without them,
    /// element by element), in the same steps, counted alike.
    static constexpr std::size_t copyCost(std::size_t bytes) noexcept { return 16 + bytes * 3 / 4; }
    HeldBundles(const HeldBundles&) = delete;
    HeldBundles& operator=(const HeldBundles&) = delete;
    ~HeldBundles();

    /// Reads `packet` (with `limits`) and dispatches it through `dispatcher`
    /// or holds it: a message and a due bundle are dispatched now, a bundle
    /// ahead is held, and any part ahead of a bundle dispatched now is held
    /// (see the top of this header). A packet that does not read is neither
    /// and gives the reader's error. Holding allocates (the copy and its
    /// record) and may throw std::bad_alloc, leaving nothing held of that
    /// packet. `origin` is copied for what is held: whatever it points to
    /// must stay valid until the bundle is released.
    osc::Result<Arrival> dispatchOrHold(Dispatcher& dispatcher, std::span<const std::uint8_t> packet,
                                        const Origin& origin = {}, osc::ReadLimits limits = {});

    /// The time of the earliest bundle waiting; empty when none waits.
    [[nodiscard]] std::optional<TimeTag> nextDue() const noexcept;
    /// The time from the clock's now until nextDue(), for a timer of a
    /// steady clock (delayUntil()); empty when none waits.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> delayToNextDue() const;

    /// Dispatches through `dispatcher`, from the queue, the bundles due at
    /// the clock's now, earliest first, at most `most` of them: a caller
    /// that wants the loop to breathe between bursts releases a few at a
    /// time. An exception from a handler propagates; the bundle it came
    /// from is not dispatched further, the rest stay queued.
    Release releaseDue(Dispatcher& dispatcher, std::size_t most = SIZE_MAX);
    /// The same at the time `now`.
    Release releaseDue(Dispatcher& dispatcher, TimeTag now, std::size_t most = SIZE_MAX);

    /// The bundles waiting.
    [[nodiscard]] std::size_t size() const noexcept { return waiting_.size(); }
    /// The bytes of the packets held.
    [[nodiscard]] std::size_t bytes() const noexcept { return bytesHeld_; }
    /// What has been done since construction.
    [[nodiscard]] const Counts& counts() const noexcept { return counts_; }
    /// The limits given at construction.
    [[nodiscard]] const HoldLimits& limits() const noexcept { return limits_; }
    /// Now, by the clock given at construction.
    [[nodiscard]] TimeTag now() const { return clock_(); }

  private:
    struct Packet;
    struct Waiting {
        std::uint64_t Due = 0;
        std::uint64_t Arrived = 0;  // the packet's arrival number, for the order of equal times
        std::size_t Offset = 0;     // the part's place in the packet's bytes
        std::size_t Size = 0;
        std::shared_ptr<Packet> From;
    };
    struct Spent;
    class Busy;
    // Where a part being dispatched lies: in a held copy, or in the bytes
    // that arrived, which are copied only once a part of them is held.
    struct Source;

    static Dispatcher::Dispatched dispatchWithWhatIsLeft(Dispatcher& dispatcher, const Source& source,
                                                         std::span<const std::uint8_t> bytes);
    Dispatcher::Dispatched dispatchPart(Dispatcher& dispatcher, Source& source,
                                        std::span<const std::uint8_t> part, std::uint64_t now,
                                        std::size_t& held, std::size_t& dropped);
    bool setAside(Source& source, std::span<const std::uint8_t> part, std::uint64_t now, std::size_t& held,
                  std::size_t& dropped);
    std::shared_ptr<Packet> copyOf(std::span<const std::uint8_t> packet, const Origin& origin,
                                   osc::ReadLimits limits);
    [[nodiscard]] bool hasRoomFor(std::size_t bytes) const noexcept;
    [[nodiscard]] bool beyondHorizon(std::uint64_t due, std::uint64_t now) const noexcept;
    void push(Waiting waiting);

    HoldLimits limits_;
    NtpClock clock_;
    std::vector<Waiting> waiting_;  // a heap, earliest first
    std::size_t bytesHeld_ = 0;
    std::uint64_t arrivals_ = 0;
    Counts counts_;
    std::vector<std::uint8_t> scratch_;  // a part with its parts ahead left out
    bool busy_ = false;
};

}  // namespace v0_3
}  // namespace osc::net
