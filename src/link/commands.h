// The command codes of the library, each named once beside the export that sends it: the
// families send them by name, and kovax --trace takes its names and the commands whose
// payload carries a key from this list. (The simulator keeps its own codes: it stands for
// the reader.) Codes shared by several exports have one entry for each export.
//
// KQ_COMMAND(name, code, export, carries_key): carries_key is true when the command's
// payload holds key bytes that a trace masks (which bytes: see the trace's masking rules).
#pragma once

#include <cstddef>
#include <cstdint>

// Holds the library's command codes in one macro list, which is expanded first into constants for
// the senders and then into a table for lookups by code. Codes repeat, so row order is part of the
// data: find_command returns the first row with a code, and later rows with that code serve only
// to define their constants. A new row placed above an existing one with the same code therefore
// changes the name and the key flag reported for it. Comments between rows must be block comments,
// since a line comment would swallow the rest of the continued macro.
#define KQ_COMMANDS(KQ_COMMAND)                                             \
    /* reader configuration and status */                                   \
    KQ_COMMAND(kCmdCommCheck, 0x4D, "rf_comm_check", false)                 \
    KQ_COMMAND(kCmdReset, 0x4E, "rf_reset", false)                          \
    KQ_COMMAND(kCmdGetStatus, 0x4F, "rf_get_status", false)                 \
    KQ_COMMAND(kCmdSetControlBit, 0x50, "rf_set_control_bit", false)        \
    KQ_COMMAND(kCmdClrControlBit, 0x51, "rf_clr_control_bit", false)        \
    KQ_COMMAND(kCmdConfig, 0x52, "rf_config", false)                        \
    KQ_COMMAND(kCmdSetPort, 0x54, "rf_setport", false)                      \
    KQ_COMMAND(kCmdGetPort, 0x55, "rf_getport", false)                      \
    KQ_COMMAND(kCmdSelectProtocol, 0x60, "rf_select_protocal", false)       \
    KQ_COMMAND(kCmdWorkMode, 0x60, "set_work_mode", false)                  \
    /* reader devices */                                                    \
    KQ_COMMAND(kCmdDisplay, 0x35, "rf_disp", false)                         \
    KQ_COMMAND(kCmdDisplay8, 0x35, "rf_disp8", false)                       \
    KQ_COMMAND(kCmdBeep, 0x36, "rf_beep", false)                            \
    /* the EEPROM commands carry the exports that read and write the EEPROM */ \
    KQ_COMMAND(kCmdEepromRead, 0x37, "rf_srd_eeprom", false)                \
    KQ_COMMAND(kCmdSerialNumberRead, 0x37, "rf_srd_snr", false)             \
    KQ_COMMAND(kCmdEepromWrite, 0x38, "rf_swr_eeprom", false)               \
    KQ_COMMAND(kCmdSerialNumberWrite, 0x38, "rf_swr_snr", false)            \
    KQ_COMMAND(kCmdSet485, 0x38, "rf_set_485", false)                       \
    KQ_COMMAND(kCmdDisplayMode, 0x38, "rf_disp_mode", false)                \
    KQ_COMMAND(kCmdBrightness, 0x38, "rf_setbright", false)                 \
    KQ_COMMAND(kCmdControlMode, 0x38, "rf_ctl_mode", false)                 \
    KQ_COMMAND(kCmdSetTime, 0x39, "rf_settime", false)                      \
    KQ_COMMAND(kCmdGetTime, 0x3A, "rf_gettime", false)                      \
    KQ_COMMAND(kCmdOpenCard, 0x90, "open_card", false)                      \
    KQ_COMMAND(kCmdLcdOn, 0xC0, "LCD_On", false)                            \
    KQ_COMMAND(kCmdLcdOff, 0xC1, "LCD_Off", false)                          \
    KQ_COMMAND(kCmdLcdClear, 0xC2, "LCD_Clear", false)                      \
    KQ_COMMAND(kCmdLcdCursor, 0xC3, "LCD_move_cursor", false)               \
    KQ_COMMAND(kCmdLcdLine1, 0xC4, "LCD_Line 1", false)                     \
    KQ_COMMAND(kCmdLcdLine2, 0xC5, "LCD_Line 2", false)                     \
    KQ_COMMAND(kCmdFmRead, 0xC6, "FM24C16_Read", false)                     \
    KQ_COMMAND(kCmdFmWrite, 0xC7, "FM24C16_Write", false)                   \
    KQ_COMMAND(kCmdFlashRead, 0xC8, "AT45DB161B_Read", false)               \
    KQ_COMMAND(kCmdFlashWrite, 0xC9, "AT45DB161B_Write", false)             \
    KQ_COMMAND(kCmdKeyboard, 0xCA, "Get_Keyboard", false)                   \
    KQ_COMMAND(kCmdInputs, 0xCB, "IO_Input_Control", false)                 \
    KQ_COMMAND(kCmdOutputs, 0xCC, "IO_Output_Control", false)               \
    KQ_COMMAND(kCmdCheckCard, 0xD0, "FNK_CheckCard", false)                 \
    KQ_COMMAND(kCmdPushCard, 0xD1, "FNK_PushCard", false)                   \
    KQ_COMMAND(kCmdDes, 0xF0, "des_op", false)                              \
    /* MIFARE Classic */                                                    \
    KQ_COMMAND(kCmdRequestStd, 0x2F, "rf_request_std", false)               \
    KQ_COMMAND(kCmdRequest, 0x41, "rf_request", false)                      \
    KQ_COMMAND(kCmdAnticoll, 0x42, "rf_anticoll", false)                    \
    KQ_COMMAND(kCmdSelect, 0x43, "rf_select", false)                        \
    KQ_COMMAND(kCmdAuthentication, 0x44, "rf_authentication", false)        \
    KQ_COMMAND(kCmdHalt, 0x45, "rf_halt", false)                            \
    KQ_COMMAND(kCmdRead, 0x46, "rf_read", false)                            \
    KQ_COMMAND(kCmdWrite, 0x47, "rf_write", true)                           \
    KQ_COMMAND(kCmdIncrement, 0x48, "rf_increment", false)                  \
    KQ_COMMAND(kCmdDecrement, 0x49, "rf_decrement", false)                  \
    KQ_COMMAND(kCmdRestore, 0x4A, "rf_restore", false)                      \
    KQ_COMMAND(kCmdTransfer, 0x4B, "rf_transfer", false)                    \
    KQ_COMMAND(kCmdLoadKey, 0x4C, "rf_load_key", true)                      \
    KQ_COMMAND(kCmdAuthentication2, 0x56, "rf_authentication_2", false)     \
    KQ_COMMAND(kCmdDecrementTransfer, 0x57, "rf_decrement_transfer", false) \
    KQ_COMMAND(kCmdAnticollLevel, 0x58, "rf_anticoll_level", false)       \
    KQ_COMMAND(kCmdSelect2, 0x59, "rf_select_2", false)                     \
    KQ_COMMAND(kCmdAuthenticationKey, 0x5F, "rf_authentication_key", true)  \
    /* ISO 14443-4, type B, contact CPU card */                             \
    KQ_COMMAND(kCmdProRst, 0x5A, "rf_pro_rst", false)                       \
    KQ_COMMAND(kCmdProTrn, 0x5B, "rf_pro_trn", false)                       \
    KQ_COMMAND(kCmdProHalt, 0x5C, "rf_pro_halt", false)                     \
    KQ_COMMAND(kCmdCpuRst, 0x5D, "rf_cpu_rst", false)                       \
    KQ_COMMAND(kCmdCpuTrn, 0x5E, "rf_cpu_trn", false)                       \
    KQ_COMMAND(kCmdRequestB, 0x61, "rf_requestb", false)                    \
    KQ_COMMAND(kCmdAttrib, 0x63, "rf_attrib", false)                        \
    KQ_COMMAND(kCmdApduTrn, 0x64, "rf_apdu_trn", false)                     \
    KQ_COMMAND(kCmdDesfileAts, 0x6A, "rf_desfile_ats", false)               \
    KQ_COMMAND(kCmdDesfilePps, 0x6B, "rf_desfile_pps", false)               \
    KQ_COMMAND(kCmdDesfileTrn, 0x6C, "rf_desfile_trn", false)               \
    KQ_COMMAND(kCmdSeekCard, 0x58, "SeekCard", false)                       \
    KQ_COMMAND(kCmdMf2Protocol, 0x58, "mf2_protocol", false)                \
    KQ_COMMAND(kCmdTclPps, 0x59, "TCL_Command_PPS", false)                  \
    /* SAM slots */                                                         \
    KQ_COMMAND(kCmdSamRst, 0x3C, "rf_sam_rst", false)                       \
    KQ_COMMAND(kCmdSamTrn, 0x3D, "rf_sam_trn", false)                       \
    KQ_COMMAND(kCmdSamOff, 0x3E, "rf_sam_off", false)                       \
    /* ISO 15693, I-CODE, SRIX4K, AT080 */                                  \
    KQ_COMMAND(kCmdIcode, 0x10, "icode", false)                             \
    KQ_COMMAND(kCmdConfigMode, 0x1A, "rf_config_mode", false)               \
    KQ_COMMAND(kCmdIso15693, 0x20, "iso15693", false)                       \
    KQ_COMMAND(kCmdSrixPoll, 0x67, "srix4k_poll", false)                    \
    KQ_COMMAND(kCmdSrix, 0x68, "srix4k", false)                             \
    KQ_COMMAND(kCmdAt080Request, 0x70, "at080_request", false)              \
    KQ_COMMAND(kCmdAt080Authen, 0x73, "at080_authen", true)                 \
    KQ_COMMAND(kCmdAt080Read, 0x74, "at080_read", false)                    \
    KQ_COMMAND(kCmdAt080Write, 0x75, "at080_write", false)                  \
    KQ_COMMAND(kCmdAt080WriteVal, 0x76, "at080_write_val", false)           \
    KQ_COMMAND(kCmdAt080ReadVal, 0x77, "at080_read_val", false)             \
    KQ_COMMAND(kCmdAt080Decrement, 0x78, "at080_decrement", false)          \
    KQ_COMMAND(kCmdAt080Increment, 0x79, "at080_increment", false)          \
    KQ_COMMAND(kCmdAt080CommonDecrement, 0x7A, "at080_common_decrement", false) \
    KQ_COMMAND(kCmdAt080Commit, 0x7B, "at080_commit", false)                \
    KQ_COMMAND(kCmdAt080Halt, 0x7C, "at080_halt", false)                    \
    KQ_COMMAND(kCmdAt080WriteKey, 0x7D, "at080_write_key", true)            \
    KQ_COMMAND(kCmdAt080WriteAfi, 0x7E, "at080_write_afi", false)          \
    /* SAM slots by slot number, after the ISO 15693 and I-CODE carriers of 0x20 and 0x10, */ \
    /* whose codes the first slot family shares */                          \
    KQ_COMMAND(kCmdSamSelRst0, 0x08, "rf_sam_sel_rst", false)               \
    KQ_COMMAND(kCmdSamSelRst1, 0x0A, "rf_sam_sel_rst", false)               \
    KQ_COMMAND(kCmdSamSelRst2, 0x0C, "rf_sam_sel_rst", false)               \
    KQ_COMMAND(kCmdSamSelRst3, 0x0E, "rf_sam_sel_rst", false)               \
    KQ_COMMAND(kCmdSamSelTrn0, 0x09, "rf_sam_sel_trn", false)               \
    KQ_COMMAND(kCmdSamSelTrn1, 0x0B, "rf_sam_sel_trn", false)               \
    KQ_COMMAND(kCmdSamSelTrn2, 0x0D, "rf_sam_sel_trn", false)               \
    KQ_COMMAND(kCmdSamSelTrn3, 0x0F, "rf_sam_sel_trn", false)               \
    KQ_COMMAND(kCmdSamSelPps0, 0x10, "rf_sam_sel_pps", false)               \
    KQ_COMMAND(kCmdSamSelPps1, 0x11, "rf_sam_sel_pps", false)               \
    KQ_COMMAND(kCmdSamSelTrans0, 0x20, "rf_sam_sel_trans", false)           \
    KQ_COMMAND(kCmdSamSelTrans1, 0x22, "rf_sam_sel_trans", false)           \
    KQ_COMMAND(kCmdSamSelTrans2, 0x24, "rf_sam_sel_trans", false)           \
    KQ_COMMAND(kCmdSamSelTrans3, 0x26, "rf_sam_sel_trans", false)           \
    KQ_COMMAND(kCmdArmSamRst0, 0x08, "ARM_sam_sel_rst", false)              \
    KQ_COMMAND(kCmdArmSamRst1, 0x0B, "ARM_sam_sel_rst", false)              \
    KQ_COMMAND(kCmdArmSamRst2, 0x18, "ARM_sam_sel_rst", false)              \
    KQ_COMMAND(kCmdArmSamRst3, 0x1B, "ARM_sam_sel_rst", false)              \
    KQ_COMMAND(kCmdArmSamTrn0, 0x09, "ARM_sam_sel_trn", false)              \
    KQ_COMMAND(kCmdArmSamTrn1, 0x0C, "ARM_sam_sel_trn", false)              \
    KQ_COMMAND(kCmdArmSamTrn2, 0x19, "ARM_sam_sel_trn", false)              \
    KQ_COMMAND(kCmdArmSamTrn3, 0x1C, "ARM_sam_sel_trn", false)              \
    KQ_COMMAND(kCmdArmSamPps0, 0x0A, "ARM_sam_sel_pps", false)              \
    KQ_COMMAND(kCmdArmSamPps1, 0x0D, "ARM_sam_sel_pps", false)              \
    KQ_COMMAND(kCmdArmSamPps2, 0x1A, "ARM_sam_sel_pps", false)              \
    KQ_COMMAND(kCmdArmSamPps3, 0x1D, "ARM_sam_sel_pps", false)

