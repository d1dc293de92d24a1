// Export rows of MIFARE Classic: card selection, keys and authentication, block and value
// operations, access conditions and the high-level operations (the hex twins are in
// text.cpp). Serial numbers and values are any 32-bit value; every pointer may be null.
#include "harness.h"

namespace kq::fuzz {

namespace {
// Each pointer passes through or_null here, so a row can reach its export with any of its pointers
// missing. The flags after a lambda describe that export alone: kWritesOnlyOnSuccess must be left
// off where output may be written before a failure, and kRangeAfterExchange belongs where a range
// error can follow traffic with the card.
const ExportRow kRows[] = {
    // Card selection: a failed step copies nothing.
    {"rf_request",
     [](ExportCall& c) -> int32_t {
         // A local, so that this draw comes before or_null is called, whatever order the compiler
         // picks for the arguments.
         const uint8_t mode = c.u8();
         return rf_request(c.handle, mode, c.or_null(c.ushort_out()));
     },
     kWritesOnlyOnSuccess},
    {"rf_request_std",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         return rf_request_std(c.handle, mode, c.or_null(c.ushort_out()));
     },
     kWritesOnlyOnSuccess},
    {"rf_anticoll",
     [](ExportCall& c) -> int32_t {
         const uint8_t bcnt = c.u8();
         // The buffer is of type kq_ulong, not a plain 4-byte output as in rf_select.
         return rf_anticoll(c.handle, bcnt, c.or_null(c.ulong_out()));
     },
     kWritesOnlyOnSuccess},
    {"rf_select",
     [](ExportCall& c) -> int32_t {
         // The serial number goes by value here; rf_select_2 takes it as four bytes behind a
         // pointer, which can therefore be null.
         const uint32_t snr = c.u32();
         return rf_select(c.handle, snr, c.or_null(c.output(4)));
     },
     kWritesOnlyOnSuccess},
    {"rf_halt", [](ExportCall& c) -> int32_t { return rf_halt(c.handle); }},
    {"rf_anticoll_level",
     [](ExportCall& c) -> int32_t {
         const uint8_t level = c.u8();
         return rf_anticoll_level(c.handle, level, c.or_null(c.output(4)));
     },
     kWritesOnlyOnSuccess},
    {"rf_select_2",
     [](ExportCall& c) -> int32_t {
         // Input and output each go through their own or_null, so either can be missing without
         // the other. The local fixes which is settled first.
         const uint8_t* snr = c.or_null(c.input(4));
         return rf_select_2(c.handle, snr, c.or_null(c.output(4)));
     },
     kWritesOnlyOnSuccess},
    {"rf_card",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         return rf_card(c.handle, mode, c.or_null(c.ulong_out()));
     },
     kWritesOnlyOnSuccess},
    {"rf_get_snr",
     [](ExportCall& c) -> int32_t { return rf_get_snr(c.handle, c.or_null(c.output(7))); }},

