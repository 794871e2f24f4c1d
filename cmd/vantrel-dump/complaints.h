// Error lines for packets that cannot be read, on standard error, with a
// flood summarised rather than printed line by line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::dump {

// At most `linesPerSecond` error lines are written in any one second of the
// steady clock; the packets past that are counted, and the next line after
// the second is over (or the end of the run, finish()) says how many were
// left out: "vantrel-dump: ... 1234 more malformed packets".
// Thread safety: one object, one thread.
class Complaints {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Complaints(std::size_t linesPerSecond = 10) : linesPerSecond_(linesPerSecond) {}

    // One packet refused: "vantrel-dump: malformed packet from SENDER (udp):
    // WHAT at byte OFFSET of SIZE: 2f610000 2c690000 ..." (the first 32
    // bytes in hex, four to a group).
    void malformed(std::string_view sender, std::string_view protocol, std::string_view what,
                   std::size_t offset, std::span<const std::uint8_t> packet, Clock::time_point now);

    // One packet refused before any of it was read, as a datagram larger
    // than the largest read: "vantrel-dump: malformed packet from SENDER
    // (udp): WHAT", with no place and no bytes.
    void unread(std::string_view sender, std::string_view protocol, std::string_view what,
                Clock::time_point now);

    // A TCP stream's framing broke: "vantrel-dump: malformed packet from
    // SENDER (tcp): WHAT at byte OFFSET of the stream: db00c0..." with the
    // stream's bytes from OFFSET on as `shown` holds them (up to 32); when
    // they start elsewhere (`shownFrom`, the last bytes of a stream that
    // ended inside a long frame), "..., bytes from SHOWNFROM: ..." says so.
    void malformedFrame(std::string_view sender, std::string_view what, std::size_t offset,
                        std::size_t shownFrom, std::span<const std::uint8_t> shown, Clock::time_point now);

    // Any other trouble with one sender or connection, one line, counted as
    // the bad packets are for the flood limit but not in malformedCount().
    void note(std::string_view line, Clock::time_point now);

    // Writes the summary of what was left out, if anything was.
    void finish();

    [[nodiscard]] std::uint64_t malformedCount() const noexcept { return malformed_; }

  private:
    // Whether a line may be written now; counts it either way.
    bool admit(Clock::time_point now);
    // The one form of every malformed line: who, what, where, which bytes.
    void complain(std::string_view sender, std::string_view protocol, std::string_view what,
                  std::string_view where, std::span<const std::uint8_t> bytes, Clock::time_point now);

    std::size_t linesPerSecond_;
    Clock::time_point windowStart_{};
    std::size_t linesInWindow_ = 0;
    std::uint64_t leftOut_ = 0;
    std::uint64_t malformed_ = 0;
    std::string line_;
};

// Writes `text` to standard error in one call, ignoring failure: there is
// nowhere left to report it.
void writeStandardError(std::string_view text);

}  // namespace vantrel::dump
