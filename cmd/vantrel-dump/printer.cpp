#include "cmd/vantrel-dump/printer.h"

#include <cstring>
#include <limits>
#include <variant>

#include "osc/detail/wire.h"
#include "osc/print.h"

namespace vantrel::dump {
namespace {

// The first message, at any depth, whose address does not begin with "/".
const osc::MessageView* firstUnrooted(const osc::PacketView& packet, std::optional<osc::MessageView>& held) {
    if (const auto* message = std::get_if<osc::MessageView>(&packet)) {
        if (message->address().empty() || message->address().front() != '/') {
            // The result points into the caller's `held`, not at a loop's element, so it stays
            // valid while the recursion unwinds.
            held = *message;
            return &*held;
        }
        return nullptr;
    }
    for (const auto& element : std::get<osc::BundleView>(packet)) {
        if (const auto* found = firstUnrooted(element, held)) {
            return found;
        }
    }
    return nullptr;
}

// The bytes of a message inside a checked bundle: a message begins with its
// address, right after the element's 4-byte big-endian size.
std::span<const std::uint8_t> bundledMessageBytes(const osc::PacketView& element) {
    const auto* start =
        reinterpret_cast<const std::uint8_t*>(std::get<osc::MessageView>(element).address().data());
    return {start, osc::wire::loadUint32(start - 4)};
}

// A bundle is left out of the JSON only when the filter or the count left
// out every element it had: a bundle that arrived empty is still a packet
// that arrived, and is shown as one.
bool emptiedByLeavingOut(const osc::BundleView& bundle, std::size_t kept) {
    return kept == 0 && bundle.begin() != bundle.end();
}

}  // namespace

// Both arguments are kept by reference and must outlive the printer. A count of 0 means no limit
// and becomes the largest 64-bit value, so that remaining_ == 0 can only mean that the count was
// reached.
Printer::Printer(const DumpOptions& options, Complaints& complaints)
    : options_(options),
      complaints_(complaints),
      protocol_(options.Transport == Protocol::tcp ? "tcp" : "udp"),
      remaining_(options.Count == 0 ? std::numeric_limits<std::uint64_t>::max() : options.Count) {
    if (options.Filter) {
        filter_.emplace(*options.Filter);
    }
}

// Keeps the text of the last sender, so a run of packets from one address is formatted once. The
// reference returned is to that cache: a call with another sender changes what it shows.
const std::string& Printer::senderText(const osc::net::Endpoint& sender) {
    // Only the first Length bytes of the storage are compared, as the rest is no part of the
    // address. The test for an empty text covers the first call, when there is no earlier sender.
    if (sender.Length != lastSender_.Length ||
        std::memcmp(&sender.Storage, &lastSender_.Storage, sender.Length) != 0 || lastSenderText_.empty()) {
        lastSender_ = sender;
        lastSenderText_ = osc::net::endpointText(sender);
    }
    return lastSenderText_;
}

// The filter's matching work is bounded per packet as a dispatcher bounds
// it, since the addresses are the peer's: a message past the budget is left
// out, and the packet gets one complaint for it (print()).
bool Printer::keep(const osc::MessageView& message) {
    if (remaining_ == 0) {
        return false;
    }
    if (!filter_) {
        return true;
    }
    const auto outcome = filter_->matches(message.address(), filterBudget_, filterScratch_);
    if (outcome == osc::net::MatchOutcome::tooCostly && !tooCostlyAt_) {
        tooCostlyAt_ = message.address().data();
        filterBudget_.Steps = 0;  // as a dispatcher stops: the rest of the packet is left out
    }
    return outcome == osc::net::MatchOutcome::yes;
}

void Printer::countOne() {
    ++printed_;
    // The value that stands for no limit is left alone, so a run without a count never moves
    // toward 0.
    if (remaining_ != std::numeric_limits<std::uint64_t>::max()) {
        --remaining_;
    }
}

void Printer::refuse(std::string_view what, std::size_t offset, std::span<const std::uint8_t> packet,
                     const Arrival& arrival) {
    complaints_.malformed(senderText(arrival.Sender), protocol_, what, offset, packet, arrival.Now);
}

void Printer::refuseUnread(std::string_view what, const Arrival& arrival) {
    complaints_.unread(senderText(arrival.Sender), protocol_, what, arrival.Now);
}

void Printer::print(std::span<const std::uint8_t> packet, const Arrival& arrival, std::string& out) {
    if (remaining_ == 0) {
        return;
    }
    if (options_.Form == OutputForm::hex) {
        printHex(packet, arrival, out);
        return;
    }
    const auto read = osc::readPacket(packet);
    if (!read) {
        refuse(osc::describe(read.error().Code), read.error().Offset, packet, arrival);
        return;
    }
    if (options_.Strict) {
        std::optional<osc::MessageView> held;
        if (const auto* unrooted = firstUnrooted(*read, held)) {
            const auto offset = static_cast<std::size_t>(
                reinterpret_cast<const std::uint8_t*>(unrooted->address().data()) - packet.data());
            refuse("address does not begin with \"/\"", offset, packet, arrival);
            return;
        }
    }
    filterBudget_ = osc::net::MatchBudget{osc::net::DispatchLimits{}.Steps};
    tooCostlyAt_ = nullptr;
    if (options_.Form == OutputForm::json) {
        printJson(*read, arrival, out);
    } else if (options_.Form == OutputForm::raw) {
        printRaw(*read, packet, out);
    } else {
        printText(*read, std::nullopt, arrival, out);
    }
    if (tooCostlyAt_ != nullptr) {
        // A well-formed packet, so not counted as malformed: one line that
        // says where its first message past the budget begins.
        const auto offset =
            static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(tooCostlyAt_) - packet.data());
        complaints_.note("address too costly to match the filter, from " + senderText(arrival.Sender) + " (" +
                             std::string(protocol_) + ") at byte " + std::to_string(offset) + " of " +
                             std::to_string(packet.size()) + "; the rest of the packet is left out",
                         arrival.Now);
    }
}

