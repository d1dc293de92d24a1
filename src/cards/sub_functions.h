// The sub-function numbers of the two tag exchanges, each named once beside the export that
// sends it: command 0x20 (ISO 15693 tags and their custom commands) and command 0x10 (I-CODE
// labels). The families send them by name; kovax --trace names them from these lists.
//
// KQ_SUB(name, number, export)
#pragma once

#include <cstddef>
#include <cstdint>

// Keeps one list per tag exchange and expands each list twice, so the constants the families send
// and the tables a trace looks up cannot drift apart. A list takes a macro name as its argument
// and applies it to each row: one pass defines uint8_t constants, the next builds arrays of number
// and export name. sub_function_name then searches whichever array it is handed, so the caller
// must first choose the table from the command code.
#define KQ_ISO15693_SUBS(KQ_SUB)                                         \
    KQ_SUB(kSubInventory, 0x00, "rf_inventory")                          \
    KQ_SUB(kSubSelect, 0x01, "rf_select_uid")                            \
    KQ_SUB(kSubResetToReady, 0x02, "rf_reset_to_ready")                  \
    KQ_SUB(kSubStayQuiet, 0x03, "rf_stay_quiet")                         \
    KQ_SUB(kSubSystemInfo, 0x04, "rf_get_sysinfo")                       \
    KQ_SUB(kSubReadBlocks, 0x05, "rf_read_mulblock")                     \
    KQ_SUB(kSubWriteBlocks, 0x06, "rf_write_mulblock")                   \
    KQ_SUB(kSubLockBlock, 0x07, "rf_lock_block")                         \
    KQ_SUB(kSubWriteAfi, 0x08, "rf_write_AFI")                           \
    KQ_SUB(kSubWriteDsfid, 0x09, "rf_write_DSFID")                       \
    KQ_SUB(kSubLockDsfid, 0x0A, "rf_lock_DSFID")                         \
    KQ_SUB(kSubBlockSecurity, 0x0B, "rf_get_mulblock_security")          \
    KQ_SUB(kSubInventoryRead, 0x0C, "rf_inventory_read")                 \
    KQ_SUB(kSubFastInventoryRead, 0x0D, "rf_fast_inventory_read")        \
    KQ_SUB(kSubLockAfi, 0x0E, "rf_lock_AFI")                             \
    KQ_SUB(kSubSetEas, 0x10, "rf_set_EAS")                               \
    KQ_SUB(kSubClearEas, 0x11, "rf_clear_EAS")                           \
    KQ_SUB(kSubAlarmEas, 0x12, "rf_alarm_EAS")                           \
    KQ_SUB(kSubLockEas, 0x13, "rf_lock_EAS")                             \
    KQ_SUB(kSubWrite2Blocks, 0x14, "rf_write_2_blocks")                  \
    KQ_SUB(kSubLock2Blocks, 0x15, "rf_lock_2_blocks")

// Numbers restart in this list: 0x01 is rf_icode_config here but rf_select_uid above, so a number
// means nothing without its command.
#define KQ_ICODE_SUBS(KQ_SUB)                                            \
    KQ_SUB(kSubIcodeConfig, 0x01, "rf_icode_config")                     \
    KQ_SUB(kSubIcodeGetInfo, 0x02, "rf_icode_get_info")                  \
    KQ_SUB(kSubIcodeSetPort, 0x03, "rf_icode_set_port")                  \
    KQ_SUB(kSubIcodeGetPort, 0x04, "rf_icode_get_port")                  \
    KQ_SUB(kSubIcodeReadUnselected, 0x05, "rf_icode_read_unselected")    \
    KQ_SUB(kSubIcodeAnticoll, 0x06, "rf_icode_anticoll")                 \
    KQ_SUB(kSubIcodeRead, 0x07, "rf_icode_read")                         \
    KQ_SUB(kSubIcodeWrite, 0x08, "rf_icode_write")                       \
    KQ_SUB(kSubIcodeHalt, 0x09, "rf_icode_halt")                         \
    KQ_SUB(kSubIcodeResetQuietBit, 0x0A, "rf_reset_quiet_bit")           \
    KQ_SUB(kSubIcodeEas, 0x0B, "rf_eas")

namespace kq::cards {

#define KQ_SUB_CONSTANT(name, number, export_name) inline constexpr uint8_t name = number;
// Both expansions land in one namespace, so a constant name may not occur in both lists.
KQ_ISO15693_SUBS(KQ_SUB_CONSTANT)
KQ_ICODE_SUBS(KQ_SUB_CONSTANT)
#undef KQ_SUB_CONSTANT

struct SubFunction {
    uint8_t number;
    const char* export_name;
};

#define KQ_SUB_ROW(name, number, export_name) {number, export_name},
// Brace initialisation rejects a number above 0xFF at compile time, where the constant's plain
// initialisation would narrow it.
inline constexpr SubFunction kIso15693Subs[] = {KQ_ISO15693_SUBS(KQ_SUB_ROW)};
inline constexpr SubFunction kIcodeSubs[] = {KQ_ICODE_SUBS(KQ_SUB_ROW)};
#undef KQ_SUB_ROW

// The export that sends `number` in `table`, or nullptr for a number no export sends.
template <std::size_t N>
constexpr const char* sub_function_name(const SubFunction (&table)[N], uint8_t number) {
    // Numbers are distinct within each list, so row order does not affect the result.
    for (const SubFunction& s : table)
        if (s.number == number) return s.export_name;
    // Gaps end here: 0x0F in kIso15693Subs, or 0x00 in kIcodeSubs.
    return nullptr;
}

}  // namespace kq::cards
