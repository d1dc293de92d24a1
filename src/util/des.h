// The host DES engine behind rf_encrypt and rf_decrypt: one key schedule, then electronic
// codebook over zero-completed 8-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::util {

// 16 round keys, two 32-bit words each, in the order the rounds use them.
struct DesSchedule {
    uint32_t words[32];
};

enum class DesDirection { kEncrypt, kDecrypt };

// The round keys of an 8-byte key (parity bits ignored), ordered for `direction`.
void des_schedule(const uint8_t* key, DesDirection direction, DesSchedule* schedule);

// Runs ceil(len / 8) blocks from `in` (the last one completed with zero bytes) to `out`,
// ceil(len / 8) * 8 bytes. `out` may overlap `in` in any way: the result is as if all of
// `in` had been read before the first byte of `out` was written.
void des_ecb(const DesSchedule& schedule, const uint8_t* in, std::size_t len, uint8_t* out);

// A whole call: the key schedule for `key` and `direction`, then des_ecb over `len` bytes
// (one block alone is run with its round keys made on the way). `out` may overlap `in`.
void des_crypt(const uint8_t* key, DesDirection direction, const uint8_t* in, std::size_t len,
               uint8_t* out);

}  // namespace kq::util
