#include "oscnet/dispatch.h"

#include "oscnet/address_scan.h"
#include "oscnet/keyed_hash.h"

#include "osc/detail/wire.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <variant>

namespace osc::net {
inline namespace v0_3 {

Dispatcher::Dispatcher(std::size_t largestPacket)
    : largestPacket_(largestPacket), hashKey_(freshKey()), addressNodes_(0, AddressHash{hashKey_}) {
    Node root;
    root.fewestParts = std::numeric_limits<std::uint32_t>::max();
    nodes_.push_back(std::move(root));
}

std::size_t Dispatcher::AddressHash::operator()(std::string_view text) const {
    return static_cast<std::size_t>(keyedHash(text, Key));
}

Dispatcher::HandlerId Dispatcher::add(std::string_view address, Handler handler) {
    const auto id = add(address, {}, std::move(handler));
    slots_[id].filtered = false;
    return id;
}

Dispatcher::HandlerId Dispatcher::add(std::string_view address, std::string_view typeTags, Handler handler) {
    const auto node = nodeFor(address);
    // Whatever may throw comes before the handler is registered, and a
    // throw takes back what it made: a failed add leaves no handler that
    // no id can remove, and no address that leads to another's node.
    try {
        Slot slot;
        slot.handler = std::move(handler);
        slot.typeTags = typeTags;
        slot.filtered = true;
        slot.live = true;
        slot.node = node;
        slot.address = address;
        nodes_[node].handlers.reserve(nodes_[node].handlers.size() + 1);
        sizeBuffers(slots_.size() + 1);
        const auto [entry, newAddress] = addressNodes_.try_emplace(slot.address, node);
        try {
            slots_.push_back(std::move(slot));
            slotAt_.push_back(&slots_.back());  // reserved by sizeBuffers(): cannot throw
        } catch (...) {
            if (newAddress) {
                addressNodes_.erase(entry);
            }
            throw;
        }
    } catch (...) {
        pruneNode(node);
        throw;
    }
    const auto id = static_cast<HandlerId>(slots_.size() - 1);
    nodes_[node].handlers.push_back(id);  // reserved: cannot throw
    ++handlerCount_;
    updatePartCounts(node);
    return id;
}

Dispatcher::HandlerId Dispatcher::add(std::string_view address, std::string_view typeTags, Coercion coercion,
                                      Handler handler) {
    if (coercion == Coercion::on && coerced_.size() < 2 * largestPacket_) {
        coerced_.resize(2 * largestPacket_);  // before the handler: a throw here leaves none
    }
    const auto id = add(address, typeTags, std::move(handler));
    slots_[id].coerced = coercion == Coercion::on;
    return id;
}

bool Dispatcher::remove(HandlerId id) {
    if (id >= slots_.size() || !slots_[id].live) {
        return false;
    }
    auto& slot = slots_[id];
    slot.live = false;
    --handlerCount_;
    auto& handlers = nodes_[slot.node].handlers;
    handlers.erase(std::find(handlers.begin(), handlers.end(), id));
    if (handlers.empty()) {
        addressNodes_.erase(slot.address);  // before its node may be pruned and reused
    }
    pruneNode(slot.node);
    if (dispatching_) {
        removedWhileDispatching_.push_back(id);  // it may be the handler running now
    } else {
        slot.handler = nullptr;
    }
    return true;
}

void Dispatcher::setFallback(Handler fallback) {
    fallback_ = std::move(fallback);
}

void Dispatcher::setBundleHandlers(BundleBegin begin, BundleEnd end) {
    bundleBegin_ = std::move(begin);
    bundleEnd_ = std::move(end);
}

// The node of `address`, made with its ancestors where they are missing.
std::uint32_t Dispatcher::nodeFor(std::string_view address) {
    std::uint32_t node = 0;
    std::size_t depth = 0;
    forEachPart(address, [&](std::string_view text) {
        if (depths_.size() <= depth) {
            depthAt_.reserve(depths_.size() + 1);  // so that the push below cannot throw
            depths_.emplace_back(hashKey_);
            depthAt_.push_back(&depths_.back());
        }
        node = childFor(node, depth++, text);
        return true;
    });
    return node;
}

// The child of `node` for part `text` at `depth`, made where it is missing.
std::uint32_t Dispatcher::childFor(std::uint32_t node, std::size_t depth, std::string_view text) {
    auto& level = depths_[depth];
    auto known = level.ids.find(text);
    if (known == level.ids.end()) {
        const auto id = static_cast<std::uint32_t>(level.parts.size());
        level.parts.emplace_back(text);
        try {
            known = level.ids.emplace(level.parts.back(), id).first;
            level.stamps.push_back(0);
            level.matched.push_back(0);
            level.trie.insert(text, id);  // last: nothing after it can throw
        } catch (...) {
            // The part goes again, so that an add() that retries makes it
            // whole; the trie may keep nodes of it, which lead to no part.
            trieNodes_ = std::max(trieNodes_, level.trie.nodeCount());
            level.ids.erase(level.parts.back());
            level.stamps.resize(id);
            level.matched.resize(id);
            level.parts.pop_back();
            throw;
        }
        level.longest = std::max(level.longest, text.size());
        longestPart_ = std::max(longestPart_, text.size());
        trieNodes_ = std::max(trieNodes_, level.trie.nodeCount());
        mostParts_ = std::max(mostParts_, level.parts.size());
    }
    auto child = childOf(node, known->second);
    if (child == 0) {
        Node made;
        made.part = known->second;
        made.depth = static_cast<std::uint32_t>(depth + 1);
        made.parent = node;
        made.fewestParts = std::numeric_limits<std::uint32_t>::max();
        if (freeNodes_.empty()) {
            child = static_cast<std::uint32_t>(nodes_.size());
            nodes_.push_back(std::move(made));
        } else {
            child = freeNodes_.back();
            freeNodes_.pop_back();
            nodes_[child] = std::move(made);
        }
        auto& parent = nodes_[node];
        indexChild(parent, known->second);  // may throw: the node made is then reached by nothing
        auto& children = parent.children;
        const std::pair<std::uint32_t, std::uint32_t> entry{known->second, child};
        children.insert(std::lower_bound(children.begin(), children.end(), entry), entry);
        if (!parent.byPart.empty()) {
            parent.byPart[known->second] = child;
        }
    }
    return child;
}

namespace {

// Whether collect() takes a pattern's leading literal parts one node at a
// time (stepDownLiterals) before its frontier of nodes starts (/ch/[1]/fader
// at K = 10,000, 2,226 to 2,137 a message, BENCHMARKS.md, "The fixed cost
// of a message").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool leadingLiterals = false;
#else
constexpr bool leadingLiterals = true;
#endif

// Whether stepToFound() chooses between looking a node's children up by
// the parts found and trying each of its children by their instructions
// (callgrind: about 24 a lookup and 8 more a halving of a search, against 5
// a child tried and 9 more a child taken) rather than by their charges
// (/mixer/fader? at K = 10, 3,902 to 3,513 a message, BENCHMARKS.md,
// "The last misses of the scaling table").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool foundByInstructions = false;
#else
constexpr bool foundByInstructions = true;
#endif

// Whether stepToFound() looks the `found` parts up among a node's
// `children` (indexed by part id or not), rather than trying each child.
bool lookUpFound(std::size_t found, std::size_t children, bool indexed) noexcept {
    const auto halvings = static_cast<std::size_t>(std::bit_width(children));
    if (!foundByInstructions) {
        return found * (indexed ? 3 : 3 + halvings) < 10 * children + 1;
    }
    return found * (24 + (indexed ? 0 : 8 * halvings)) < 5 * children + 9 * found;
}

// Small steps of the walk, inlined where they are called (/ch/*/fader at
// K = 1,000, 154,566 to 152,570 a message, BENCHMARKS.md, "The last misses
// of the scaling table").
#if defined(VANTREL_PLAIN_FORMS)
#define VANTREL_DISPATCH_INLINE inline
#else
#define VANTREL_DISPATCH_INLINE [[gnu::always_inline]] inline
#endif

// No node: what stepDownLiterals() leaves where no address goes on.
constexpr std::uint32_t noNode = std::numeric_limits<std::uint32_t>::max();

// Up to this many children a node's child is found by a look at each
// (about 30 fewer a pattern message, BENCHMARKS.md, "The fixed cost of a
// message").
#if defined(VANTREL_PLAIN_FORMS)
constexpr std::size_t fewChildren = 0;
#else
constexpr std::size_t fewChildren = 4;
#endif

// A node indexes its children by part id from this many on, and while its
// part ids fill at least half of the index: the index then takes no more
// room than the list of children. From five, not sixteen: a node of ten
// children finds one by a load, not a search (/ch/[12]/fader at K = 10,
// 2,652 to 2,595 a message, BENCHMARKS.md, "The last misses of the scaling
// table").
#if defined(VANTREL_PLAIN_FORMS)
constexpr std::size_t indexedChildren = std::numeric_limits<std::size_t>::max();  // never: always the search
#else
constexpr std::size_t indexedChildren = 5;
#endif

}  // namespace

// Makes room in `parent`'s index for a child of part `part` about to be
// added, builds the index once the node is wide enough, or drops it where
// the ids grow too sparse. Throws only before anything changed.
void Dispatcher::indexChild(Node& parent, std::uint32_t part) {
    const auto& children = parent.children;
    const std::size_t count = children.size() + 1;
    const std::size_t size = std::max<std::size_t>(children.empty() ? 0 : children.back().first, part) + 1;
    if (count < indexedChildren || size > 2 * count) {
        std::vector<std::uint32_t>().swap(parent.byPart);
        return;
    }
    if (size <= parent.byPart.size()) {
        return;
    }
    const bool fresh = parent.byPart.empty();
    parent.byPart.resize(size);
    if (fresh) {
        for (const auto& [id, child] : children) {
            parent.byPart[id] = child;
        }
    }
}

VANTREL_DISPATCH_INLINE std::uint32_t Dispatcher::childOf(std::uint32_t node, std::uint32_t part) const {
    // By the part id alone: the pair's own order costs twice as much.
    const auto& here = nodes_[node];
    if (!here.byPart.empty()) {
        return part < here.byPart.size() ? here.byPart[part] : 0;
    }
    const auto& children = here.children;
    if (children.size() <= fewChildren) {  // a look at each beats a search (PartTrie::childOf)
        for (const auto& [id, child] : children) {
            if (id >= part) {
                return id == part ? child : 0;
            }
        }
        return 0;
    }
    const auto at = std::lower_bound(children.begin(), children.end(), part,
                                     [](const auto& child, std::uint32_t id) { return child.first < id; });
    return at != children.end() && at->first == part ? at->second : 0;
}

// The part counts below each node, from `node` up to the root.
void Dispatcher::updatePartCounts(std::uint32_t node) {
    for (;;) {
        auto& here = nodes_[node];
        std::uint32_t fewest = here.handlers.empty() ? std::numeric_limits<std::uint32_t>::max() : here.depth;
        std::uint32_t most = here.handlers.empty() ? 0 : here.depth;
        for (const auto& [part, child] : here.children) {
            fewest = std::min(fewest, nodes_[child].fewestParts);
            most = std::max(most, nodes_[child].mostParts);
        }
        here.fewestParts = fewest;
        here.mostParts = most;
        if (node == 0) {
            return;
        }
        node = here.parent;
    }
}

// Unlinks nodes left without handlers or children, then updates the counts.
void Dispatcher::pruneNode(std::uint32_t node) {
    while (node != 0 && nodes_[node].handlers.empty() && nodes_[node].children.empty()) {
        const auto parent = nodes_[node].parent;
        auto& siblings = nodes_[parent].children;
        siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                    [node](const auto& entry) { return entry.second == node; }));
        if (auto& index = nodes_[parent].byPart; !index.empty()) {
            index[nodes_[node].part] = 0;
        }
        freeNodes_.push_back(node);
        node = parent;
    }
    updatePartCounts(node);
}