namespace kq::link {

// Only the first two columns are used here, but the macro must still accept all four because the
// list passes four to whatever it is given. The semicolon belongs to this macro, as the list puts
// no separator between its rows.
#define KQ_COMMAND_CONSTANT(name, code, export_name, carries_key) \
    inline constexpr uint8_t name = code;
// Each row needs a constant name of its own, while values may coincide: kCmdDisplay and
// kCmdDisplay8 are both 0x35. Two such constants cannot be case labels in the same switch, and
// comparing a received code with one of them does not tell which export sent it. The slot families
// do not share one numbering rule either: rf_sam_sel_rst steps by two (0x08, 0x0A, 0x0C, 0x0E),
// but ARM_sam_sel_rst goes 0x08, 0x0B, 0x18, 0x1B, so use the named constant rather than computing
// a code from the slot.
KQ_COMMANDS(KQ_COMMAND_CONSTANT)
#undef KQ_COMMAND_CONSTANT

struct CommandInfo {
    // Not a unique key. 0x38, for example, stands in seven rows, from rf_swr_eeprom to
    // rf_ctl_mode, so code that walks the table itself must expect several matches.
    uint8_t code;
    // Not unique either: an export that has a code for each slot, such as rf_sam_sel_trn, fills
    // several rows. The rows for 0x10 and 0x20 hold the general labels "icode" and "iso15693"; the
    // export behind one of those exchanges is found through its sub-function number in
    // cards/sub_functions.h.
    const char* export_name;
    // Set for 0x47, 0x4C, 0x5F, 0x73 and 0x7D, and none of these codes is shared with another row.
    // That matters because a lookup sees only the first row of a code: a true flag on a later
    // duplicate would never be reported by find_command. The flag speaks of the command's payload,
    // not of the reply, and gives no byte positions.
    bool carries_key;
};

// The constant's name is dropped, so a row can be found by code but not by identifier. The
// trailing comma separates the rows, and the one after the last row is allowed in an initialiser
// list.
#define KQ_COMMAND_ROW(name, code, export_name, carries_key) {code, export_name, carries_key},
// Rows keep the order of the list, which settles the shared codes. 0x10 gives "icode" and 0x20
// gives "iso15693" because those rows precede the rf_sam_sel_pps and rf_sam_sel_trans rows; 0x1A
// gives "rf_config_mode", ahead of kCmdArmSamPps2. Being inline, the table is one object across
// all sources that include it. The braces make a code above 0xFF a compile error.
inline constexpr CommandInfo kCommandTable[] = {KQ_COMMANDS(KQ_COMMAND_ROW)};
#undef KQ_COMMAND_ROW

// The entry of `code`, or nullptr for a code the library does not send.
constexpr const CommandInfo* find_command(uint8_t code) {
    // The scan stops at the first match, so the answer for a shared code is one possible sender,
    // not proof of which export was called. For 0x0B it passes the earlier rows, meets
    // kCmdSamSelTrn1 and returns "rf_sam_sel_trn"; kCmdArmSamRst1, further down with the same
    // code, is not reached. The loop variable must stay a reference: its address is returned, and
    // a copy would leave the caller with a dangling pointer.
    for (const CommandInfo& c : kCommandTable)
        if (c.code == code) return &c;
    // Reached for codes in the gaps, such as 0x53 between kCmdConfig and kCmdSetPort. Callers must
    // test the result before reading a field. A non-null result points into the static table, so
    // it stays valid and is not to be freed.
    return nullptr;
}

}  // namespace kq::link
