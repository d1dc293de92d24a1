// Export rows of ISO 14443-4 CPU cards and type B cards. "Room for the reply" is 255 bytes;
// the transparent blocks are inputs of exactly the size their count byte gives.
#include "harness.h"

namespace kq::fuzz {

namespace {
// The rows that give no size of their own share this value; rf_desfile_trn asks for 254 bytes and
// SeekCard for 4.
constexpr std::size_t kReplyRoom = 255;

// A row pairs an export's name with a captureless lambda that draws the arguments from the call
// and returns the export's result unchanged; some rows add flags. Where several values are drawn
// they go into locals first, because C++ leaves the evaluation order of function arguments
// unspecified, while declarators run left to right.
const ExportRow kRows[] = {
    {"rf_pro_rst",
     [](ExportCall& c) -> int32_t { return rf_pro_rst(c.handle, c.output(kReplyRoom)); }},
    // block: three header bytes, the count n at block[3], then n bytes.
    {"rf_pro_trn",
     [](ExportCall& c) -> int32_t {
         // The 3 is the index of the count byte: with n = 5 the block is 3 + 1 + 5 = 9 bytes,
         // ending at block[8].
         uint8_t* block = c.block(3);
         return rf_pro_trn(c.handle, block, c.output(kReplyRoom));
     }},
    {"rf_pro_halt", [](ExportCall& c) -> int32_t { return rf_pro_halt(c.handle); }},
    {"rf_desfile_ats",
     [](ExportCall& c) -> int32_t {
         const uint8_t cid = c.u8();
         return rf_desfile_ats(c.handle, cid, c.output(kReplyRoom));
     }},
    {"rf_desfile_pps", [](ExportCall& c) -> int32_t { return rf_desfile_pps(c.handle, c.u8()); }},
    {"rf_desfile_trn",
     [](ExportCall& c) -> int32_t {
         const uint8_t cid = c.u8(), length = c.u8();
         // Sized by the same length the export is told: with 10, data[10] already lies outside the
         // input.
         const uint8_t* data = c.input(length);
         return rf_desfile_trn(c.handle, cid, data, length, c.output(254), c.output(1));
     },
     kWritesOnlyOnSuccess},
    {"TCL_Command_PPS", [](ExportCall& c) -> int32_t { return TCL_Command_PPS(c.handle, c.u8()); }},
    {"rf_requestb",
     [](ExportCall& c) -> int32_t {
         const uint8_t p1 = c.u8(), p2 = c.u8(), p3 = c.u8();
         return rf_requestb(c.handle, p1, p2, p3, c.output(kReplyRoom));
     }},
    {"rf_attrib",
     [](ExportCall& c) -> int32_t {
         const uint32_t pupi = c.u32();
         // p4 is drawn before p1 to match the export's parameter order.
         const uint8_t p4 = c.u8(), p1 = c.u8(), p2 = c.u8(), p3 = c.u8();
         return rf_attrib(c.handle, pupi, p4, p1, p2, p3);
     }},
    {"rf_apdu_trn",
     [](ExportCall& c) -> int32_t {
         const uint8_t h0 = c.u8(), h1 = c.u8(), h2 = c.u8(), length = c.u8();
         const uint8_t* data = c.input(length);
         // The length goes before the data here; rf_desfile_trn takes the data first.
         return rf_apdu_trn(c.handle, h0, h1, h2, length, data, c.output(kReplyRoom));
     }},
    {"rf_haltb", [](ExportCall& c) -> int32_t { return rf_haltb(c.handle, c.u32()); }},
    {"SeekCard", [](ExportCall& c) -> int32_t { return SeekCard(c.handle, c.output(4)); }},
    {"mf2_protocol",
     [](ExportCall& c) -> int32_t {
         const uint16_t value = c.u16();
         // A local, because the value is used twice: a second c.u8() would size the input by a
         // different draw than the length passed.
         const uint8_t length = c.u8();
         return mf2_protocol(c.handle, value, length, c.input(length));
     }},
};
// The initialiser does the work: it registers the table during static initialisation. Nothing
// reads the variable, hence maybe_unused.
[[maybe_unused]] const bool registered = register_rows("iso14443", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
