// What the MIFARE Classic files share: the process-wide key mode, block sizes, the steps
// that several exports run (block read, value read, card selection), and the byte views of
// the caller's serial numbers and card types.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "families/exchange.h"
#include "kovax_qj.h"
#include "link/commands.h"
#include "link/export_lock.h"
#include "link/link.h"

namespace kq::mifare {

using families::hand_back;
using families::hand_back_arrived;
using link::Reply;
using link::Status;

// Chooses the table of sector rows that rf_load_key sends; 0 at load, set by Set_Reader_Mode.
extern std::atomic<int32_t> reader_mode;

inline constexpr std::size_t kBlockSize = 16;
inline constexpr std::size_t kSerialSize = 4;    // what an unsigned long serial number holds
inline constexpr std::size_t kCardTypeSize = 2;  // what an unsigned short card type holds
inline constexpr std::size_t kSelectReplySize = 4;
inline constexpr std::size_t kKeySize = 6;

// A sector number s names the blocks 4s to 4s + 3. Above 63 those do not fit a block byte.
inline constexpr unsigned kLastSector = 63;
// Sector numbers from 32 on name four-block groups of a 4K card's sixteen-block sectors:
// their block 4s + 3 is the physical sector's trailer only when s mod 4 is 3.
inline bool trailer_of_group(unsigned sector) {
    return sector <= kLastSector && (sector < 32 || sector % 4 == 3);
}

inline uint8_t* bytes_of(kq_ulong* v) {
    return reinterpret_cast<uint8_t*>(v);
}
inline uint8_t* bytes_of(unsigned short* v) {
    return reinterpret_cast<uint8_t*>(v);
}

// The four bytes of a serial number as they arrived (memory order).
inline void serial_bytes(kq_ulong serial, uint8_t out[4]) {
    std::memcpy(out, &serial, kSerialSize);
}

inline void put_u32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The one value a value block never holds here: refused as a value and as a sum.
inline constexpr kq_ulong kValueNotAllowed = 0xFFFFFFFF;

// A value may grow by `amount` when the sum neither carries past 2^32 nor is
// kValueNotAllowed.
inline bool increment_allowed(uint32_t value, uint32_t amount) {
    return static_cast<uint64_t>(value) + amount < kValueNotAllowed;
}

// Reads a block (command 0x46) into `r`: the exchange's status, or kForm when the reply
// holds fewer than the block's 16 bytes.
Status read_block(ReaderHandle h, unsigned char block, Reply& r);

// Reads a value block into `value`: kValueRead when the read fails, kForm when the reply is
// short or the block fails the loose value-block check.
Status read_value(ReaderHandle h, unsigned char block, kq_ulong& value);

// Request (mode & 0x81), anticollision when `anticollision` is set (its serial number is
// written to `serial` as soon as it arrived), then select of `serial`. The card type and the
// select reply are dropped; an anticollision reply without 4 bytes gives kForm.
Status select_card(ReaderHandle h, unsigned char request_mode, bool anticollision,
                   kq_ulong& serial);

}  // namespace kq::mifare
