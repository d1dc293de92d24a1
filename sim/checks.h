// The reader's own frame checks (written apart from the library's, so that a mistake on one
// side is not mirrored on the other): XOR, CRC-8, CRC-16 and the HID check byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kq::sim {

inline constexpr uint8_t STX = 0x02, ETX = 0x03, DLE = 0x10, NAK = 0x15, HID_LEAD = 0x14;
inline constexpr uint8_t MODE_XOR = 0x00, MODE_CRC16 = 0x01, MODE_CRC8 = 0x81;

uint8_t crc8(std::span<const uint8_t> bytes);    // poly 0x1D, init 0xC7
uint16_t crc16(std::span<const uint8_t> bytes);  // poly 0x1021, init 0xC78C

// Appends the check field of `mode` computed over `body`.
void append_check(std::vector<uint8_t>& body, uint8_t mode);
// True when the last 1 or 2 bytes of `frame` are the right check field for the rest.
bool check_ok(std::span<const uint8_t> frame, uint8_t mode);
std::size_t check_size(uint8_t mode);

uint8_t hid_command_check(std::span<const uint8_t> seq_to_payload);
uint8_t hid_reply_check(std::span<const uint8_t> seq_to_data);

}  // namespace kq::sim