// Everything dispatch() uses, sized for the registered addresses now.
void Dispatcher::sizeBuffers(std::size_t slots) {
    frontier_.reserve(nodes_.size());
    nextFrontier_.reserve(nodes_.size());
    reached_.reserve(slots);
    slotAt_.reserve(slots);
    removedWhileDispatching_.reserve(slots);
    pattern_.reserve(largestPacket_, longestPart_, depths_.size());
    scratch_.reserve(longestPart_, trieNodes_);
    found_.reserve(mostParts_);
}

namespace {

// Takes `cost` steps, or spends the rest and fails: once a packet's budget
// cannot pay for a step, no later message of it is matched.
bool spendOrExhaust(MatchBudget& budget, std::size_t cost) noexcept {
    if (cost > budget.Steps) {
        budget.Steps = 0;
        return false;
    }
    budget.Steps -= cost;
    return true;
}

// The steps of a message before its pattern is matched: reading its
// address and type tags and the lookups around them.
constexpr std::size_t messageSteps = 96;
// Steps per handler reached: its slot, its type tags, its place in order.
constexpr std::size_t handlerSteps = 30;
// Steps per child of a node that a pattern part is tried on: its part
// counts, its part's stamp and the call that matches it, or turns it away
// by its length.
constexpr std::size_t childSteps = 10;
// Steps of one lookup in a table of registered parts, before its bytes.
constexpr std::size_t lookupSteps = 8;
// Steps of each byte of a literal part looked up in a depth's trie: a
// search among a node's children, up to 256 of them.
constexpr std::size_t literalSteps = 3;

}  // namespace

