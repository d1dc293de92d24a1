// The one reply type every exchange receives into: the status, the data that arrived and
// their count. Bytes past the count read as 0, so no family zero-fills or bounds by hand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kq::link {

using Status = int16_t;

// Largest data of a reply frame.
inline constexpr std::size_t kReplyRoom = 255;

struct Reply {
    Status status = 0;
    std::size_t count = 0;  // data bytes that arrived (the reply's length byte)
    std::array<uint8_t, kReplyRoom> data{};

    bool ok() const { return status == 0; }
    // The byte at `i`, or 0 when the reply ended before it.
    uint8_t at(std::size_t i) const { return i < count ? data[i] : 0; }
    // True when status is 0 and at least `n` bytes arrived.
    bool has(std::size_t n) const { return ok() && count >= n; }
    // True when the first byte arrived and is `b`: a byte that did not arrive echoes nothing.
    bool starts_with(uint8_t b) const { return count > 0 && data[0] == b; }
    std::span<const uint8_t> bytes() const { return {data.data(), count}; }
    // Copies `n` bytes from position `from` on into `out`, zeros for what did not arrive.
    void copy(std::size_t from, std::size_t n, uint8_t* out) const {
        for (std::size_t i = 0; i < n; ++i) out[i] = at(from + i);
    }
    // Copies what arrived from position `from` on, at most `room` bytes; returns the count.
    std::size_t copy_arrived(std::size_t from, uint8_t* out, std::size_t room) const {
        if (from >= count) return 0;
        const std::size_t n = count - from < room ? count - from : room;
        std::memcpy(out, data.data() + from, n);
        return n;
    }
};

}  // namespace kq::link
