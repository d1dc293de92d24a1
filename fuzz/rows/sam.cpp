// Export rows of the SAM and contact-card slots, in both slot code maps. Any slot number is
// tried (0 to 3 are valid); command blocks are inputs of exactly the size their count byte
// gives; "room for the reply" is 255 bytes.
#include "harness.h"

namespace kq::fuzz {

namespace {
constexpr std::size_t kReplyRoom = 255;

const ExportRow kRows[] = {
    {"rf_sam_sel_rst",
     [](ExportCall& c) -> int32_t {
         const uint8_t slot = c.u8(), parameter = c.u8();
         return rf_sam_sel_rst(c.handle, slot, parameter, c.output(kReplyRoom));
     }},
    // block: two header bytes, the count n at block[2], then n bytes.
    {"rf_sam_sel_trn",
     [](ExportCall& c) -> int32_t {
         const uint8_t slot = c.u8();
         uint8_t* block = c.block(2);
         return rf_sam_sel_trn(c.handle, slot, block, c.output(kReplyRoom));
     }},
    {"rf_sam_sel_pps",
     [](ExportCall& c) -> int32_t {
         const uint8_t slot = c.u8();
         return rf_sam_sel_pps(c.handle, slot, c.input(2));
     }},
    // Exactly `expected` bytes go to reply.
    {"rf_sam_sel_trans",
     [](ExportCall& c) -> int32_t {
         const uint8_t slot = c.u8(), length = c.u8();
         const uint8_t* data = c.input(length);
         const uint8_t expected = c.u8();
         return rf_sam_sel_trans(c.handle, slot, length, data, expected, c.output(expected));
     }},
    {"ARM_sam_sel_rst",
     [](ExportCall& c) -> int32_t {
         const uint8_t slot = c.u8(), parameter = c.u8();
         return ARM_sam_sel_rst(c.handle, slot, parameter, c.output(kReplyRoom));
     }},
    {"ARM_sam_sel_trn",
     [](ExportCall& c) -> int32_t {
         const uint8_t slot = c.u8(), length = c.u8();
         const uint8_t* data = c.input(length);
         return ARM_sam_sel_trn(c.handle, slot, length, data, c.output(kReplyRoom));
     }},
    {"ARM_sam_sel_pps",
     [](ExportCall& c) -> int32_t {
         const uint8_t slot = c.u8();
         return ARM_sam_sel_pps(c.handle, slot, c.input(2));
     }},
    {"rf_sam_rst",
     [](ExportCall& c) -> int32_t {
         const uint8_t parameter = c.u8();
         return rf_sam_rst(c.handle, parameter, c.output(kReplyRoom));
     }},
    {"rf_sam_trn",
     [](ExportCall& c) -> int32_t {
         uint8_t* block = c.block(2);
         return rf_sam_trn(c.handle, block, c.output(kReplyRoom));
     }},
    {"rf_sam_off", [](ExportCall& c) -> int32_t { return rf_sam_off(c.handle); }},
    {"rf_cpu_rst",
     [](ExportCall& c) -> int32_t {
         const uint8_t parameter = c.u8();
         return rf_cpu_rst(c.handle, parameter, c.output(kReplyRoom));
     }},
    {"rf_cpu_trn",
     [](ExportCall& c) -> int32_t {
         uint8_t* block = c.block(2);
         return rf_cpu_trn(c.handle, block, c.output(kReplyRoom));
     }},
};
[[maybe_unused]] const bool registered = register_rows("sam", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