// Calling handlers marks the dispatcher busy, so that a handler's own
// dispatch() does nothing; this ends that however the calls end, a throw
// included, and lets handlers removed meanwhile go.
class Dispatcher::HandlerCalls {
  public:
    explicit HandlerCalls(Dispatcher& dispatcher) noexcept : dispatcher_(dispatcher) {
        dispatcher_.dispatching_ = true;
    }
    HandlerCalls(const HandlerCalls&) = delete;
    HandlerCalls& operator=(const HandlerCalls&) = delete;
    ~HandlerCalls() {
        dispatcher_.dispatching_ = false;
        for (const auto id : dispatcher_.removedWhileDispatching_) {
            dispatcher_.slots_[id].handler = nullptr;
        }
        dispatcher_.removedWhileDispatching_.clear();
    }

  private:
    Dispatcher& dispatcher_;
};

osc::Result<Dispatcher::Dispatched> Dispatcher::dispatch(std::span<const std::uint8_t> packet,
                                                         const Origin& origin, osc::ReadLimits limits) {
    Dispatched done;
    if (dispatching_) {
        return done;  // from a handler: nothing, as for one message
    }
    auto read = osc::readPacket(packet, limits);
    if (!read) {
        return read.error();
    }
    return dispatchRead(*read, origin);
}

