// Dispatching received OSC packets to the handlers registered for their
// addresses.
//
// Handlers are registered at plain addresses ("/mixer/1/fader"); the address
// of an incoming message is an address pattern (oscnet/pattern.h), and the
// message goes to every handler whose address it matches, optionally only
// when its type tags are the ones a handler asked for, or coerce to them
// (oscnet/coercion.h).
//
// Cost. A packet's patterns are matched against all registered addresses
// together, never one address after another. The registered addresses form
// a tree of their parts; each depth keeps its distinct parts once. A pattern
// is compiled once per message (linear in its length, oscnet/pattern.h),
// then walked down the tree one part a depth: a literal part is one lookup
// per node reached, "*" takes every child, and any other part is matched
// against all the distinct parts of the depth at once, in one walk over
// their character trie (PartTrie, oscnet/pattern.h), so that parts the
// pattern cannot reach cost nothing; each node reached then finds its
// children among the parts matched, or tries its own children where that
// costs less. Where a node's children are few against the trie of the
// depth, the walk's steps are capped at what matching each child's part
// alone would cost, and past the cap each is matched alone. Subtrees whose
// addresses have another part count than the pattern, and parts shorter
// than the pattern part's minimum length, are skipped. Nothing backtracks
// anywhere.
//
// The bound. However a pattern is made, and whatever the registered
// addresses, one packet costs at most what DispatchLimits allow: every
// message of the packet, a bundle's included, draws on one budget of
// matching steps (oscnet/pattern.h, "Budgets": reading the address,
// compiling the pattern, each node of the tree visited, each part matched,
// each handler reached), and on one count of handler calls. Each step is
// charged before it is taken, so the work of a packet is bounded by its
// budget plus a few instructions per byte to read it. A message that the
// budget or the count of calls cannot pay for reaches no handler and not
// the fallback: its handlers are called only once matching it has ended. It
// counts in Dispatched::TooCostly, and so does every message after it in
// the same packet. A HeldBundles in front (oscnet/held_bundles.h) draws
// the parts it holds on the same budget, their holding included. With the
// default limits a whole datagram costs at most 2,000,000 instructions
// (callgrind, handlers that only count; BENCHMARKS.md, "The bound of one
// datagram"), while no everyday pattern against 1,000 addresses comes near
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "osc/reader.h"
#include "osc/result.h"
#include "osc/timetag.h"
#include "oscnet/coercion.h"
#include "oscnet/export.h"
#include "oscnet/origin.h"
#include "oscnet/pattern.h"

