// What each packet that arrives becomes on standard output: oscdump's lines,
// JSON Lines, hex or each message's raw bytes, with the filter, the strict check and the count applied
// to each message, inside bundles too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cmd/vantrel-dump/complaints.h"
#include "cmd/vantrel-dump/options.h"
#include "osc/error.h"
#include "osc/reader.h"
#include "osc/timetag.h"
#include "oscnet/dispatch.h"
#include "oscnet/endpoint.h"
#include "oscnet/pattern.h"

namespace vantrel::dump {

// Where and when a packet came from.
struct Arrival {
    osc::TimeTag Time;
    const osc::net::Endpoint& Sender;
    Complaints::Clock::time_point Now;
};

// Thread safety: one object, one thread.
class Printer {
  public:
    Printer(const DumpOptions& options, Complaints& complaints);

    // Appends to `out` what `packet` holds that the options keep, or writes
    // its error line. Stops within the packet once the count is reached.
    void print(std::span<const std::uint8_t> packet, const Arrival& arrival, std::string& out);

    // A packet that could not even be had whole (a bad frame, a datagram
    // larger than the largest read), as an error line.
    void refuse(std::string_view what, std::size_t offset, std::span<const std::uint8_t> packet,
                const Arrival& arrival);
    // The same for a packet that was never read.
    void refuseUnread(std::string_view what, const Arrival& arrival);

    // Whether --count is reached.
    [[nodiscard]] bool done() const noexcept { return remaining_ == 0; }
    // Messages printed (packets, under --hex).
    [[nodiscard]] std::uint64_t printed() const noexcept { return printed_; }

  private:
    bool keep(const osc::MessageView& message);
    void countOne();
    const std::string& senderText(const osc::net::Endpoint& sender);
    void printText(const osc::PacketView& packet, std::optional<osc::TimeTag> innermostBundle,
                   const Arrival& arrival, std::string& out);
    void printJson(const osc::PacketView& packet, const Arrival& arrival, std::string& out);
    std::size_t appendJsonElements(const osc::BundleView& bundle, std::string& out);
    void printRaw(const osc::PacketView& packet, std::span<const std::uint8_t> bytes, std::string& out);
    void printHex(std::span<const std::uint8_t> packet, const Arrival& arrival, std::string& out);

    const DumpOptions& options_;
    Complaints& complaints_;
    std::optional<osc::net::Pattern> filter_;
    // What the filter may still spend on the packet at hand, and the address
    // of its first message that it could not pay for.
    osc::net::MatchBudget filterBudget_{};
    osc::net::MatchScratch filterScratch_;  // reused, so that a long address allocates once
    const char* tooCostlyAt_ = nullptr;
    std::string_view protocol_;
    std::uint64_t remaining_;  // UINT64_MAX without --count
    std::uint64_t printed_ = 0;
    osc::net::Endpoint lastSender_{};
    std::string lastSenderText_;
};

}  // namespace vantrel::dump