Dispatcher::Dispatched Dispatcher::dispatchRead(const osc::PacketView& packet, const Origin& origin) {
    Dispatched done;
    if (dispatching_) {
        return done;  // from a handler: nothing, as for one message
    }
    PacketBudget budget{{limits_.Steps}, limits_.Calls};
    dispatchElement(packet, TimeTag::immediately(), origin, budget, done);
    done.Steps = limits_.Steps - budget.Match.Steps;
    return done;
}

void Dispatcher::dispatchElement(const osc::PacketView& element, TimeTag time, const Origin& origin,
                                 PacketBudget& budget, Dispatched& done) {
    if (const auto* message = std::get_if<osc::MessageView>(&element)) {
        dispatchMessage(*message, time, origin, budget, done);
        return;
    }
    const auto& bundle = std::get<osc::BundleView>(element);
    if (bundleBegin_) {
        bundleBegin_(bundle.time(), origin);
    }
    for (auto inner = bundle.begin(); inner != bundle.end(); ++inner) {
        // Once the budget is spent, the messages left are counted unread.
        if (budget.Match.Steps == 0 && !inner.isBundle()) {
            ++done.Messages;
            ++done.TooCostly;
            continue;
        }
        dispatchElement(*inner, bundle.time(), origin, budget, done);
    }
    if (bundleEnd_) {
        bundleEnd_(origin);
    }
}

std::size_t Dispatcher::dispatch(const osc::MessageView& message, TimeTag time, const Origin& origin) {
    if (dispatching_) {
        return 0;  // from a handler: the lists in use are this call's
    }
    PacketBudget budget{{limits_.Steps}, limits_.Calls};
    Dispatched done;
    dispatchMessage(message, time, origin, budget, done);
    return done.Calls;
}

void Dispatcher::dispatchMessage(const osc::MessageView& message, TimeTag time, const Origin& origin,
                                 PacketBudget& budget, Dispatched& done) {
    ++done.Messages;
    if (!collect(message.address(), budget.Match) || !keepTaking(message, budget.Match)) {
        ++done.TooCostly;
        return;
    }
    // The order of registration; a walk down the parts' trie often finds
    // them in that order already.
    if (!std::is_sorted(reached_.begin(), reached_.end())) {
        std::sort(reached_.begin(), reached_.end());
    }
    // The packet must be able to pay for all the calls before any is made.
    if (reached_.size() > budget.Calls) {
        budget.Calls = 0;
        budget.Match.Steps = 0;
        ++done.TooCostly;
        return;
    }
    budget.Calls -= reached_.size();
    bool handled = false;
    {
        const HandlerCalls busy(*this);
        // By index: a handler that adds others may grow reached_'s capacity.
        for (std::size_t i = 0; i < reached_.size(); ++i) {
            auto& slot = *slotAt_[reached_[i]];
            if (!slot.live) {
                continue;  // removed by a handler before it
            }
            ++done.Calls;
            if (slot.coerced && slot.typeTags != message.typeTags()) {
                handled = slot.handler(coercedView(message, slot), time, origin) || handled;
                continue;
            }
            handled = slot.handler(message, time, origin) || handled;
        }
    }
    if (!handled) {
        ++done.Unhandled;
        if (fallback_) {
            fallback_(message, time, origin);
        }
    }
}