namespace osc::net {
inline namespace v0_3 {

/// A bundle's time tag, as handlers receive it.
using osc::TimeTag;

/// What one packet may cost a Dispatcher (see "The bound" above).
/// Thread safety: a plain value.
struct DispatchLimits {
    /// Matching steps for the whole packet, shared by its messages. The
    /// default keeps a whole datagram within 2,000,000 instructions.
    std::size_t Steps = 120'000;
    /// Handler calls for the whole packet, the fallback's not counted.
    std::size_t Calls = 4'096;
};

/// Maps incoming messages to handlers.
///
/// Handlers. A handler is called with a view of the message (valid only
/// during the call: a handler that keeps an argument copies it), the time tag
/// of the innermost enclosing bundle (TimeTag::immediately() for a message
/// outside any bundle) and the packet's Origin. Its return value says whether
/// it handled the message: a message that no called handler handled (none
/// matched, or every one returned false) goes to the fallback, if one is set.
/// Every matching handler is called, in the order they were added,
/// whatever the others return.
///
/// Exceptions. An exception from a handler, the fallback or a bundle
/// callback propagates to the caller of dispatch(); the rest of that packet
/// is not dispatched (no further handler, no bundle end callback). The
/// dispatcher is whole again: the next dispatch() works as if the packet had
/// ended there, and a handler removed during the call stays removed.
///
/// Bundles. Elements are dispatched in their order in the packet, nested
/// bundles depth first; each bundle's begin callback runs before its first
/// element and its end callback after its last, as liblo's bundle handlers
/// do. Time tags are passed on, not waited for: a bundle is dispatched when
/// it arrives, whatever its time. A HeldBundles in front of the dispatcher
/// (oscnet/held_bundles.h) holds bundles to their time.
///
/// Thread safety. A Dispatcher is not shared between threads: every call on
/// one Dispatcher (add, remove, the setters, dispatch) comes from one thread
/// at a time, usually the thread of the loop that receives, or under a lock
/// of the caller's own held around each call. A handler may call add() and
/// remove() on the dispatcher that calls it: a handler added then is called
/// from the next message on; a handler removed then is not called again,
/// even for the current message. dispatch() is not reentrant: called from a
/// handler of the same dispatcher, it dispatches nothing and counts nothing
/// (bundle callbacks, which run between messages, may call it). Distinct
/// Dispatchers are independent.
class VANTREL_OSC_NET_API Dispatcher {
  public:
    /// Called with each matching message, the time tag of its innermost
    /// bundle and the packet's Origin; returns whether it handled the message.
    using Handler = std::function<bool(const osc::MessageView& message, TimeTag time, const Origin& origin)>;
    /// Called as a bundle begins, with its time tag (see setBundleHandlers).
    using BundleBegin = std::function<void(TimeTag time, const Origin& origin)>;
    /// Called as a bundle ends (see setBundleHandlers).
    using BundleEnd = std::function<void(const Origin& origin)>;
    /// Names a handler for remove(); never reused by one dispatcher.
    using HandlerId = std::uint32_t;
    /// Whether a handler with type tags also takes messages whose tags differ
    /// but coerce to its own (oscnet/coercion.h).
    enum class Coercion : std::uint8_t {
        off,  ///< the tags must be equal
        on,   ///< the tags must be equal or coerce, each value too
    };

    /// What dispatch() did with one packet.
    struct Dispatched {
        std::size_t Messages = 0;   ///< messages in the packet
        std::size_t Calls = 0;      ///< handler calls, the fallback not counted
        std::size_t Unhandled = 0;  ///< messages that went to the fallback (or would have)
        /// Messages that the packet's limits could not pay for: they reached
        /// no handler and not the fallback.
        std::size_t TooCostly = 0;
        /// Matching steps spent on the packet (all of them once a message
        /// was too costly).
        std::size_t Steps = 0;
    };

    /// A dispatcher for packets of up to `largestPacket` bytes (the largest
    /// UDP datagram by default). Larger packets are dispatched all the same,
    /// but may allocate.
    explicit Dispatcher(std::size_t largestPacket = 65507);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    /// Takes over the handlers and callbacks of the other dispatcher, which
    /// may then only be assigned to or destroyed. Not while it is dispatching.
    Dispatcher(Dispatcher&&) = default;
    /// Replaces this dispatcher's handlers and callbacks by the other's, as
    /// the move constructor takes them. Not while either is dispatching.
    Dispatcher& operator=(Dispatcher&&) = default;
    ~Dispatcher() = default;

    /// Registers `handler` for messages whose pattern matches `address`, a
    /// plain address (its bytes compare literally, "*" included).
    HandlerId add(std::string_view address, Handler handler);
    /// The same, for messages whose type tags (without the ",") are exactly
    /// `typeTags`; "" takes messages without arguments only.
    HandlerId add(std::string_view address, std::string_view typeTags, Handler handler);
    /// The same, with `coercion` on: a message whose tags differ but coerce
    /// to `typeTags`, each of its values included, reaches the handler with
    /// its arguments converted to `typeTags` (oscnet/coercion.h, as liblo
    /// coerces); a value that has no form in its handler's type (NaN or out
    /// of range, to an integer) keeps the message from that handler. The
    /// converted message is written into a buffer of the dispatcher's, made
    /// here for twice the largest packet (an i that becomes an h doubles),
    /// so that no dispatch allocates for it; it is valid during the call,
    /// as every message view is. Comparing the tags, reading the arguments'
    /// sizes (once a message), checking the values and writing them is
    /// charged to the packet's budget for each such handler,
    /// before any handler of the message is called (see "The bound"); a
    /// message that cannot pay is too costly.
    HandlerId add(std::string_view address, std::string_view typeTags, Coercion coercion, Handler handler);
    /// Removes a handler; false when `id` names no registered handler.
    bool remove(HandlerId id);
    /// The number of handlers registered.
    [[nodiscard]] std::size_t size() const noexcept { return handlerCount_; }

    /// Receives every message that no handler handled; nothing by default.
    /// Its return value is ignored.
    void setFallback(Handler fallback);
    /// Callbacks at the start and the end of each bundle; either may be empty.
    void setBundleHandlers(BundleBegin begin, BundleEnd end);
    /// What each packet may cost from now on (DispatchLimits{} by default).
    void setLimits(DispatchLimits limits) noexcept { limits_ = limits; }
    /// What each packet may cost.
    [[nodiscard]] DispatchLimits limits() const noexcept { return limits_; }
    /// Whether a handler of this dispatcher is running: a
    /// dispatch() now would do nothing.
    [[nodiscard]] bool dispatching() const noexcept { return dispatching_; }

    /// Reads `packet` (osc/reader.h, with `limits`) and dispatches it. A
    /// packet that does not read is dispatched not at all and gives the
    /// reader's error.
    osc::Result<Dispatched> dispatch(std::span<const std::uint8_t> packet, const Origin& origin = {},
                                     osc::ReadLimits limits = {});
    /// Dispatches a packet already read: a view that readPacket gave, or
    /// one of bytes it checked (a part of them, or a copy of a bundle less
    /// some of its elements), as the call above does after reading.
    Dispatched dispatchRead(const osc::PacketView& packet, const Origin& origin = {});
    /// Dispatches one message already read, as if it came in a bundle of
    /// time `time`, within the limits of a packet. Returns the number of
    /// handlers called: 0 when the message was too costly.
    std::size_t dispatch(const osc::MessageView& message, TimeTag time, const Origin& origin = {});

  private:
    struct Node {
        std::uint32_t part = 0;  // the part's id at this node's depth
        std::uint32_t depth = 0;
        std::uint32_t parent = 0;
        std::uint32_t fewestParts = 0, mostParts = 0;  // part counts of the addresses here and below
        std::vector<std::pair<std::uint32_t, std::uint32_t>> children;  // (part id, node), by part id
        // A wide node's children by part id as well (0: none), so that finding
        // one is a load, not a search among thousands (/ch/1[0-9][0-9]/fader
        // 44,599 to 32,201 with the pointers below, BENCHMARKS.md, "The fixed
        // cost of a message"); empty for a node of few children, or of part
        // ids too sparse to index.
        std::vector<std::uint32_t> byPart;
        std::vector<HandlerId> handlers;  // handlers at exactly this address
    };
    // A part or an address by its bytes, hashed with a key of this
    // dispatcher's (drawn at construction), so that addresses chosen
    // offline cannot crowd one bucket; a std::string_view finds a
    // std::string key without a copy. Not noexcept on purpose: libstdc++
    // then keeps each key's hash in its node, so that a lookup never hashes
    // a registered address again (one that missed cost 1,900 instructions
    // against addresses of up to 1,000 bytes).
    struct AddressHash {
        using is_transparent = void;
        std::uint64_t Key = 0;
        std::size_t operator()(std::string_view text) const;  // NOLINT(performance-noexcept-*)
    };
    struct Depth {
        explicit Depth(std::uint64_t key) : ids(0, AddressHash{key}) {}
        std::deque<std::string> parts;  // distinct parts; a deque, so the views below stay valid
        std::unordered_map<std::string_view, std::uint32_t, AddressHash> ids;
        std::size_t longest = 0;
        PartTrie trie;  // the distinct parts, by their ids
        // Per message: whether each part matches, valid where the stamp is the message's.
        std::vector<std::uint32_t> stamps;
        std::vector<std::uint8_t> matched;
    };
    struct Slot {
        Handler handler;
        std::string typeTags;
        bool filtered = false;
        bool coerced = false;  // takes messages whose tags coerce to typeTags
        bool live = false;
        std::uint32_t node = 0;
        std::string address;
    };
    // What a packet has left to spend.
    struct PacketBudget {
        MatchBudget Match;
        std::size_t Calls = 0;
    };
    // Ends a call of handlers however it ends: the dispatcher is whole again.
    class HandlerCalls;

    void dispatchElement(const osc::PacketView& element, TimeTag time, const Origin& origin,
                         PacketBudget& budget, Dispatched& done);
    void dispatchMessage(const osc::MessageView& message, TimeTag time, const Origin& origin,
                         PacketBudget& budget, Dispatched& done);
    bool collect(std::string_view pattern, MatchBudget& budget);
    bool keepTaking(const osc::MessageView& message, MatchBudget& budget);
    MatchOutcome takesCoerced(const Slot& slot, const osc::MessageView& message, MatchBudget& budget);
    bool argumentBytes(const osc::MessageView& message, MatchBudget& budget, std::size_t& bytes);
    osc::MessageView coercedView(const osc::MessageView& message, const Slot& slot);
    bool stepDown(std::size_t depth, std::size_t parts, MatchBudget& budget);
    bool stepDownLiterals(std::size_t& depth, std::uint32_t& node, std::size_t parts, MatchBudget& budget);
    // How a walk over the parts of a depth ended.
    enum class PartWalk : std::uint8_t { finished, pastCap, tooCostly };
    PartWalk matchAmongParts(std::size_t depth, std::size_t children, MatchBudget& budget);
    bool stepToFound(std::size_t depth, std::size_t parts, MatchBudget& budget);
    bool collectLiteral(std::string_view address, MatchBudget& budget);
    bool reach(const std::vector<HandlerId>& handlers, MatchBudget& budget);
    [[nodiscard]] std::uint32_t childOf(std::uint32_t node, std::uint32_t part) const;
    std::uint32_t nodeFor(std::string_view address);
    std::uint32_t childFor(std::uint32_t node, std::size_t depth, std::string_view text);
    void updatePartCounts(std::uint32_t node);
    void pruneNode(std::uint32_t node);
    void indexChild(Node& parent, std::uint32_t part);
    void sizeBuffers(std::size_t slots);

    std::size_t largestPacket_;
    std::uint64_t hashKey_;
    std::vector<Node> nodes_;  // nodes_[0] is the root, above the first part
    std::vector<std::uint32_t> freeNodes_;
    // Each registered address that has handlers, and its node: a plain
    // address that arrives is found with one lookup.
    std::unordered_map<std::string, std::uint32_t, AddressHash, std::equal_to<>> addressNodes_;
    std::deque<Depth> depths_;  // a deque: moving a Depth would leave its views dangling
    std::deque<Slot> slots_;    // a deque, so that a handler adding others is not moved while it runs
    // The same by index, one load each: a deque's index costs about 20
    // instructions, paid a few times for each handler reached (BENCHMARKS.md,
    // "The fixed cost of a message").
    std::vector<Depth*> depthAt_;
    std::vector<Slot*> slotAt_;
    std::size_t handlerCount_ = 0;
    std::size_t longestPart_ = 0;
    Handler fallback_;
    BundleBegin bundleBegin_;
    BundleEnd bundleEnd_;
    // Dispatch state, reused for every message.
    Pattern pattern_;
    MatchScratch scratch_;
    std::vector<std::uint32_t> found_;  // the parts of a depth that the pattern's part matched
    std::size_t trieNodes_ = 0;         // the most nodes of a depth's trie
    std::size_t mostParts_ = 0;         // the most distinct parts of a depth
    std::uint32_t stamp_ = 0;
    std::vector<std::uint32_t> frontier_, nextFrontier_;
    std::vector<HandlerId> reached_;
    DispatchLimits limits_;
    // Messages converted for handlers with coercion; sized by add().
    std::vector<std::uint8_t> coerced_;
    std::size_t messageArgumentBytes_ = 0;  // of the message in keepTaking, once known
    bool argumentBytesKnown_ = false;
    bool dispatching_ = false;
    std::vector<HandlerId> removedWhileDispatching_;
};

}  // namespace v0_3
}  // namespace osc::net
