// Export rows of I-CODE labels. Each out buffer has the room of the full reply the export
// names for its time slots, at most 255 bytes. Nothing is written to out unless the result
// is 0.
#include <algorithm>

#include "harness.h"

namespace kq::fuzz {

namespace {
std::size_t slots_of(uint8_t slot_code) {
    return slot_code > 7 ? 0 : (slot_code == 0 ? 1 : std::size_t{2} << slot_code);
}
std::size_t capped(std::size_t full) {
    return std::min<std::size_t>(full, 255);
}
std::size_t timeslots() {
    return static_cast<std::size_t>(std::max(rf_get_timeslots(), 1));
}

const ExportRow kRows[] = {
    {"rf_icode_config",
     [](ExportCall& c) -> int32_t {
         const uint8_t a = c.u8();
         return rf_icode_config(c.handle, a, c.u8());
     }},
    {"rf_icode_get_info",
     [](ExportCall& c) -> int32_t { return rf_icode_get_info(c.handle, c.output(3)); },
     kWritesOnlyOnSuccess},
    {"rf_icode_set_port",
     [](ExportCall& c) -> int32_t { return rf_icode_set_port(c.handle, c.u8()); }},
    {"rf_icode_get_port",
     [](ExportCall& c) -> int32_t { return rf_icode_get_port(c.handle, c.output(1)); },
     kWritesOnlyOnSuccess},
    {"rf_icode_read_unselected",
     [](ExportCall& c) -> int32_t {
         const uint8_t p = c.u8(), code = c.u8(), first = c.u8(), count = c.u8();
         return rf_icode_read_unselected(c.handle, p, code, first, count,
                                         c.output(capped(slots_of(code) * (1 + 4u * count))));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_anticoll",
     [](ExportCall& c) -> int32_t {
         const uint8_t p = c.u8(), code = c.u8();
         return rf_icode_anticoll(c.handle, p, code, c.output(capped(8 * slots_of(code))));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t first = c.u8(), count = c.u8();
         return rf_icode_read(c.handle, first, count,
                              c.output(capped(timeslots() * (1 + 4u * count))));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_write",
     [](ExportCall& c) -> int32_t {
         const uint8_t p = c.u8(), block = c.u8();
         const uint8_t* data = c.input(4);
         const uint8_t* slot_field = c.input((timeslots() + 7) / 8);
         return rf_icode_write(c.handle, p, block, data, slot_field, c.output(capped(timeslots())));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_halt",
     [](ExportCall& c) -> int32_t {
         const uint8_t p = c.u8();
         const uint8_t* data = c.input(4);
         return rf_icode_halt(c.handle, p, data, c.output(capped(timeslots())));
     },
     kWritesOnlyOnSuccess},
    {"rf_reset_quiet_bit", [](ExportCall& c) -> int32_t { return rf_reset_quiet_bit(c.handle); }},
    {"rf_eas", [](ExportCall& c) -> int32_t { return rf_eas(c.handle, c.output(1)); },
     kWritesOnlyOnSuccess},
    {"rf_get_timeslots", [](ExportCall&) -> int32_t { return rf_get_timeslots(); }},
    {"rf_config_mode",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         return rf_config_mode(c.handle, mode, c.u8());
     }},
};
[[maybe_unused]] const bool registered = register_rows("icode", kRows);
}  // namespace

}  // namespace kq::fuzz
