// Export rows of AT88RF020 and AT080 tags. cid and page are any 32-bit value.
#include "harness.h"

namespace kq::fuzz {

namespace {
// Each row turns fuzz bytes into one AT88RF020 or AT080 call: plain values are drawn first, then
// the caller buffers, and the export's result goes back unchanged. The driver reaches the rows
// through the registration at the end. Buffer sizes set the exact room an export may use, so a
// larger size here would hide an overrun. Rows with an output buffer carry kWritesOnlyOnSuccess,
// so a failed call must leave that buffer untouched.
const ExportRow kRows[] = {
    {"at88rf020_read",
     [](ExportCall& c) -> int32_t {
         // Both values go into locals because C++ leaves the evaluation order of function
         // arguments open, and each draw advances the input. Declarators in one statement run left
         // to right, so cid takes the first four bytes and page the next four.
         const uint32_t cid = c.u32(), page = c.u32();
         return at88rf020_read(c.handle, cid, page, c.output(8));
     },
     kWritesOnlyOnSuccess},
    {"at88rf020_write",
     [](ExportCall& c) -> int32_t {
         const uint32_t cid = c.u32(), page = c.u32();
         return at88rf020_write(c.handle, cid, page, c.input(8));
     }},
    {"at88rf020_lock",
     [](ExportCall& c) -> int32_t {
         const uint32_t cid = c.u32();
         return at88rf020_lock(c.handle, cid, c.input(4));
     }},
    {"at88rf020_check",
     [](ExportCall& c) -> int32_t {
         const uint32_t cid = c.u32();
         return at88rf020_check(c.handle, cid, c.input(8));
     }},
    {"at88rf020_deselect",
     [](ExportCall& c) -> int32_t { return at88rf020_deselect(c.handle, c.u32()); }},
    {"at88rf020_count",
     [](ExportCall& c) -> int32_t {
         const uint32_t cid = c.u32();
         return at88rf020_count(c.handle, cid, c.input(6));
     }},

    {"at080_request", [](ExportCall& c) -> int32_t { return at080_request(c.handle, c.output(4)); },
     kWritesOnlyOnSuccess},
    {"at080_authen",
     [](ExportCall& c) -> int32_t {
         const uint16_t w = c.u16();
         const uint8_t b = c.u8();
         return at080_authen(c.handle, w, b, c.input(8));
     }},
    {"at080_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t block = c.u8();
         return at080_read(c.handle, block, c.output(16));
     },
     kWritesOnlyOnSuccess},
    {"at080_write",
     [](ExportCall& c) -> int32_t {
         const uint8_t block = c.u8();
         return at080_write(c.handle, block, c.input(16));
     }},
    {"at080_write_val",
     [](ExportCall& c) -> int32_t {
         const uint8_t b1 = c.u8(), b2 = c.u8();
         return at080_write_val(c.handle, b1, b2, c.input(4));
     }},
    {"at080_read_val",
     [](ExportCall& c) -> int32_t {
         const uint8_t b1 = c.u8(), b2 = c.u8();
         return at080_read_val(c.handle, b1, b2, c.output(4));
     },
     kWritesOnlyOnSuccess},
    {"at080_decrement",
     [](ExportCall& c) -> int32_t {
         const uint8_t b1 = c.u8(), b2 = c.u8();
         return at080_decrement(c.handle, b1, b2, c.input(4));
     }},
    {"at080_increment",
     [](ExportCall& c) -> int32_t {
         const uint8_t b1 = c.u8(), b2 = c.u8();
         return at080_increment(c.handle, b1, b2, c.input(4));
     }},
    {"at080_common_decrement",
     [](ExportCall& c) -> int32_t {
         const uint8_t b1 = c.u8(), b2 = c.u8();
         // The input is requested before the output because maybe_null numbers pointers in the
         // order of the requests: value is pointer 0, the output pointer 1. A null_mask of 2
         // therefore keeps value and nulls the output.
         const uint8_t* value = c.input(4);
         return at080_common_decrement(c.handle, b1, b2, value, c.output(4));
     },
     kWritesOnlyOnSuccess},
    {"at080_commit", [](ExportCall& c) -> int32_t { return at080_commit(c.handle); }},
    {"at080_halt", [](ExportCall& c) -> int32_t { return at080_halt(c.handle); }},
    {"at080_write_key",
     [](ExportCall& c) -> int32_t {
         const uint8_t b = c.u8();
         return at080_write_key(c.handle, b, c.input(4));
     }},
    {"at080_write_afi",
     [](ExportCall& c) -> int32_t {
         const uint16_t w = c.u16();
         const uint8_t b = c.u8(), cc = c.u8();
         return at080_write_afi(c.handle, w, b, cc);
     }},
};
// kNullPointers is given once for the family and joins each row's own flags; rows without pointers
// never call maybe_null, so the mask leaves them unchanged.
[[maybe_unused]] const bool registered = register_rows("at", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
