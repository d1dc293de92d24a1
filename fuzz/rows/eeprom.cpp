// Export rows of the reader's EEPROM and serial-number store. Offsets and lengths are any
// 16-bit value; a buffer has room for the length asked (up to 1024 bytes), so a length the
// export should have refused and did not shows as a write or read past the buffer.
#include <algorithm>

#include "harness.h"

namespace kq::fuzz {

namespace {
std::size_t room_for(short length) {
    return static_cast<std::size_t>(std::clamp<int>(length, 0, 1024));
}

const ExportRow kRows[] = {
    {"rf_srd_eeprom",
     [](ExportCall& c) -> int32_t {
         const auto offset = static_cast<short>(c.u16());
         const auto length = static_cast<short>(c.u16());
         return rf_srd_eeprom(c.handle, offset, length, c.output(room_for(length)));
     }},
    {"rf_swr_eeprom",
     [](ExportCall& c) -> int32_t {
         const auto offset = static_cast<short>(c.u16());
         const auto length = static_cast<short>(c.u16());
         return rf_swr_eeprom(c.handle, offset, length, c.input(room_for(length)));
     }},
    {"rf_srd_snr",
     [](ExportCall& c) -> int32_t {
         const auto length = static_cast<short>(c.u16());
         return rf_srd_snr(c.handle, length, c.output(16));
     }},
    {"rf_swr_snr",
     [](ExportCall& c) -> int32_t {
         const auto length = static_cast<short>(c.u16());
         return rf_swr_snr(c.handle, length, c.input(16));
     }},
};
[[maybe_unused]] const bool registered = register_rows("eeprom", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