void Printer::printText(const osc::PacketView& packet, std::optional<osc::TimeTag> innermostBundle,
                        const Arrival& arrival, std::string& out) {
    if (const auto* message = std::get_if<osc::MessageView>(&packet)) {
        if (!keep(*message)) {
            return;
        }
        osc::appendOscdumpTime(osc::oscdumpTime(innermostBundle, arrival.Time), out);
        out += ' ';
        if (options_.ShowSender) {
            out += senderText(arrival.Sender);
            out += ' ';
        }
        osc::appendOscdumpMessage(*message, out);
        out += '\n';
        countOne();
        return;
    }
    const auto& bundle = std::get<osc::BundleView>(packet);
    for (const auto& element : bundle) {
        // Each level hands down its own time tag, so a message takes the one of the nearest bundle
        // around it; a message outside any bundle has nullopt.
        printText(element, bundle.time(), arrival, out);
    }
}

std::size_t Printer::appendJsonElements(const osc::BundleView& bundle, std::string& out) {
    std::size_t kept = 0;
    for (const auto& element : bundle) {
        const std::size_t mark = out.size();
        if (kept > 0) {
            out += ',';
        }
        if (const auto* message = std::get_if<osc::MessageView>(&element)) {
            if (!keep(*message)) {
                out.resize(mark);
                continue;
            }
            osc::appendJsonMessage(*message, out);
            countOne();
            ++kept;
            continue;
        }
        const auto& inner = std::get<osc::BundleView>(element);
        out.append("{\"bundle\":");
        osc::appendJsonTimeTag(inner.time(), out);
        out.append(",\"elements\":[");
        if (emptiedByLeavingOut(inner, appendJsonElements(inner, out))) {
            out.resize(mark);
            continue;
        }
        out.append("]}");
        ++kept;
    }
    return kept;
}

void Printer::printJson(const osc::PacketView& packet, const Arrival& arrival, std::string& out) {
    const osc::JsonExtras extras{arrival.Time, senderText(arrival.Sender), protocol_};
    if (const auto* message = std::get_if<osc::MessageView>(&packet)) {
        if (keep(*message)) {
            osc::appendJsonMessage(*message, extras, out);
            out += '\n';
            countOne();
        }
        return;
    }
    const auto& bundle = std::get<osc::BundleView>(packet);
    const std::size_t mark = out.size();
    out.append("{\"time\":");
    osc::appendJsonTimeTag(arrival.Time, out);
    out.append(",\"sender\":");
    osc::appendJsonString(extras.Sender, out);
    out.append(",\"protocol\":\"").append(protocol_).append("\",\"bundle\":");
    osc::appendJsonTimeTag(bundle.time(), out);
    out.append(",\"elements\":[");
    if (emptiedByLeavingOut(bundle, appendJsonElements(bundle, out))) {
        out.resize(mark);
        return;
    }
    out.append("]}\n");
}

// oscdump -r writes each message it dispatches, so a bundle's own bytes (its
// header, time tag and sizes) are never written. `bytes` are the packet's:
// a message's own when the packet is one.
void Printer::printRaw(const osc::PacketView& packet, std::span<const std::uint8_t> bytes, std::string& out) {
    if (const auto* message = std::get_if<osc::MessageView>(&packet)) {
        if (keep(*message)) {
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            countOne();
        }
        return;
    }
    for (const auto& element : std::get<osc::BundleView>(packet)) {
        printRaw(element,
                 std::holds_alternative<osc::MessageView>(element) ? bundledMessageBytes(element) : bytes,
                 out);
    }
}

void Printer::printHex(std::span<const std::uint8_t> packet, const Arrival& arrival, std::string& out) {
    if (options_.ShowSender) {
        out += senderText(arrival.Sender);
        out += ' ';
    }
    osc::appendHex(packet, out);
    out += '\n';
    countOne();
}

}  // namespace vantrel::dump
