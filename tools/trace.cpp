// Frame tracing for kovax: names of the reader's command codes, key masking, and the link
// observers that print both.
#include "trace.h"

#include <cstdio>
#include <cstring>

#include "link/trace.h"
#include "status_table.h"

namespace kq::tool {

namespace {

struct Name {
    uint8_t code;
    const char* name;
};

// Command codes as the exports send them; codes shared by several exports name them all.
constexpr Name kCommands[] = {
    {0x0A, "rf_sam_sel_rst"},
    {0x0B, "rf_sam_sel_trn/ARM_sam_sel_rst"},
    {0x0C, "ARM_sam_sel_trn"},
    {0x0D, "ARM_sam_sel_pps"},
    {0x11, "rf_sam_sel_pps"},
    {0x1A, "rf_config_mode"},
    {0x22, "rf_sam_sel_trans"},
    {0x2F, "rf_request_std"},
    {0x35, "rf_disp"},
    {0x36, "rf_beep"},
    {0x37, "eeprom read"},
    {0x38, "eeprom write"},
    {0x39, "rf_settime"},
    {0x3A, "rf_gettime"},
    {0x3C, "rf_sam_rst"},
    {0x3D, "rf_sam_trn"},
    {0x3E, "rf_sam_off"},
    {0x41, "rf_request"},
    {0x42, "rf_anticoll"},
    {0x43, "rf_select"},
    {0x44, "rf_authentication"},
    {0x45, "rf_halt"},
    {0x46, "rf_read"},
    {0x47, "rf_write"},
    {0x4A, "rf_restore"},
    {0x4B, "rf_transfer"},
    {0x4C, "rf_load_key"},
    {0x4D, "rf_comm_check"},
    {0x4E, "rf_reset"},
    {0x4F, "rf_get_status"},
    {0x50, "rf_set_control_bit"},
    {0x51, "rf_clr_control_bit"},
    {0x52, "rf_config"},
    {0x54, "rf_setport"},
    {0x55, "rf_getport"},
    {0x56, "rf_authentication_2"},
    {0x57, "rf_decrement_transfer"},
    {0x58, "rf_anticoll_level/SeekCard/mf2_protocol"},
    {0x59, "rf_select_2/TCL_Command_PPS"},
    {0x5A, "rf_pro_rst"},
    {0x5B, "rf_pro_trn"},
    {0x5C, "rf_pro_halt"},
    {0x5D, "rf_cpu_rst"},
    {0x5E, "rf_cpu_trn"},
    {0x5F, "rf_authentication_key"},
    {0x60, "rf_select_protocal/set_work_mode"},
    {0x61, "rf_requestb"},
    {0x63, "rf_attrib"},
    {0x64, "rf_apdu_trn"},
    {0x67, "srix4k_poll"},
    {0x68, "srix4k"},
    {0x6A, "rf_desfile_ats"},
    {0x6B, "rf_desfile_pps"},
    {0x6C, "rf_desfile_trn"},
    {0x70, "at080_request"},
    {0x73, "at080_authen"},
    {0x74, "at080_read"},
    {0x75, "at080_write"},
    {0x76, "at080_write_val"},
    {0x77, "at080_read_val"},
    {0x78, "at080_decrement"},
    {0x79, "at080_increment"},
    {0x7A, "at080_common_decrement"},
    {0x7B, "at080_commit"},
    {0x7C, "at080_halt"},
    {0x7D, "at080_write_key"},
    {0x7E, "at080_write_afi"},
    {0x90, "open_card"},
    {0xC0, "LCD_On"},
    {0xC1, "LCD_Off"},
    {0xC2, "LCD_Clear"},
    {0xC3, "LCD_move_cursor"},
    {0xC4, "LCD_Line 1"},
    {0xC5, "LCD_Line 2"},
    {0xC6, "FM24C16_Read"},
    {0xC7, "FM24C16_Write"},
    {0xC8, "AT45DB161B_Read"},
    {0xC9, "AT45DB161B_Write"},
    {0xCA, "Get_Keyboard"},
    {0xCB, "IO_Input_Control"},
    {0xCC, "IO_Output_Control"},
    {0xD0, "FNK_CheckCard"},
    {0xD1, "FNK_PushCard"},
};

// Sub-functions of the ISO 15693 exchange (command 0x20).
constexpr Name kIso15693[] = {
    {0x00, "rf_inventory"},
    {0x01, "rf_select_uid"},
    {0x02, "rf_reset_to_ready"},
    {0x03, "rf_stay_quiet"},
    {0x04, "rf_get_sysinfo"},
    {0x05, "rf_read_mulblock"},
    {0x06, "rf_write_mulblock/rf_write_single_block"},
    {0x07, "rf_lock_block"},
    {0x08, "rf_write_AFI"},
    {0x09, "rf_write_DSFID"},
    {0x0A, "rf_lock_DSFID"},
    {0x0B, "rf_get_mulblock_security"},
    {0x0C, "rf_inventory_read"},
    {0x0D, "rf_fast_inventory_read"},
    {0x0E, "rf_lock_AFI"},
    {0x10, "rf_set_EAS"},
    {0x11, "rf_clear_EAS"},
    {0x12, "rf_alarm_EAS"},
    {0x13, "rf_lock_EAS"},
    {0x14, "rf_write_2_blocks"},
    {0x15, "rf_lock_2_blocks"},
};

// Sub-functions of the I-CODE exchange (command 0x10).
constexpr Name kIcode[] = {
    {0x01, "rf_icode_config"},
    {0x02, "rf_icode_get_info"},
    {0x03, "rf_icode_set_port"},
    {0x04, "rf_icode_get_port"},
    {0x05, "rf_icode_read_unselected"},
    {0x06, "rf_icode_anticoll"},
    {0x07, "rf_icode_read"},
    {0x08, "rf_icode_write"},
    {0x09, "rf_icode_halt"},
    {0x0A, "rf_reset_quiet_bit"},
    {0x0B, "rf_eas"},
};

template <std::size_t N>
const char* lookup(const Name (&table)[N], uint8_t code) {
    for (const auto& n : table)
        if (n.code == code) return n.name;
    return nullptr;
}

// A MIFARE Classic sector trailer: the last block of a 4-block sector below block 128, of a
// 16-block sector above. It holds key A in bytes 0-5 and key B in bytes 10-15.
bool is_trailer_block(uint8_t block) {
    return block < 128 ? block % 4 == 3 : block % 16 == 15;
}
bool in_trailer_keys(std::size_t i) {
    return i < 6 || (i >= 10 && i < 16);
}

std::string hex_bytes(std::span<const uint8_t> bytes, bool (*masked)(std::size_t, const void*),
                      const void* ctx) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (masked && masked(i, ctx)) {
            out += " **";
        } else {
            std::snprintf(buf, sizeof buf, " %02X", bytes[i]);
            out += buf;
        }
    }
    return out;
}

