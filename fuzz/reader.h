// Cuts a fuzz input into the values that a target needs, front to back. Past
// the end every read gives zeros, so any input makes a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    bool empty() const { return data_.empty(); }

    std::uint8_t byte() {
        if (data_.empty()) {
            return 0;
        }
        const std::uint8_t value = data_.front();
        data_ = data_.subspan(1);
        return value;
    }

    // `width` bytes, most significant first.
    std::uint64_t number(int width) {
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value = value << 8 | byte();
        }
        return value;
    }

    // A length byte (taken modulo `limit` + 1), then that many bytes.
    std::vector<std::uint8_t> bytes(std::size_t limit) {
        const std::size_t length = std::min<std::size_t>(byte() % (limit + 1), data_.size());
        std::vector<std::uint8_t> result(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(length));
        data_ = data_.subspan(length);
        return result;
    }

    std::string text(std::size_t limit) {
        const auto raw = bytes(limit);
        return std::string(raw.begin(), raw.end());
    }

  private:
    std::span<const std::uint8_t> data_;
};

}  // namespace fuzzing
