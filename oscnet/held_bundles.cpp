#include "oscnet/held_bundles.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "osc/detail/wire.h"

namespace osc::net {
inline namespace v0_3 {

namespace {

// Ahead of `now`: the tags 0 and 1 never are, whatever the clock says.
constexpr bool isAhead(std::uint64_t due, std::uint64_t now) noexcept {
    return due > TimeTag::immediately().Ntp && due > now;
}

// Whether the element `bytes` (of a checked packet) is a bundle: readPacket
// tells them so, by the OSC-string "#bundle" that starts it.
bool isBundle(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= wire::bundlePreambleSize &&
           std::equal(wire::bundleHeader.begin(), wire::bundleHeader.end(), bytes.begin());
}

std::uint64_t timeOf(std::span<const std::uint8_t> bundle) noexcept {
    return wire::loadUint64(bundle.data() + wire::bundleHeader.size());
}

// Calls `visit` with each element of a checked bundle, in order.
template <class Visit>
void forEachElement(std::span<const std::uint8_t> bundle, Visit&& visit) {
    std::size_t at = wire::bundlePreambleSize;
    while (at + 4 <= bundle.size()) {
        const std::size_t size = wire::loadUint32(bundle.data() + at);
        visit(bundle.subspan(at + 4, size));
        at += 4 + size;
    }
}

// Whether any bundle inside `bundle`, at any depth, is ahead of `now`:
// only then is the bundle rewritten before it is dispatched.
bool hasPartAhead(std::span<const std::uint8_t> bundle, std::uint64_t now) noexcept {
    bool ahead = false;
    forEachElement(bundle, [&](std::span<const std::uint8_t> element) {
        ahead = ahead || (isBundle(element) && (isAhead(timeOf(element), now) || hasPartAhead(element, now)));
    });
    return ahead;
}

// Copies the checked bundle `bundle` to `out`, leaving out each inner
// bundle ahead of `now` that `setAside` takes (it returns false for one to
// be dispatched in its place all the same); the sizes of the bundles
// around it shrink to match. Returns the end of the copy, which is never
// longer than `bundle`.
template <class SetAside>
std::uint8_t* copyDue(std::span<const std::uint8_t> bundle, std::uint64_t now, SetAside& setAside,
                      std::uint8_t* out) {
    out = std::copy_n(bundle.data(), wire::bundlePreambleSize, out);
    forEachElement(bundle, [&](std::span<const std::uint8_t> element) {
        const bool inner = isBundle(element);
        if (inner && isAhead(timeOf(element), now) && setAside(element)) {
            return;
        }
        auto* sizeField = out;
        auto* start = out + 4;
        // A due bundle is copied element by element whether or not it holds
        // a part ahead: asking first would read it once more at each depth.
        if (inner && !isAhead(timeOf(element), now)) {
            out = copyDue(element, now, setAside, start);
        } else {
            out = wire::putBytes(start, element);
        }
        wire::putUint32(sizeField, static_cast<std::uint32_t>(out - start));
    });
    return out;
}

// Orders the heap: the earliest time first, then the earliest packet, then
// the first part of a packet.
bool later(const auto& a, const auto& b) noexcept {
    return std::tie(a.Due, a.Arrived, a.Offset) > std::tie(b.Due, b.Arrived, b.Offset);
}

void add(Dispatcher::Dispatched& sum, const Dispatcher::Dispatched& more) noexcept {
    sum.Messages += more.Messages;
    sum.Calls += more.Calls;
    sum.Unhandled += more.Unhandled;
    sum.TooCostly += more.TooCostly;
    sum.Steps += more.Steps;
}

// Sets a dispatcher's limits for one call and puts back the ones it had.
class LimitsForNow {
  public:
    LimitsForNow(Dispatcher& dispatcher, DispatchLimits now) noexcept
        : dispatcher_(dispatcher), kept_(dispatcher.limits()) {
        dispatcher_.setLimits(now);
    }
    LimitsForNow(const LimitsForNow&) = delete;
    LimitsForNow& operator=(const LimitsForNow&) = delete;
    ~LimitsForNow() { dispatcher_.setLimits(kept_); }

  private:
    Dispatcher& dispatcher_;
    DispatchLimits kept_;
};

}  // namespace

// What the parts of one packet have spent of its budget so far.
struct HeldBundles::Spent {
    std::size_t Steps = 0;
    std::size_t Calls = 0;
};

// A held packet: its one copy, and what its parts need when they are
// dispatched. Its bytes count against the limit while it lives.
struct HeldBundles::Packet {
    Packet(std::span<const std::uint8_t> bytes, const Origin& origin, osc::ReadLimits limits,
           std::size_t& heldBytes)
        : Bytes(new std::uint8_t[bytes.size()]),
          Size(bytes.size()),
          From(origin),
          Limits(limits),
          HeldBytes(heldBytes) {
        std::copy(bytes.begin(), bytes.end(), Bytes.get());
        HeldBytes += Size;
    }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    ~Packet() { HeldBytes -= Size; }

    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Size;
    Origin From;
    osc::ReadLimits Limits;
    Spent Used;
    std::size_t& HeldBytes;
};

struct HeldBundles::Source {
    std::span<const std::uint8_t> Bytes;  // the whole packet, where the parts' offsets count from
    const Origin* From;
    osc::ReadLimits Limits;
    std::uint64_t Arrived;
    std::shared_ptr<Packet> Copy;  // empty while nothing of the packet is held
    Spent Used;
    std::size_t Steps = 0;  // the packet's whole budget, the dispatcher's limits now
};

// Marks the queue busy while its dispatches run, so that a handler's call
// of it does nothing.
class HeldBundles::Busy {
  public:
    explicit Busy(HeldBundles& held) noexcept : held_(held) { held_.busy_ = true; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() { held_.busy_ = false; }

  private:
    HeldBundles& held_;
};

TimeTag systemNow() noexcept {
    return TimeTag::fromTimePoint(std::chrono::system_clock::now());
}

std::chrono::nanoseconds delayUntil(TimeTag due, TimeTag now) noexcept {
    if (!isAhead(due.Ntp, now.Ntp)) {
        return std::chrono::nanoseconds{0};
    }
    const std::uint64_t ahead = due.Ntp - now.Ntp;
    const std::uint64_t seconds = ahead >> 32;
    const std::uint64_t fraction = ahead & 0xffff'ffffU;
    // Both fit: fewer than 2^32 seconds, and a fraction under 2^32 times 10^9.
    const std::uint64_t nanoseconds =
        seconds * 1'000'000'000U + ((fraction * 1'000'000'000U + 0xffff'ffffU) >> 32);
    return std::chrono::nanoseconds{static_cast<std::chrono::nanoseconds::rep>(nanoseconds)};
}

HeldBundles::HeldBundles(HoldLimits limits, NtpClock now) : limits_(limits), clock_(std::move(now)) {
    waiting_.reserve(limits_.Bundles);
}

HeldBundles::~HeldBundles() = default;

bool HeldBundles::hasRoomFor(std::size_t bytes) const noexcept {
    return bytes <= limits_.Bytes - std::min(bytesHeld_, limits_.Bytes);
}

bool HeldBundles::beyondHorizon(std::uint64_t due, std::uint64_t now) const noexcept {
    const auto horizon =
        static_cast<std::uint64_t>(std::max<std::chrono::seconds::rep>(limits_.Horizon.count(), 0));
    return horizon < (std::uint64_t{1} << 32) && due - now > (horizon << 32);
}

void HeldBundles::push(Waiting waiting) {
    waiting_.push_back(std::move(waiting));  // reserved: cannot throw
    std::push_heap(waiting_.begin(), waiting_.end(),
                   [](const auto& a, const auto& b) { return later(a, b); });
    ++counts_.Held;
}

std::shared_ptr<HeldBundles::Packet> HeldBundles::copyOf(std::span<const std::uint8_t> packet,
                                                         const Origin& origin, osc::ReadLimits limits) {
    return std::make_shared<Packet>(packet, origin, limits, bytesHeld_);
}

// Holds the bundle `part` of the packet of `source`, copying the packet the
// first time, or applies the policy: true when the part is not to be
// dispatched now (held or dropped).
bool HeldBundles::setAside(Source& source, std::span<const std::uint8_t> part, std::uint64_t now,
                           std::size_t& held, std::size_t& dropped) {
    const auto due = timeOf(part);
    const bool beyond = beyondHorizon(due, now);  // "far" is a macro of windows.h
    if (!beyond && waiting_.size() < limits_.Bundles && (source.Copy || hasRoomFor(source.Bytes.size()))) {
        // Paid for before it is held; a packet that cannot pay has spent
        // its budget, and the part goes in its place.
        const auto left = source.Steps - std::min(source.Used.Steps, source.Steps);
        if (holdCost(part.size()) > left) {
            source.Used.Steps = source.Steps;
            return false;
        }
        source.Used.Steps += holdCost(part.size());
        if (!source.Copy) {
            source.Copy = copyOf(source.Bytes, *source.From, source.Limits);
        }
        source.Copy->Used = source.Used;
        push({due, source.Arrived, static_cast<std::size_t>(part.data() - source.Bytes.data()), part.size(),
              source.Copy});
        ++held;
        return true;
    }
    counts_.BeyondHorizon += beyond ? 1 : 0;
    if (limits_.Policy == WhenCannotHold::drop) {
        ++counts_.DroppedWhenFull;
        ++dropped;
        return true;
    }
    ++counts_.DispatchedWhenFull;
    return false;
}

// Dispatches the bundle `bytes`, read before, with what the budget of
// `source`'s packet has left: the dispatcher's limits for the call alone.
Dispatcher::Dispatched HeldBundles::dispatchWithWhatIsLeft(Dispatcher& dispatcher, const Source& source,
                                                           std::span<const std::uint8_t> bytes) {
    const auto whole = dispatcher.limits();
    const LimitsForNow left(dispatcher, {whole.Steps - std::min(source.Used.Steps, whole.Steps),
                                         whole.Calls - std::min(source.Used.Calls, whole.Calls)});
    // Read on arrival, and not again: what was left out keeps it well formed.
    return dispatcher.dispatchRead(
        osc::BundleView{TimeTag{timeOf(bytes)}, bytes.subspan(wire::bundlePreambleSize)}, *source.From);
}

// Dispatches the bundle `part` of `source`'s packet with what the packet's
// budget has left, holding (or dropping) its parts that are ahead of `now`.
Dispatcher::Dispatched HeldBundles::dispatchPart(Dispatcher& dispatcher, Source& source,
                                                 std::span<const std::uint8_t> part, std::uint64_t now,
                                                 std::size_t& held, std::size_t& dropped) {
    std::span<const std::uint8_t> due = part;
    const auto spentBefore = source.Used.Steps;
    // The copy is paid for first; a packet that cannot pay has spent its
    // budget, and the bundle is dispatched whole.
    const auto left = source.Steps - std::min(source.Used.Steps, source.Steps);
    const bool partsAhead = hasPartAhead(part, now);
    if (partsAhead && copyCost(part.size()) > left) {
        source.Used.Steps = source.Steps;
    } else if (partsAhead) {
        source.Used.Steps += copyCost(part.size());
        if (scratch_.size() < part.size()) {
            scratch_.resize(part.size());
        }
        auto setAsideHere = [&](std::span<const std::uint8_t> inner) {
            return setAside(source, inner, now, held, dropped);
        };
        const auto* end = copyDue(part, now, setAsideHere, scratch_.data());
        due = {scratch_.data(), static_cast<std::size_t>(end - scratch_.data())};
    }
    auto done = dispatchWithWhatIsLeft(dispatcher, source, due);
    done.Steps += source.Used.Steps - spentBefore;  // the holding of its parts
    source.Used.Steps = spentBefore + done.Steps;
    source.Used.Calls += done.Calls;
    if (source.Copy) {
        source.Copy->Used = source.Used;
    }
    return done;
}

osc::Result<HeldBundles::Arrival> HeldBundles::dispatchOrHold(Dispatcher& dispatcher,
                                                              std::span<const std::uint8_t> packet,
                                                              const Origin& origin, osc::ReadLimits limits) {
    Arrival arrival;
    if (busy_ || dispatcher.dispatching()) {
        return arrival;
    }
    const Busy busy(*this);
    if (!isBundle(packet)) {
        // A message, or what does not read: the dispatcher reads it once.
        auto done = dispatcher.dispatch(packet, origin, limits);
        if (!done) {
            return done.error();
        }
        arrival.Dispatched = *done;
        return arrival;
    }
    if (const auto read = osc::readPacket(packet, limits); !read) {
        return read.error();
    }
    Source source{packet, &origin, limits, arrivals_++, nullptr, {}, dispatcher.limits().Steps};
    const auto now = clock_().Ntp;
    if (isAhead(timeOf(packet), now)) {
        if (setAside(source, packet, now, arrival.Held, arrival.Dropped)) {
            arrival.Dispatched.Steps = source.Used.Steps;
            return arrival;
        }
        // No room, and the policy dispatches it at once: as it arrived,
        // with what holding it left.
        arrival.Dispatched = dispatchWithWhatIsLeft(dispatcher, source, packet);
        arrival.Dispatched.Steps += source.Used.Steps;
        return arrival;
    }
    arrival.Dispatched = dispatchPart(dispatcher, source, packet, now, arrival.Held, arrival.Dropped);
    return arrival;
}

std::optional<TimeTag> HeldBundles::nextDue() const noexcept {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    return TimeTag{waiting_.front().Due};
}

std::optional<std::chrono::nanoseconds> HeldBundles::delayToNextDue() const {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    return delayUntil(TimeTag{waiting_.front().Due}, clock_());
}

HeldBundles::Release HeldBundles::releaseDue(Dispatcher& dispatcher, std::size_t most) {
    return releaseDue(dispatcher, clock_(), most);
}

HeldBundles::Release HeldBundles::releaseDue(Dispatcher& dispatcher, TimeTag now, std::size_t most) {
    Release release;
    if (busy_ || dispatcher.dispatching()) {
        return release;
    }
    const Busy busy(*this);
    while (release.Bundles < most && !waiting_.empty() && !isAhead(waiting_.front().Due, now.Ntp)) {
        std::pop_heap(waiting_.begin(), waiting_.end(),
                      [](const auto& a, const auto& b) { return later(a, b); });
        const Waiting next = std::move(waiting_.back());
        waiting_.pop_back();
        ++release.Bundles;
        ++counts_.Released;
        auto& packet = *next.From;
        Source source{{packet.Bytes.get(), packet.Size},
                      &packet.From,
                      packet.Limits,
                      next.Arrived,
                      next.From,
                      packet.Used,
                      dispatcher.limits().Steps};
        add(release.Dispatched, dispatchPart(dispatcher, source, source.Bytes.subspan(next.Offset, next.Size),
                                             now.Ntp, release.Held, release.Dropped));
    }
    return release;
}

}  // namespace v0_3
}  // namespace osc::net
