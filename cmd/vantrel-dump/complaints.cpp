/*
 * Builds error lines and writes them to standard error, at a limited number per window of one
 * second. Refused packets go through complain(), which counts them and asks admit() for leave to
 * write; note() asks admit() directly. Windows have no timer: an old one is closed, and its
 * left-out lines summed up, only by the next call that reaches admit() or by finish(), so the
 * owner must call finish() at the end of a run. The lines are assembled in the one member line_,
 * which each overwrites.
 */
#include "cmd/vantrel-dump/complaints.h"

#include <unistd.h>

#include <algorithm>

#include "oscnet/descriptor.h"

namespace vantrel::dump {
namespace {

constexpr std::size_t bytesShown = 32;
constexpr std::string_view prefix = "vantrel-dump: ";

void appendHexGroups(std::span<const std::uint8_t> bytes, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::size_t shown = std::min(bytes.size(), bytesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        // Puts a space before every fourth byte but the first: 2f 61 00 00 2c becomes "2f610000
        // 2c". A full 32 bytes take 71 characters.
        if (i > 0 && i % 4 == 0) {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xf];
    }
    if (bytes.size() > shown) {
        out += " ...";
    }
}

}  // namespace

void writeStandardError(std::string_view text) {
    static_cast<void>(osc::net::writeAll(STDERR_FILENO, text));
}

bool Complaints::admit(Clock::time_point now) {
    // A window starts at the first call after the old one ran out, not on a fixed tick. With a
    // limit of 10, 25 packets in a burst give 10 lines; the next call a second later first writes
    // that 15 were left out, then its own line.
    if (now - windowStart_ >= std::chrono::seconds(1)) {
        finish();
        windowStart_ = now;
        linesInWindow_ = 0;
    }
    if (linesInWindow_ < linesPerSecond_) {
        ++linesInWindow_;
        return true;
    }
    ++leftOut_;
    return false;
}

void Complaints::complain(std::string_view sender, std::string_view protocol, std::string_view what,
                          std::string_view where, std::span<const std::uint8_t> bytes,
                          Clock::time_point now) {
    // Counted before the limit is applied, so the total includes packets whose line is left out.
    ++malformed_;
    // Must come before line_ is filled, since admit() may call finish(), which writes its summary
    // through the same string.
    if (!admit(now)) {
        return;
    }
    line_.assign(prefix).append("malformed packet from ").append(sender).append(" (").append(protocol);
    line_.append("): ").append(what);
    if (!where.empty()) {  // a packet never read has no place and no bytes to show
        line_.append(" at byte ").append(where).append(": ");
        appendHexGroups(bytes, line_);
    }
    line_ += '\n';
    writeStandardError(line_);
}

void Complaints::malformed(std::string_view sender, std::string_view protocol, std::string_view what,
                           std::size_t offset, std::span<const std::uint8_t> packet, Clock::time_point now) {
    const auto where = std::to_string(offset) + " of " + std::to_string(packet.size());
    complain(sender, protocol, what, where, packet, now);
}

void Complaints::unread(std::string_view sender, std::string_view protocol, std::string_view what,
                        Clock::time_point now) {
    complain(sender, protocol, what, {}, {}, now);
}

void Complaints::malformedFrame(std::string_view sender, std::string_view what, std::size_t offset,
                                std::size_t shownFrom, std::span<const std::uint8_t> shown,
                                Clock::time_point now) {
    auto where = std::to_string(offset) + " of the stream";
    // For offset 100 and shownFrom 480 the place reads "100 of the stream, bytes from 480".
    if (shownFrom != offset) {
        where += ", bytes from " + std::to_string(shownFrom);
    }
    complain(sender, "tcp", what, where, shown, now);
}

void Complaints::note(std::string_view line, Clock::time_point now) {
    if (!admit(now)) {
        return;
    }
    line_.assign(prefix).append(line).append("\n");
    writeStandardError(line_);
}

void Complaints::finish() {
    if (leftOut_ == 0) {
        return;
    }
    line_.assign(prefix).append("... ").append(std::to_string(leftOut_));
    line_.append(leftOut_ == 1 ? " more error line left out\n" : " more error lines left out\n");
    writeStandardError(line_);
    // Resetting the count makes a second call write nothing.
    leftOut_ = 0;
}

}  // namespace vantrel::dump