    // Keys and authentication.
    {"Set_Reader_Mode", [](ExportCall& c) -> int32_t { return Set_Reader_Mode(c.u8()); }},
    {"rf_load_key",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), secnr = c.u8();
         // Six bytes or null, as in rf_authentication_key and both keys of rf_changeb3.
         return rf_load_key(c.handle, mode, secnr, c.or_null(c.input(6)));
     }},
    {"rf_authentication",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8();
         // A single draw may stay in the argument list, as the handle is only read. With two
         // there, the compiler could swap which value lands in which parameter.
         return rf_authentication(c.handle, mode, c.u8());
     }},
    {"rf_authentication_key",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), addr = c.u8();
         return rf_authentication_key(c.handle, mode, addr, c.or_null(c.input(6)));
     }},
    {"rf_authentication_2",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), keynr = c.u8();
         return rf_authentication_2(c.handle, mode, keynr, c.u8());
     }},
    {"rf_HL_authentication",
     [](ExportCall& c) -> int32_t {
         // Four draws of two widths: the locals keep them in parameter order, and only the last
         // sits in the call.
         const uint8_t reqmode = c.u8();
         const uint32_t snr = c.u32();
         const uint8_t authmode = c.u8();
         return rf_HL_authentication(c.handle, reqmode, snr, authmode, c.u8());
     },
     kRangeAfterExchange},  // a refused authmode comes after request and select

    // Block and value operations.
    {"rf_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         // One block of 16 bytes; the hex twin in text.cpp has 2 * 16 + 1 = 33 characters for the
         // same data and its NUL.
         return rf_read(c.handle, adr, c.or_null(c.output(16)));
     },
     kWritesOnlyOnSuccess},
    {"rf_write",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         // Exactly one block: the export is given no length, so a read of a 17th byte leaves the
         // input.
         return rf_write(c.handle, adr, c.or_null(c.input(16)));
     }},
    {"rf_restore", [](ExportCall& c) -> int32_t { return rf_restore(c.handle, c.u8()); }},
    {"rf_transfer", [](ExportCall& c) -> int32_t { return rf_transfer(c.handle, c.u8()); }},
    {"rf_decrement_transfer",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         // The amount is the full 32-bit draw, with no limit applied, so zero and values beyond
         // the card's balance reach the export.
         return rf_decrement_transfer(c.handle, adr, c.u32());
     }},
    {"rf_readval",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         return rf_readval(c.handle, adr, c.or_null(c.ulong_out()));
     },
     kWritesOnlyOnSuccess},
    {"rf_initval",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         return rf_initval(c.handle, adr, c.u32());
     }},
    {"rf_increment",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         return rf_increment(c.handle, adr, c.u32());
     }},
    {"rf_decrement",
     [](ExportCall& c) -> int32_t {
         const uint8_t adr = c.u8();
         return rf_decrement(c.handle, adr, c.u32());
     }},
    // Neither copy of the value valid: KQ_E_RANGE after the read.
    {"rf_readval_ml",
     [](ExportCall& c) -> int32_t { return rf_readval_ml(c.handle, c.or_null(c.ushort_out())); },
     kRangeAfterExchange | kWritesOnlyOnSuccess},
    {"rf_initval_ml", [](ExportCall& c) -> int32_t { return rf_initval_ml(c.handle, c.u16()); }},
    {"rf_decrement_ml", [](ExportCall& c) -> int32_t { return rf_decrement_ml(c.handle, c.u16()); },
     kRangeAfterExchange},
    {"rf_check_write",
     [](ExportCall& c) -> int32_t {
         // Drawn ahead of the two bytes because it is the export's first parameter after the
         // handle.
         const uint32_t snr = c.u32();
         const uint8_t authmode = c.u8(), adr = c.u8();
         return rf_check_write(c.handle, snr, authmode, adr, c.or_null(c.input(16)));
     },
     kRangeAfterExchange},  // a refused authmode comes after request and select

    // Access conditions.
    {"rf_changeb3",
     [](ExportCall& c) -> int32_t {
         const uint8_t sector = c.u8();
         // The first key is settled before the five bytes and the second after them, each with its
         // own or_null: both, either or neither can be null.
         const uint8_t* keya = c.or_null(c.input(6));
         // Passed on unmasked, so each can be anything from 0 to 255 and the export must cope with
         // values outside its range.
         const uint8_t b0 = c.u8(), b1 = c.u8(), b2 = c.u8(), b3 = c.u8(), bk = c.u8();
         return rf_changeb3(c.handle, sector, keya, b0, b1, b2, b3, bk, c.or_null(c.input(6)));
     }},

    // High-level operations.
    {"rf_HL_decrement",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), secnr = c.u8();
         // Two draws of the same type: swapping them would still compile, but would exchange the
         // amount and the serial number.
         const uint32_t value = c.u32(), snr = c.u32();
         // Held in a local so that the two output pointers are made in a fixed order; each may be
         // null on its own.
         kq_ulong* svalue = c.or_null(c.ulong_out());
         return rf_HL_decrement(c.handle, mode, secnr, value, snr, svalue,
                                c.or_null(c.ulong_out()));
     },
     0},  // the new value is written before the final comparison
    {"rf_HL_increment",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), secnr = c.u8();
         const uint32_t value = c.u32(), snr = c.u32();
         // The pointers are made as in rf_HL_decrement, and the two rows must keep the same flags,
         // since both exports can fail after writing the new value.
         kq_ulong* svalue = c.or_null(c.ulong_out());
         return rf_HL_increment(c.handle, mode, secnr, value, snr, svalue,
                                c.or_null(c.ulong_out()));
     },
     0},  // the new value is written before the final comparison
    {"rf_HL_write",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), adr = c.u8();
         // The size follows the type, because a fixed 4 would be too short where kq_ulong has 8
         // bytes. The cast comes inside or_null, so the pointer has the export's type whether or
         // not it is null. rf_HL_read differs: it takes the serial number by value and has a
         // separate ulong_out.
         auto* snr = c.or_null(reinterpret_cast<kq_ulong*>(c.inout(sizeof(kq_ulong))));
         return rf_HL_write(c.handle, mode, adr, snr, c.or_null(c.input(16)));
     }},
    {"rf_HL_read",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), adr = c.u8();
         const uint32_t snr = c.u32();
         // 20 bytes of room here, against the 16 of rf_read. It is a local so that it is made
         // before the ulong_out in the call.
         uint8_t* data = c.or_null(c.output(20));
         return rf_HL_read(c.handle, mode, adr, snr, data, c.or_null(c.ulong_out()));
     },
     kWritesOnlyOnSuccess},
    {"rf_HL_initval",
     [](ExportCall& c) -> int32_t {
         const uint8_t mode = c.u8(), secnr = c.u8();
         const uint32_t value = c.u32();
         // Sized by the type as in rf_HL_write; the value before it goes by value and so is never
         // null.
         auto* snr = c.or_null(reinterpret_cast<kq_ulong*>(c.inout(sizeof(kq_ulong))));
         return rf_HL_initval(c.handle, mode, secnr, value, snr);
     }},
};
// Registered without kNullPointers, unlike the tables whose rows pass bare pointers: here the rows
// choose null themselves through or_null.
[[maybe_unused]] const bool registered = register_rows("mifare", kRows);
}  // namespace

}  // namespace kq::fuzz
