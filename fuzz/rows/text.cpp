// Export rows of the exports that take or give text: the hex conversions, the hex twins of
// the MIFARE commands, and the display and clock texts. Input texts are allocated to their
// exact size (with their NUL, or without one where the export takes a count), so that a read
// past them is caught; output texts have the room each export documents.
#include "harness.h"

namespace kq::fuzz {

namespace {
const ExportRow kRows[] = {
    // Only the low 8 bits of length count.
    {"hex_a",
     [](ExportCall& c) -> int32_t {
         const auto length = static_cast<int32_t>(c.u32());
         const std::size_t count = static_cast<uint8_t>(length);
         const uint8_t* hex = c.or_null(c.input(count));
         return hex_a(hex, c.or_null(c.buffers.chars(2 * count + 1)), length);
     }},
    // Exactly the count of characters, no NUL after them: none past the count is read.
    {"a_hex",
     [](ExportCall& c) -> int32_t {
         const auto length = static_cast<int32_t>(c.u32());
         const std::size_t count = static_cast<uint8_t>(length);
         const char* a = c.or_null(c.chars(count));
         return a_hex(a, c.or_null(c.output(count / 2 + 1)), length);
     }},
    {"rf_disp_val",
     [](ExportCall& c) -> int32_t {
         const auto length = static_cast<short>(static_cast<int8_t>(c.u8()));
         const char* text = c.chars(length > 0 ? static_cast<std::size_t>(length) : 0);
         return rf_disp_val(c.handle, length, text);
     },
     kRangeAfterExchange | kNullPointers},  // through rf_disp8, whose status query comes first
    {"rf_gettimehex",
     [](ExportCall& c) -> int32_t { return rf_gettimehex(c.handle, c.text_out(14)); },
     kNullPointers},
    {"rf_settimehex", [](ExportCall& c) -> int32_t { return rf_settimehex(c.handle, c.text()); },
     kNullPointers},
    {"rf_load_key_hex",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), secnr = c.u8();
         return rf_load_key_hex(c.handle, mode, secnr, c.or_null(c.text()));
     }},
    {"rf_read_hex",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         return rf_read_hex(c.handle, adr, c.or_null(c.buffers.chars(33)));
     },
     kWritesOnlyOnSuccess},
    {"rf_write_hex",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         return rf_write_hex(c.handle, adr, c.or_null(c.text()));
     }},
    {"rf_check_writehex",
     [](ExportCall& c) -> int32_t {
         const uint32_t snr = c.u32();
         const uint8_t authmode = c.u8(), adr = c.u8();
         return rf_check_writehex(c.handle, snr, authmode, adr, c.or_null(c.text()));
     },
     kRangeAfterExchange},  // a refused authmode comes after request and select
    {"rf_HL_writehex",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), adr = c.u8();
         auto* snr = c.or_null(reinterpret_cast<kq_ulong*>(c.inout(sizeof(kq_ulong))));
         return rf_HL_writehex(c.handle, mode, adr, snr, c.or_null(c.text()));
     }},
    {"rf_HL_readhex",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), adr = c.u8();
         const uint32_t snr = c.u32();
         char* text = c.or_null(c.buffers.chars(33));
         return rf_HL_readhex(c.handle, mode, adr, snr, text, c.or_null(c.ulong_out()));
     },
     kWritesOnlyOnSuccess},
};
[[maybe_unused]] const bool registered = register_rows("text", kRows);
}  // namespace

}  // namespace kq::fuzz