// Keeps in reached_ the handlers that take `message` by its type tags: a
// filtered handler's tags are compared only where their sizes agree, and
// each comparison is paid for, so long tags on many handlers cost what
// they read. False when the budget ran out first.
bool Dispatcher::keepTaking(const osc::MessageView& message, MatchBudget& budget) {
    const auto typeTags = message.typeTags();
    argumentBytesKnown_ = false;
    std::size_t kept = 0;
    for (const auto id : reached_) {
        const auto& slot = *slotAt_[id];
        if (!slot.live) {
            continue;
        }
        if (slot.filtered) {
            if (slot.typeTags.size() != typeTags.size()) {
                continue;
            }
            if (!spendOrExhaust(budget, typeTags.size() / 8 + 1)) {
                return false;
            }
            if (slot.typeTags != typeTags) {
                if (!slot.coerced) {
                    continue;
                }
                const auto takes = takesCoerced(slot, message, budget);
                if (takes == MatchOutcome::tooCostly) {
                    return false;
                }
                if (takes == MatchOutcome::no) {
                    continue;
                }
            }
        }
        reached_[kept++] = id;
    }
    reached_.resize(kept);
    return true;
}

namespace {

// Steps of a handler's coercion, at about 16 instructions a step as the
// rest of the charges (BENCHMARKS.md, "Coercion and bundles held to their
// time"): testing each tag against the handler's (about 12 instructions
// a tag that differs); reading the message's arguments for their sizes,
// once a message (about 43 an argument, one without data too); checking
// the values where one may have no form in the handler's type (a number
// to an integer); then, when the handler is called, the address and the
// handler's tags written and each argument read, converted and written,
// strings and blobs copied, which also pays for reading the shape of the
// coercion from the tags before it.
constexpr std::size_t compareSteps(std::size_t tags) noexcept {
    return tags + 1;
}
constexpr std::size_t readSteps(std::size_t tags) noexcept {
    return 3 * tags + 1;
}
constexpr std::size_t checkSteps(std::size_t tags, std::size_t argumentBytes) noexcept {
    return 6 * tags + argumentBytes / 8 + 1;
}
constexpr std::size_t writeSteps(std::size_t tags, std::size_t argumentBytes) noexcept {
    return 10 * tags + argumentBytes / 2 + 1;
}

// What the type tags alone tell of a coercion: whether it may be made,
// whether a value may still refuse it (a number to an integer that may
// not hold it), and how many bytes the arguments gain.
struct CoercionShape {
    bool Coercible = true;
    bool MayFail = false;
    std::ptrdiff_t Growth = 0;
};

std::ptrdiff_t numberWidth(char tag) noexcept {
    return tag == 'h' || tag == 'd' ? 8 : tag == 'i' || tag == 'f' ? 4 : 0;
}

CoercionShape shapeOf(std::string_view from, std::string_view to) noexcept {
    CoercionShape shape;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const char have = from[i];
        const char want = to[i];
        if (have == want) {
            continue;
        }
        if (!coercible(have, want)) {
            shape.Coercible = false;
            return shape;
        }
        shape.Growth += numberWidth(want) - numberWidth(have);
        shape.MayFail = shape.MayFail || want == 'i' || (want == 'h' && have != 'i');
    }
    return shape;
}

// The size of `argument` on the wire.
std::size_t encodedSize(const osc::ArgumentView& argument) noexcept {
    switch (argument.Tag) {
        case 's':
        case 'S':
            return osc::wire::stringSize(std::get<std::string_view>(argument.Value).size());
        case 'b':
            return osc::wire::blobSize(std::get<std::span<const std::uint8_t>>(argument.Value).size());
        default: {
            // 0, 4 or 8 for every other tag readPacket knows; the brackets
            // (and a tag of a view made by hand that it does not) have no data.
            const auto kind = osc::reading::kindOf(argument.Tag);
            return kind <= 8 ? kind : 0;
        }
    }
}

// The size of an address and a type-tag string of `tags` tags, as a packet
// has them.
std::size_t headSize(std::string_view address, std::size_t tags) noexcept {
    return osc::wire::stringSize(address.size()) + osc::wire::stringSize(tags + 1);
}

