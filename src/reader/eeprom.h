// The reader EEPROM's chunked transfers, shared by the EEPROM exports and the display
// settings that live in the EEPROM.
#pragma once

#include <cstdint>

#include "link/link.h"

namespace kq::reader {

// EEPROM addresses the library uses.
inline constexpr int kEepromSize = 512;
inline constexpr int kEepromChunk = 40;      // data bytes per exchange at most
inline constexpr int kEepromReadEnd = 300;   // rf_srd_eeprom reads addresses below this
inline constexpr int kEepromWriteEnd = 384;  // rf_swr_eeprom writes addresses below this
inline constexpr int kDisplayModeAddress = 392;
inline constexpr int kBrightnessAddress = 393;
inline constexpr int kControlModeAddress = 394;
inline constexpr int kRs485Address = 396;
inline constexpr int kSerialNumberAddress = 400;
inline constexpr int kSerialNumberLength = 16;

// Reads `length` bytes from `address` into `dest`, 40 bytes per command 0x37 at most.
// Address outside 0 to 511 or length outside 1 to 512 gives kRange before anything is sent.
link::Status eeprom_read_chunks(link::ReaderHandle handle, int16_t address, int16_t length,
                                uint8_t* dest);

// Writes `length` bytes from `src` at `address`, 40 bytes per command 0x38 at most.
// Address outside 0 to 511 or length outside 0 to 512 gives kRange; length 0 sends nothing.
link::Status eeprom_write_chunks(link::ReaderHandle handle, int16_t address, int16_t length,
                                 const uint8_t* src);

}  // namespace kq::reader
