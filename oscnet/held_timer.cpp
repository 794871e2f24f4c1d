#include "oscnet/held_timer.h"

namespace osc::net {
inline namespace v0_3 {

HeldBundleTimer::HeldBundleTimer(Loop& loop, HeldBundles& held, Dispatcher& dispatcher, std::size_t perRound)
    : loop_(loop), held_(held), dispatcher_(dispatcher), perRound_(perRound == 0 ? 1 : perRound) {
    arm();
}

HeldBundleTimer::~HeldBundleTimer() {
    if (timer_ != TimerId::none) {
        loop_.cancel(timer_);
    }
}

osc::Result<HeldBundles::Arrival> HeldBundleTimer::dispatchOrHold(std::span<const std::uint8_t> packet,
                                                                  const Origin& origin,
                                                                  osc::ReadLimits limits) {
    auto arrival = held_.dispatchOrHold(dispatcher_, packet, origin, limits);
    if (arrival && arrival->Held > 0) {
        arm();
    }
    return arrival;
}

void HeldBundleTimer::arm() {
    const auto next = held_.nextDue();
    if (next && armedFor_ == next->Ntp) {
        return;  // waiting for that time already
    }
    if (timer_ != TimerId::none) {
        loop_.cancel(timer_);
        timer_ = TimerId::none;
        armedFor_.reset();
    }
    if (!next) {
        return;
    }
    timer_ = loop_.after(*held_.delayToNextDue(), [this] { fire(); });
    armedFor_ = next->Ntp;
}

// The timer has fired (it is one-shot): what is due goes, and the timer
// waits for the next, also when a handler threw.
void HeldBundleTimer::fire() {
    timer_ = TimerId::none;
    armedFor_.reset();
    try {
        held_.releaseDue(dispatcher_, perRound_);
    } catch (...) {
        arm();
        throw;
    }
    arm();
}

}  // namespace v0_3
}  // namespace osc::net
