// Export rows of I-CODE labels. Each copied export's out buffer has the room of the longest
// reply, 255 bytes, whatever its time slots. Nothing is written to out unless the result
// is 0.
#include <algorithm>

#include "harness.h"

namespace kq::fuzz {

namespace {
// Each row draws its plain values, then its buffers, calls one I-CODE export and returns the
// result. Outputs of kWholeReply bytes accept the longest reply, so only a write beyond 255 bytes
// reaches the canary. The write row also sizes an input by the current time slots, which ties it
// to a value held outside the row.
constexpr std::size_t kWholeReply = 255;  // the copied exports get the whole reply
// The floor of 1 keeps a zero or negative count from giving an empty slot field or, once cast to
// size_t, a huge one: -1 becomes 1.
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
     [](ExportCall& c) -> int32_t { return rf_icode_get_info(c.handle, c.output(kWholeReply)); },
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
                                         c.output(kWholeReply));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_anticoll",
     [](ExportCall& c) -> int32_t {
         const uint8_t p = c.u8(), code = c.u8();
         return rf_icode_anticoll(c.handle, p, code, c.output(kWholeReply));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t first = c.u8(), count = c.u8();
         return rf_icode_read(c.handle, first, count,
                              c.output(kWholeReply));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_write",
     [](ExportCall& c) -> int32_t {
         const uint8_t p = c.u8(), block = c.u8();
         const uint8_t* data = c.input(4);
         // One bit per time slot, rounded up to whole bytes: 1 slot gives (1 + 7) / 8 = 1 byte, 16
         // slots give 2. The count is asked at each call, so the buffer follows the setting in
         // force. Pointers are numbered data 0, slot_field 1, output 2, so a null_mask of 4 nulls
         // only the output.
         const uint8_t* slot_field = c.input((timeslots() + 7) / 8);
         return rf_icode_write(c.handle, p, block, data, slot_field, c.output(kWholeReply));
     },
     kWritesOnlyOnSuccess},
    {"rf_icode_halt",
     [](ExportCall& c) -> int32_t {
         const uint8_t p = c.u8();
         const uint8_t* data = c.input(4);
         return rf_icode_halt(c.handle, p, data, c.output(kWholeReply));
     },
     kWritesOnlyOnSuccess},
    {"rf_reset_quiet_bit", [](ExportCall& c) -> int32_t { return rf_reset_quiet_bit(c.handle); }},
    {"rf_eas", [](ExportCall& c) -> int32_t { return rf_eas(c.handle, c.output(kWholeReply)); },
     kWritesOnlyOnSuccess},
    {"rf_get_timeslots", [](ExportCall&) -> int32_t { return rf_get_timeslots(); }},
    {"rf_config_mode",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         return rf_config_mode(c.handle, mode, c.u8());
     }},
};
// Rows that already have kWritesOnlyOnSuccess end up with both flags, 2 | 4 = 6.
[[maybe_unused]] const bool registered = register_rows("icode", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
