// What the MIFARE Classic files share: the process-wide key mode, block sizes, and the
// byte views of the caller's serial numbers and card types.
#pragma once

#include <cstdint>
#include <cstring>

#include "kovax_qj.h"
#include "link/link.h"

namespace kq::mifare {

using link::Status;

// Chooses the table of sector rows that rf_load_key sends; 0 at load, set by Set_Reader_Mode.
extern int32_t reader_mode;

inline constexpr std::size_t kBlockSize = 16;
inline constexpr std::size_t kSerialSize = 4;    // what an unsigned long serial number holds
inline constexpr std::size_t kCardTypeSize = 2;  // what an unsigned short card type holds
inline constexpr std::size_t kSelectReplySize = 4;
// Scratch block buffers keep room for a reply longer than a block; only 16 bytes are used.
inline constexpr std::size_t kScratchBlock = 33;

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

}  // namespace kq::mifare