// Writes `argument` at `out`, which has room, and returns the end.
std::uint8_t* putArgument(std::uint8_t* out, const osc::ArgumentView& argument) noexcept {
    namespace wire = osc::wire;
    switch (argument.Tag) {
        case 'i':
        case 'c':
            return wire::putInt32(out, std::get<std::int32_t>(argument.Value));
        case 'h':
            return wire::putInt64(out, std::get<std::int64_t>(argument.Value));
        case 'f':
            return wire::putUint32(out, wire::float32Bits(std::get<float>(argument.Value)));
        case 'd':
            return wire::putUint64(out, wire::float64Bits(std::get<double>(argument.Value)));
        case 't':
            return wire::putUint64(out, std::get<TimeTag>(argument.Value).Ntp);
        case 's':
        case 'S':
            return wire::putString(out, std::get<std::string_view>(argument.Value));
        case 'b':
            return wire::putBlob(out, std::get<std::span<const std::uint8_t>>(argument.Value));
        case 'r': {
            const auto color = std::get<OSCColor>(argument.Value);
            return wire::putColor(out, color.r, color.g, color.b, color.a);
        }
        case 'm': {
            const auto midi = std::get<MidiMessage>(argument.Value);
            return wire::putColor(out, midi.Port, midi.Status, midi.Data1, midi.Data2);
        }
        default:  // T, F, N, I and the brackets have no data
            return out;
    }
}

}  // namespace

// The bytes of `message`'s arguments, read once per message, as the packet
// itself was, and paid for first (an argument without data costs its
// reading too): the charge of each coercion is known before it reads them.
// False when the budget ran out first.
bool Dispatcher::argumentBytes(const osc::MessageView& message, MatchBudget& budget, std::size_t& bytes) {
    if (!argumentBytesKnown_) {
        if (!spendOrExhaust(budget, readSteps(message.size()))) {
            return false;
        }
        messageArgumentBytes_ = 0;
        for (const auto argument : message) {
            messageArgumentBytes_ += encodedSize(argument);
        }
        argumentBytesKnown_ = true;
    }
    bytes = messageArgumentBytes_;
    return true;
}

// Whether the handler of `slot`, whose tags differ from the message's,
// takes it by coercion: every tag coercible and every value with a form in
// the handler's type. Each pass over the tags or the values is paid for
// before it is made: a tag by tag test first, which turns most handlers
// away; the shape of the coercion is read only once its writing, the
// dearer pass, has been paid for.
MatchOutcome Dispatcher::takesCoerced(const Slot& slot, const osc::MessageView& message,
                                      MatchBudget& budget) {
    const auto tags = slot.typeTags.size();
    if (!spendOrExhaust(budget, compareSteps(tags))) {
        return MatchOutcome::tooCostly;
    }
    if (!coercible(message.typeTags(), slot.typeTags)) {
        return MatchOutcome::no;
    }
    std::size_t bytes = 0;
    if (!argumentBytes(message, budget, bytes)) {
        return MatchOutcome::tooCostly;
    }
    const auto head = headSize(message.address(), tags);  // the handler's tags, which coercedView writes
    if (!spendOrExhaust(budget, writeSteps(tags, head + bytes))) {
        return MatchOutcome::tooCostly;
    }
    const auto shape = shapeOf(message.typeTags(), slot.typeTags);
    if (shape.MayFail) {
        if (!spendOrExhaust(budget, checkSteps(tags, bytes))) {
            return MatchOutcome::tooCostly;
        }
        auto to = slot.typeTags.begin();
        for (const auto argument : message) {
            if (!coerceArgument(argument, *to++)) {
                return MatchOutcome::no;
            }
        }
    }
    const auto size = head + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(bytes) + shape.Growth);
    if (coerced_.size() < size) {
        coerced_.resize(size);  // a packet larger than the largest one given at construction
    }
    return MatchOutcome::yes;
}

// `message` with its arguments converted to the tags of `slot`, which
// takesCoerced() accepted, written into coerced_.
// The view reads a message laid out whole, so the address and the
// handler's tags are written first, as a packet has them.
osc::MessageView Dispatcher::coercedView(const osc::MessageView& message, const Slot& slot) {
    auto* const address = coerced_.data();
    auto* const tagString = osc::wire::putString(address, message.address());
    auto* const data = tagString + osc::wire::stringSize(slot.typeTags.size() + 1);
    osc::wire::putUint32(data - 4, 0);
    *tagString = ',';
    std::copy(slot.typeTags.begin(), slot.typeTags.end(), tagString + 1);
    auto* out = data;
    auto to = slot.typeTags.begin();
    for (const auto argument : message) {
        out = putArgument(out, *coerceArgument(argument, *to++));
    }
    return {address, tagString, data};
}

