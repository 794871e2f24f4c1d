// Builds a byte list in one allocation without filling it with zeros first:
// small atoms gather in a stage on the stack and go in with one copy; long
// runs of data (a big blob or text) are copied once, straight from their
// source. A packet that fits the stage becomes its byte list with a single
// allocation and copy, and its size is never computed apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "osc/types.h"
#include "osc/wire.h"

namespace osc {

// Where small atoms gather before they go into the byte list. Its owner may
// fill it directly and hand it to a PacketBuilder part filled. It keeps a
// spare word past its end, so that padding is one store.
struct PacketStage {
    static constexpr std::size_t size = 1024;
    std::uint8_t bytes[size + 4];

    std::uint8_t* begin() { return bytes; }
    const std::uint8_t* end() const { return bytes + size; }
};

// `SizeOf` is a callable that gives the exact number of bytes that will be
// written in all; it is called at most once, when the stage first overflows.
template <class SizeOf>
class PacketBuilder {
  public:
    // The Out that the wire writers write to. It is a small value that the
    // compiler keeps in registers; only when the stage is full does it hand
    // its position back to the builder.
    class Cursor {
      public:
        std::uint8_t* room(std::size_t count) {
            if (count > left()) {
                at_ = builder_->drain(at_);
            }
            return std::exchange(at_, at_ + count);
        }

        void bytes(std::span<const std::uint8_t> data) {
            if (data.size() <= left()) {
                wire::copyBytes(at_, data.data(), data.size());
                at_ += data.size();
                return;
            }
            at_ = builder_->drainAndAppend(at_, data);
        }

        // `count` bytes to write at once, if the stage has them left as they
        // are; nothing is taken until advance() says how many were used.
        std::uint8_t* window(std::size_t count) { return count <= left() ? at_ : nullptr; }
        void advance(std::size_t count) { at_ += count; }

        // The stage keeps a spare word past its end, so padding is one store.
        void zeros(std::size_t count) {
            if (count > left()) {
                at_ = builder_->drain(at_);
            }
            wire::putUint32(at_, 0);
            at_ += count;
        }

      private:
        friend class PacketBuilder;
        Cursor(PacketBuilder* builder, std::uint8_t* at)
            : builder_(builder), at_(at), end_(builder->stage_.end()) {}

        std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

        PacketBuilder* builder_;
        std::uint8_t* at_;
        const std::uint8_t* end_;
    };

    PacketBuilder(PacketStage& stage, SizeOf sizeOf) : sizeOf_(sizeOf), stage_(stage) {}
    PacketBuilder(const PacketBuilder&) = delete;
    PacketBuilder& operator=(const PacketBuilder&) = delete;

    // The first `headroom` (at most 8) bytes are zeros, left for a frame
    // header that the caller writes later.
    Cursor start(std::size_t headroom = 0) {
        if (headroom != 0) {
            std::memset(stage_.begin(), 0, headroom);
        }
        return Cursor(this, stage_.begin() + headroom);
    }

    // Goes on after what the stage's owner wrote into it, up to `at`.
    Cursor resume(std::uint8_t* at) { return Cursor(this, at); }

    Bytes finish(const Cursor& cursor) {
        if (!flushed_) {
            return Bytes(stage_.begin(), cursor.at_);
        }
        if (cursor.at_ != stage_.begin()) {
            drain(cursor.at_);
        }
        return std::move(packet_);
    }

  private:
    [[gnu::noinline]] std::uint8_t* drain(std::uint8_t* at) {
        if (!flushed_) {
            packet_.reserve(sizeOf_());
            flushed_ = true;
        }
        packet_.insert(packet_.end(), stage_.begin(), at);
        return stage_.begin();
    }

    [[gnu::noinline]] std::uint8_t* drainAndAppend(std::uint8_t* at, std::span<const std::uint8_t> data) {
        drain(at);
        packet_.insert(packet_.end(), data.begin(), data.end());
        return stage_.begin();
    }

    SizeOf sizeOf_;
    PacketStage& stage_;
    bool flushed_ = false;
    Bytes packet_;
};

}  // namespace osc
