// The reader's frame checks.
#include "checks.h"

#include "firmware/tables.h"

namespace kq::sim {

uint8_t crc8(std::span<const uint8_t> bytes) {
    unsigned r = 0xC7;
    for (uint8_t b : bytes) {
        r ^= b;
        // The top bit is tested before the shift. From 0xC7 one step gives 0x18E ^ 0x1D = 0x193,
        // masked to 0x93.
        for (int i = 0; i < 8; ++i) r = ((r << 1) ^ ((r & 0x80) ? 0x1D : 0)) & 0xFF;
    }
    return static_cast<uint8_t>(r);
}

uint16_t crc16(std::span<const uint8_t> bytes) {
    unsigned r = 0xC78C;
    for (uint8_t b : bytes) {
        r ^= unsigned(b) << 8;
        for (int i = 0; i < 8; ++i) r = ((r << 1) ^ ((r & 0x8000) ? 0x1021 : 0)) & 0xFFFF;
    }
    return static_cast<uint16_t>(r);
}

std::size_t check_size(uint8_t mode) {
    // Must agree with append_check, where every mode but MODE_CRC16 adds one byte.
    return mode == MODE_CRC16 ? 2 : 1;
}

void append_check(std::vector<uint8_t>& body, uint8_t mode) {
    if (mode == MODE_CRC16) {
        const uint16_t c = crc16(body);
        body.push_back(static_cast<uint8_t>(c >> 8));
        body.push_back(static_cast<uint8_t>(c & 0xFF));
    } else if (mode == MODE_CRC8) {
        body.push_back(crc8(body));
    } else {
        uint8_t x = 0;
        for (uint8_t b : body) x ^= b;
        body.push_back(x);
    }
}

bool check_ok(std::span<const uint8_t> frame, uint8_t mode) {
    const std::size_t n = check_size(mode);
    if (frame.size() < n) return false;
    // Rebuilds the frame with a fresh check field and compares the whole. The length test above
    // keeps the end iterator from passing the beginning.
    std::vector<uint8_t> body(frame.begin(), frame.end() - static_cast<long>(n));
    append_check(body, mode);
    return std::equal(body.begin(), body.end(), frame.begin());
}

namespace {
uint8_t x_of(std::span<const uint8_t> b) {
    uint8_t x = 0;
    for (uint8_t v : b) x ^= v;
    return x;
}
}  // namespace

// The low half of the XOR picks an entry from both tables; the sum is cut to eight bits.
uint8_t hid_command_check(std::span<const uint8_t> s) {
    const uint8_t x = x_of(s);
    return static_cast<uint8_t>(x + firmware::kHidSendA[x % 16] + firmware::kHidSendB[x % 16]);
}

uint8_t hid_reply_check(std::span<const uint8_t> s) {
    const uint8_t x = x_of(s);
    // Replies pick the second table's entry by the first byte, the sequence, instead of the XOR;
    // an empty span counts as sequence 0.
    const uint8_t seq = s.empty() ? 0 : s[0];
    return static_cast<uint8_t>(x + firmware::kHidReplyA[x % 16] + firmware::kHidReplyB[seq % 16]);
}

}  // namespace kq::sim
