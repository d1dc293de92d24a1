// Export rows of ISO 15693 vicinity tags and their custom commands. The uid is given (8
// bytes, exactly) only when mode bit 1 asks for it: a null uid otherwise proves it unread.
// Nothing is written to out unless the result is 0.
#include <algorithm>

#include "harness.h"

namespace kq::fuzz {

namespace {
// Tests the bit of value 2: mode 3 gives an 8-byte input, mode 5 gives null. The mode must be the
// one passed to the export, or the uid and the request disagree. When the bit is clear the
// function asks for no input at all, so whatever the row draws next follows the mode bytes
// directly.
const uint8_t* uid_for(ExportCall& c, uint8_t mode) {
    return (mode & 2) ? c.input(8) : nullptr;
}

// The room of an inventory-read: records of S bytes, sixteen slots or one.
std::size_t inventory_read_room(uint8_t mode, uint8_t count) {
    // Four bytes for each block asked, and 8 more when the bit of value 4 is set: count 3 gives 12
    // bytes, or 20 with that bit.
    const std::size_t record = 4u * count + ((mode & 4) ? 8 : 0);
    // One leading byte and a single record, with no cap: mode 6 and count 3 give 1 + 20 = 21, and
    // count 255 gives 1 + 1028 = 1029.
    if (mode & 2) return 1 + record;
    // Sixteen records behind the leading byte, capped at 256: with mode 0, count 3 gives 1 + 16 *
    // 12 = 193, while count 4 would give 257 and is cut to 256. The explicit template argument is
    // needed because the two operands have different types, std::size_t and int, which std::min
    // cannot deduce.
    return std::min<std::size_t>(1 + 16 * record, 256);
}

// A row that names a mode draws it first, since the uid and some of the buffer sizes depend on it.
// The rows with an output buffer are the ones that carry kWritesOnlyOnSuccess; the others only
// send.
const ExportRow kRows[] = {
    {"rf_inventory",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), afi = c.u8();
         // The same shape as in inventory_read_room, one leading byte and then one or sixteen
         // records, here of 9 bytes: 1 + 9 = 10 and 1 + 16 * 9 = 145.
         return rf_inventory(c.handle, mode, afi, c.output((mode & 2) ? 10 : 145));
     },
     kWritesOnlyOnSuccess},
    {"rf_select_uid", [](ExportCall& c) -> int32_t { return rf_select_uid(c.handle, c.input(8)); }},
    {"rf_reset_to_ready",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         // The uid can be drawn inside the argument list because it is the last draw and the mode
         // is already held in a local.
         return rf_reset_to_ready(c.handle, mode, uid_for(c, mode));
     }},
    {"rf_stay_quiet", [](ExportCall& c) -> int32_t { return rf_stay_quiet(c.handle, c.input(8)); }},
    {"rf_get_sysinfo",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         const uint8_t* uid = uid_for(c, mode);
         // The room is 14 bytes for any mode; the mode decides only whether a uid goes along.
         return rf_get_sysinfo(c.handle, mode, uid, c.output(14));
     },
     kWritesOnlyOnSuccess},
    {"rf_read_mulblock",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), first = c.u8(), count = c.u8();
         const uint8_t* uid = uid_for(c, mode);
         // The room stays at 254 bytes: a count of 100 stands for 400 bytes of 4-byte blocks, so
         // an export that trusted the count alone would write outside the buffer.
         return rf_read_mulblock(c.handle, mode, first, count, uid,
                                 c.output(1 + 253));  // whatever count was asked
     },
     kWritesOnlyOnSuccess},
    {"rf_write_mulblock",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), first = c.u8(), count = c.u8();
         // Held in a local because the block data are an input too: with both draws in the
         // argument list, the compiler could take either one first.
         const uint8_t* uid = uid_for(c, mode);
         // Four bytes a block, exactly: count 3 gives 12 bytes, count 255 gives 1020, and count 0
         // an empty input.
         return rf_write_mulblock(c.handle, mode, first, count, uid, c.input(4u * count));
     }},
    {"rf_lock_block",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), block = c.u8();
         return rf_lock_block(c.handle, mode, block, uid_for(c, mode));
     }},
    {"rf_write_AFI",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), afi = c.u8();
         return rf_write_AFI(c.handle, mode, afi, uid_for(c, mode));
     }},
    {"rf_write_DSFID",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), dsfid = c.u8();
         return rf_write_DSFID(c.handle, mode, dsfid, uid_for(c, mode));
     }},
    {"rf_lock_DSFID",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         return rf_lock_DSFID(c.handle, mode, uid_for(c, mode));
     }},
    {"rf_get_mulblock_security",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), first = c.u8(), count = c.u8();
         const uint8_t* uid = uid_for(c, mode);
         // As in rf_read_mulblock, the room does not follow the count.
         return rf_get_mulblock_security(c.handle, mode, first, count, uid, c.output(1 + 253));
     },
     kWritesOnlyOnSuccess},
    {"rf_lock_AFI",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         return rf_lock_AFI(c.handle, mode, uid_for(c, mode));
     }},
    {"rf_write_single_block",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), block = c.u8();
         const uint8_t* uid = uid_for(c, mode);
         // One block, the same 4 bytes that rf_write_mulblock supplies for a count of 1.
         return rf_write_single_block(c.handle, mode, block, uid, c.input(4));
     }},
    {"rf_get_datalen", [](ExportCall&) -> int32_t { return rf_get_datalen(); }},

    // Custom commands.
    {"rf_inventory_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), afi = c.u8(), first = c.u8(), count = c.u8();
         // Only mode and count decide the room; afi and first have no part in it. Both must be the
         // values passed to the export, or the size checked is not the size asked for.
         return rf_inventory_read(c.handle, mode, afi, first, count,
                                  c.output(inventory_read_room(mode, count)));
     },
     kWritesOnlyOnSuccess},
    {"rf_set_EAS", [](ExportCall& c) -> int32_t { return rf_set_EAS(c.handle, c.u8()); }},
    {"rf_write_2_blocks",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), block = c.u8();
         const uint8_t* uid = uid_for(c, mode);
         // Two blocks of 4 bytes, in one input.
         return rf_write_2_blocks(c.handle, mode, block, uid, c.input(8));
     }},
    {"rf_fast_inventory_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), afi = c.u8(), first = c.u8(), count = c.u8();
         // Shares inventory_read_room with rf_inventory_read, so a change to the record size there
         // moves the limit of both exports.
         return rf_fast_inventory_read(c.handle, mode, afi, first, count,
                                       c.output(inventory_read_room(mode, count)));
     },
     kWritesOnlyOnSuccess},
    {"rf_clear_EAS", [](ExportCall& c) -> int32_t { return rf_clear_EAS(c.handle, c.u8()); }},
    {"rf_alarm_EAS",
     [](ExportCall& c) -> int32_t { return rf_alarm_EAS(c.handle, c.u8(), c.output(32)); },
     kWritesOnlyOnSuccess},
    {"rf_lock_EAS", [](ExportCall& c) -> int32_t { return rf_lock_EAS(c.handle, c.u8()); }},
    {"rf_lock_2_blocks",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), block = c.u8();
         return rf_lock_2_blocks(c.handle, mode, block, uid_for(c, mode));
     }},
};
// Registers the table during static initialisation. The rows hand their pointers over without
// or_null, and the table is registered with kNullPointers.
[[maybe_unused]] const bool registered = register_rows("iso15693", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