// The handlers whose addresses `pattern` matches, into reached_; false when
// the budget ran out first.
bool Dispatcher::collect(std::string_view pattern, MatchBudget& budget) {
    reached_.clear();
    // Scanning the address for pattern bytes, counting its parts and
    // hashing it for the lookup: a few instructions a byte.
    if (!spendOrExhaust(budget, messageSteps + pattern.size() / 2)) {
        return false;
    }
    // Most addresses that arrive are plain addresses, which match by equal
    // bytes alone: no pattern to compile, one lookup (2,212 to 822
    // instructions a fader message with one method, BENCHMARKS.md).
    if (!hasPatternByte(pattern)) {
        return collectLiteral(pattern, budget);
    }
    const auto parts = partCount(pattern);
    if (parts < nodes_[0].fewestParts || parts > nodes_[0].mostParts) {
        return true;
    }
    if (!spendOrExhaust(budget, Pattern::compileCost(pattern.size()))) {
        return false;
    }
    // The pattern's bytes stay in the packet while it is dispatched.
    if (!pattern_.compileInPlace(pattern, longestPart_)) {
        return true;
    }
    if (++stamp_ == 0) {  // wrapped: forget every stamp
        for (auto& level : depths_) {
            std::fill(level.stamps.begin(), level.stamps.end(), 0);
        }
        stamp_ = 1;
    }
    std::size_t depth = 0;
    std::uint32_t from = 0;
    if (!stepDownLiterals(depth, from, parts, budget)) {
        return false;
    }
    if (from == noNode) {
        return true;  // a literal part that no registered address has there
    }
    frontier_.assign(1, from);
    for (; depth < parts && !frontier_.empty(); ++depth) {
        if (!stepDown(depth, parts, budget)) {
            frontier_.clear();
            return false;
        }
        std::swap(frontier_, nextFrontier_);
    }
    for (const auto node : frontier_) {
        if (!reach(nodes_[node].handlers, budget)) {
            return false;
        }
    }
    return true;
}

// The pattern's leading literal parts from the root, one node at a time,
// as stepDown() takes them with a frontier of one node but without the
// frontier's lists (about 45 instructions a part, BENCHMARKS.md, "The
// fixed cost of a message"). Leaves `node` at the
// node reached and `depth` at the first part not taken, or `node` noNode where
// no registered address goes on so; false when the budget ran out first.
bool Dispatcher::stepDownLiterals(std::size_t& depth, std::uint32_t& node, std::size_t parts,
                                  MatchBudget& budget) {
    for (; leadingLiterals && depth < parts && pattern_.isLiteral(depth); ++depth) {
        const auto& level = *depthAt_[depth];
        const auto literal = pattern_.literal(depth);
        if (!spendOrExhaust(budget, lookupSteps + literalSteps * std::min(literal.size(), level.longest + 1) +
                                        childSteps)) {
            return false;
        }
        const auto known = level.trie.find(literal);
        const auto child = known == PartTrie::noPart ? 0 : childOf(node, known);
        if (child == 0 || nodes_[child].fewestParts > parts || parts > nodes_[child].mostParts) {
            node = noNode;
            return true;
        }
        node = child;
    }
    return true;
}

// Adds `handlers` to reached_, each paid for first: its slot, its type
// tags and its place in the order of registration. Inline, in the plain
// form too: a call for each node reached cost some 22 instructions an
// address matched (/ch/*/fader at K = 1,000, 176,569 to 154,566 a message,
// BENCHMARKS.md, "The last misses of the scaling table").
VANTREL_DISPATCH_INLINE bool Dispatcher::reach(const std::vector<HandlerId>& handlers, MatchBudget& budget) {
    if (!spendOrExhaust(budget, handlerSteps * handlers.size())) {
        return false;
    }
    if (handlers.size() == 1) {
        reached_.push_back(handlers.front());  // the common case, without the range insert's work
    } else {
        reached_.insert(reached_.end(), handlers.begin(), handlers.end());
    }
    return true;
}

// The handlers registered at exactly `address`; false when the budget ran
// out first.
bool Dispatcher::collectLiteral(std::string_view address, MatchBudget& budget) {
    const auto found = addressNodes_.find(address);
    return found == addressNodes_.end() || reach(nodes_[found->second].handlers, budget);
}

