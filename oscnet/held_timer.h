// Held bundles served from a Loop: one timer of the loop, armed for the
// earliest bundle waiting, releases what is due through the dispatcher.
//
// The timer runs on the loop's steady clock, for the delay that
// HeldBundles::delayToNextDue() gives from its own clock (the system clock
// by default), rounded up. When it fires, the bundles due by that clock are
// released, and the timer is armed again for the next one: a clock that
// was set back meanwhile releases nothing early, only arms the timer again.
// A bundle that arrives due before the one the timer waits for moves the
// timer forward; a later one leaves it.
//
// Thread safety: as the Loop's timers: on the loop's thread (from a
// callback of the loop, such as a receiver's step), or while no run is
// under way. The loop, the queue and the dispatcher must outlive the
// HeldBundleTimer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "osc/reader.h"
#include "osc/result.h"
#include "oscnet/dispatch.h"
#include "oscnet/export.h"
#include "oscnet/held_bundles.h"
#include "oscnet/loop.h"

namespace osc::net {
inline namespace v0_3 {

/// Keeps one timer of a Loop armed for the next bundle of a HeldBundles.
class VANTREL_OSC_NET_API HeldBundleTimer {
  public:
    /// Serves `held` from `loop`, dispatching through `dispatcher`, at most
    /// `perRound` bundles each time the timer fires (the rest in the next
    /// round, so that a burst of bundles due at once leaves the loop's
    /// receivers their turn). Arms the timer for what already waits.
    HeldBundleTimer(Loop& loop, HeldBundles& held, Dispatcher& dispatcher, std::size_t perRound = 64);
    HeldBundleTimer(const HeldBundleTimer&) = delete;
    HeldBundleTimer& operator=(const HeldBundleTimer&) = delete;
    /// Cancels the timer; what waits stays in the queue.
    ~HeldBundleTimer();

    /// HeldBundles::dispatchOrHold() through the dispatcher, then the
    /// timer armed for what waits: what a receiver's step calls for each
    /// packet.
    osc::Result<HeldBundles::Arrival> dispatchOrHold(std::span<const std::uint8_t> packet,
                                                     const Origin& origin = {}, osc::ReadLimits limits = {});
    /// Arms the timer for the earliest bundle waiting, or cancels it when
    /// none waits: for a caller that held bundles through the HeldBundles
    /// itself. Throws what Loop::after() throws (std::bad_alloc).
    void arm();

  private:
    void fire();

    Loop& loop_;
    HeldBundles& held_;
    Dispatcher& dispatcher_;
    std::size_t perRound_;
    TimerId timer_ = TimerId::none;
    std::optional<std::uint64_t> armedFor_;  // the due time the timer waits for
};

}  // namespace v0_3
}  // namespace osc::net
