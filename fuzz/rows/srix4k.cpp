// Export rows of SRIX4K tags. Each writes the caller's buffer only when it succeeded.
#include "harness.h"

namespace kq::fuzz {

namespace {
// Only the rows with an output buffer carry kWritesOnlyOnSuccess; select, write and the two
// commands without data have nothing to guard.
const ExportRow kRows[] = {
    {"srix4k_poll", [](ExportCall& c) -> int32_t { return srix4k_poll(c.handle, c.output(1)); },
     kWritesOnlyOnSuccess},
    {"srix4k_select", [](ExportCall& c) -> int32_t { return srix4k_select(c.handle, c.u8()); }},
    {"srix4k_completion", [](ExportCall& c) -> int32_t { return srix4k_completion(c.handle); }},
    {"srix4k_reset_to_inventory",
     [](ExportCall& c) -> int32_t { return srix4k_reset_to_inventory(c.handle); }},
    {"srix4k_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t block = c.u8();
         // A block is 4 bytes, the same size srix4k_write sends.
         return srix4k_read(c.handle, block, c.output(4));
     },
     kWritesOnlyOnSuccess},
    {"srix4k_write",
     [](ExportCall& c) -> int32_t {
         // Any block number from 0 to 255 is tried, and it is drawn before the data.
         const uint8_t block = c.u8();
         return srix4k_write(c.handle, block, c.input(4));
     }},
    {"srix4k_getuid", [](ExportCall& c) -> int32_t { return srix4k_getuid(c.handle, c.output(8)); },
     kWritesOnlyOnSuccess},
};
// Static initialisation adds the table; the output and input pointers above are passed without
// or_null.
[[maybe_unused]] const bool registered = register_rows("srix4k", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
