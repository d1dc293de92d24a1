// Export rows of the display, clock and indicators (the text ones are in text.cpp).
#include "harness.h"

namespace kq::fuzz {

namespace {
const ExportRow kRows[] = {
    {"rf_disp_mode", [](ExportCall& c) -> int32_t { return rf_disp_mode(c.handle, c.u8()); }},
    {"rf_setbright", [](ExportCall& c) -> int32_t { return rf_setbright(c.handle, c.u8()); }},
    {"rf_ctl_mode", [](ExportCall& c) -> int32_t { return rf_ctl_mode(c.handle, c.u8()); }},
    {"rf_beep", [](ExportCall& c) -> int32_t { return rf_beep(c.handle, c.u16()); }},
    // The status query that chooses the display's form comes before the range check.
    {"rf_disp",
     [](ExportCall& c) -> int32_t {
         const uint8_t point = c.u8();
         return rf_disp(c.handle, point, c.u16());
     },
     kRangeAfterExchange},
    // codes: 8 bytes, read and (on a KOVA reader) written back.
    {"rf_disp8",
     [](ExportCall& c) -> int32_t {
         const auto count = static_cast<short>(c.u16());
         return rf_disp8(c.handle, count, c.inout(8));
     },
     kRangeAfterExchange},
    {"rf_gettime", [](ExportCall& c) -> int32_t { return rf_gettime(c.handle, c.output(7)); }},
    {"rf_settime", [](ExportCall& c) -> int32_t { return rf_settime(c.handle, c.input(7)); }},
};
[[maybe_unused]] const bool registered = register_rows("display", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