// From the nodes at `depth` to their children that part `depth` of the
// pattern matches, skipping subtrees without an address of `parts` parts;
// false when the budget ran out first.
bool Dispatcher::stepDown(std::size_t depth, std::size_t parts, MatchBudget& budget) {
    nextFrontier_.clear();
    auto& level = *depthAt_[depth];
    const auto fits = [&](std::uint32_t node) {
        return nodes_[node].fewestParts <= parts && parts <= nodes_[node].mostParts;
    };
    if (pattern_.isLiteral(depth)) {
        // A lookup of the part down the depth's trie, a byte at a time
        // (cheaper than hashing it: the parts there are short), then a
        // child's search, its part counts and its place in the next frontier
        // for each node.
        const auto literal = pattern_.literal(depth);
        if (!spendOrExhaust(budget, lookupSteps + literalSteps * std::min(literal.size(), level.longest + 1) +
                                        childSteps * frontier_.size())) {
            return false;
        }
        const auto known = level.trie.find(literal);
        if (known == PartTrie::noPart) {
            return true;
        }
        for (const auto node : frontier_) {
            if (const auto child = childOf(node, known); child != 0 && fits(child)) {
                nextFrontier_.push_back(child);
            }
        }
        return true;
    }
    const bool any = pattern_.matchesAnyPart(depth);
    if (pattern_.minimumLength(depth) > level.longest) {
        return true;
    }
    if (!any) {
        // The children the nodes reached hold: what trying each alone costs.
        if (!spendOrExhaust(budget, frontier_.size() / 4 + 1)) {
            return false;
        }
        std::size_t children = 0;
        for (const auto node : frontier_) {
            children += nodes_[node].children.size();
        }
        switch (matchAmongParts(depth, children, budget)) {
            case PartWalk::tooCostly:
                return false;
            case PartWalk::finished:
                return stepToFound(depth, parts, budget);
            case PartWalk::pastCap:
                break;  // each child alone
        }
    }
    for (const auto node : frontier_) {
        if (!spendOrExhaust(budget, childSteps * nodes_[node].children.size() + 1)) {
            return false;
        }
        for (const auto& [part, child] : nodes_[node].children) {
            if (!fits(child)) {
                continue;
            }
            if (!any && level.stamps[part] != stamp_) {
                const auto matched = pattern_.matchesPart(depth, level.parts[part], budget, scratch_);
                if (matched == MatchOutcome::tooCostly) {
                    budget.Steps = 0;
                    return false;
                }
                level.stamps[part] = stamp_;
                level.matched[part] = matched == MatchOutcome::yes ? 1 : 0;
            }
            if (any || level.matched[part] != 0) {
                nextFrontier_.push_back(child);
            }
        }
    }
    return true;
}

// Part `depth` of the pattern against every distinct part of the depth, in
// one walk over their trie, into found_. The walk may spend what trying the
// `children` of the nodes reached one by one would cost at least; past
// that it stops, and the caller tries them so.
VANTREL_DISPATCH_INLINE Dispatcher::PartWalk Dispatcher::matchAmongParts(std::size_t depth,
                                                                         std::size_t children,
                                                                         MatchBudget& budget) {
    const std::size_t cap = childSteps * children + 64;
    MatchBudget walk{std::min(cap, budget.Steps)};
    const auto outcome = pattern_.matchesAmong(depth, depthAt_[depth]->trie, walk, scratch_, found_);
    if (outcome == MatchOutcome::tooCostly) {
        if (cap >= budget.Steps) {
            budget.Steps = 0;
            return PartWalk::tooCostly;
        }
        budget.Steps -= cap;
        return PartWalk::pastCap;
    }
    budget.Steps -= std::min(cap, budget.Steps) - walk.Steps;
    return PartWalk::finished;
}

// From the nodes at a depth to their children whose parts are in found_:
// each node looks its children up among those parts, or tries each of its
// children, whichever costs less; false when the budget ran out first.
bool Dispatcher::stepToFound(std::size_t depth, std::size_t parts, MatchBudget& budget) {
    if (found_.empty()) {
        return true;
    }
    auto& level = *depthAt_[depth];
    if (!spendOrExhaust(budget, found_.size() / 4 + 1)) {
        return false;
    }
    for (const auto part : found_) {
        level.stamps[part] = stamp_;
    }
    const auto fits = [&](std::uint32_t node) {
        return nodes_[node].fewestParts <= parts && parts <= nodes_[node].mostParts;
    };
    for (const auto node : frontier_) {
        const auto& children = nodes_[node].children;
        // An indexed node finds a child by a load; any other by a search.
        const std::size_t perLookup =
            nodes_[node].byPart.empty() ? 3 + static_cast<std::size_t>(std::bit_width(children.size())) : 3;
        const std::size_t lookups = found_.size() * perLookup;
        const std::size_t trying = childSteps * children.size() + 1;
        const bool lookUp = lookUpFound(found_.size(), children.size(), !nodes_[node].byPart.empty());
        if (!spendOrExhaust(budget, lookUp ? lookups : trying)) {
            return false;
        }
        if (lookUp) {
            for (const auto part : found_) {
                if (const auto child = childOf(node, part); child != 0 && fits(child)) {
                    nextFrontier_.push_back(child);
                }
            }
            continue;
        }
        for (const auto& [part, child] : children) {
            if (level.stamps[part] == stamp_ && fits(child)) {
                nextFrontier_.push_back(child);
            }
        }
    }
    return true;
}

}  // namespace v0_3
}  // namespace osc::net