struct CommandCtx {
    uint8_t code;
    std::span<const uint8_t> payload;
};

// State of the observers: the last command, to name and mask its reply.
bool g_show_keys = false;
uint8_t g_last_code = 0;
uint8_t g_last_payload[255];
std::size_t g_last_length = 0;

void on_command(uint8_t code, const uint8_t* payload, std::size_t n) {
    g_last_code = code;
    g_last_length = n < sizeof g_last_payload ? n : sizeof g_last_payload;
    if (g_last_length) std::memcpy(g_last_payload, payload, g_last_length);
    const std::string line = format_command(code, {payload, n}, g_show_keys);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void on_reply(link::Status status, const uint8_t* data, std::size_t n) {
    const std::string line = format_reply(
        g_last_code, {g_last_payload, g_last_length}, status,
        data ? std::span<const uint8_t>(data, n) : std::span<const uint8_t>{}, g_show_keys);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

std::string command_name(uint8_t code, std::span<const uint8_t> payload) {
    if (code == 0x20 || code == 0x10) {
        const char* family = code == 0x20 ? "iso15693" : "icode";
        const char* sub = payload.empty() ? nullptr
                                          : (code == 0x20 ? lookup(kIso15693, payload[0])
                                                          : lookup(kIcode, payload[0]));
        return std::string(family) + " " + (sub ? sub : "(unknown sub-function)");
    }
    const char* name = lookup(kCommands, code);
    return name ? name : "(unknown command)";
}

bool is_key_byte(uint8_t code, std::span<const uint8_t> payload, std::size_t i) {
    switch (code) {
        case 0x4C:  // rf_load_key: the key table row (2-7) and the key (10-15)
            return (i >= 2 && i < 8) || (i >= 10 && i < 16);
        case 0x5F:  // rf_authentication_key: mode, address, the key
            return i >= 2 && i < 8;
        case 0x73:  // at080_authen: w (2 bytes), b, the 8-byte key
            return i >= 3 && i < 11;
        case 0x7D:  // at080_write_key: b, the 4-byte key
            return i >= 1 && i < 5;
        case 0x47:  // rf_write of a sector trailer: block, then the 16 bytes
            return !payload.empty() && is_trailer_block(payload[0]) && i >= 1 &&
                   in_trailer_keys(i - 1);
        default:
            return false;
    }
}

bool is_reply_key_byte(uint8_t code, std::span<const uint8_t> command_payload, std::size_t i) {
    // rf_read of a sector trailer: a card or a simulator may give the keys back.
    return code == 0x46 && !command_payload.empty() && is_trailer_block(command_payload[0]) &&
           in_trailer_keys(i);
}

std::string format_command(uint8_t code, std::span<const uint8_t> payload, bool show_keys) {
    char head[16];
    std::snprintf(head, sizeof head, "> %02X ", code);
    CommandCtx ctx{code, payload};
    auto masked = [](std::size_t i, const void* c) {
        const auto* x = static_cast<const CommandCtx*>(c);
        return is_key_byte(x->code, x->payload, i);
    };
    char count[16];
    std::snprintf(count, sizeof count, " [%zu]", payload.size());
    return "trace: " + std::string(head) + command_name(code, payload) + count +
           hex_bytes(payload, show_keys ? nullptr : +masked, &ctx);
}

std::string format_reply(uint8_t code, std::span<const uint8_t> command_payload, int status,
                         std::span<const uint8_t> data, bool show_keys) {
    if (status != 0) return "trace: < " + describe_status(status);
    CommandCtx ctx{code, command_payload};
    auto masked = [](std::size_t i, const void* c) {
        const auto* x = static_cast<const CommandCtx*>(c);
        return is_reply_key_byte(x->code, x->payload, i);
    };
    char count[16];
    std::snprintf(count, sizeof count, " [%zu]", data.size());
    return std::string("trace: < 0 ok") + count +
           hex_bytes(data, show_keys ? nullptr : +masked, &ctx);
}

void start_trace(bool show_keys) {
    g_show_keys = show_keys;
    link::trace_command = on_command;
    link::trace_reply = on_reply;
}

void stop_trace() {
    link::trace_command = nullptr;
    link::trace_reply = nullptr;
}

}  // namespace kq::tool
