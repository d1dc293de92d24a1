// Export rows of the reader configuration and status commands.
#include "harness.h"

namespace kq::fuzz {

namespace {
// These rows draw from c.in directly, where the other tables go through c.u8 and c.u16.
// set_host_check, set_host_485 and lib_ver take no handle; the mode given to set_host_check is the
// one a link opened later starts from, as the serial target relies on, so its effect is not
// confined to the handle under test. No row carries flags of its own.
const ExportRow kRows[] = {
    // 100 bytes: the room the header documents as always enough for the status text.
    {"rf_get_status",
     [](ExportCall& c) -> int32_t { return rf_get_status(c.handle, c.output(100)); }},
    {"rf_config",
     [](ExportCall& c) -> int32_t { return rf_config(c.handle, c.in.byte(), c.in.byte()); }},
    {"rf_reset", [](ExportCall& c) -> int32_t { return rf_reset(c.handle, c.in.u16()); }},
    {"rf_set_control_bit",
     [](ExportCall& c) -> int32_t { return rf_set_control_bit(c.handle, c.in.byte()); }},
    {"rf_clr_control_bit",
     [](ExportCall& c) -> int32_t { return rf_clr_control_bit(c.handle, c.in.byte()); }},
    {"rf_setport", [](ExportCall& c) -> int32_t { return rf_setport(c.handle, c.in.byte()); }},
    {"rf_getport",
     [](ExportCall& c) -> int32_t { return rf_getport(c.handle, c.output(1)); }},
    {"rf_comm_check",
     [](ExportCall& c) -> int32_t { return rf_comm_check(c.handle, c.in.byte()); }},
    {"set_host_check", [](ExportCall& c) -> int32_t { return set_host_check(c.in.byte()); }},
    {"set_host_485", [](ExportCall& c) -> int32_t { return set_host_485(c.in.byte()); }},
    {"rf_set_485", [](ExportCall& c) -> int32_t { return rf_set_485(c.handle, c.in.byte()); }},
    {"rf_select_protocal",
     [](ExportCall& c) -> int32_t { return rf_select_protocal(c.handle, c.in.byte()); }},
    {"set_work_mode",
     [](ExportCall& c) -> int32_t { return set_work_mode(c.handle, c.in.byte()); }},
    {"lib_ver", [](ExportCall& c) -> int32_t { return lib_ver(c.text_out(19)); }},
};
// Registers the rows before main runs. The name must stay distinct from the other tables' only as
// text: the variable itself has internal linkage, so each file can call it registered.
[[maybe_unused]] const bool registered = register_rows("reader_config", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
