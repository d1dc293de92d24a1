// Every argument check of the exports, one row each: the call gives KQ_E_RANGE (-48) or
// KQ_E_FORM (-49), sends nothing to the reader and writes nothing into the caller's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "link/link.h"
#include "support/virtual_reader.h"

using namespace kq;

namespace {

constexpr uint8_t kFill = 0x5A;

class BadArguments : public test::VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
        std::memset(out, kFill, sizeof out);
    }
    // A command block: `header` bytes, the count n, then n bytes.
    unsigned char* block(std::size_t header, unsigned char n) {
        std::memset(block_, 0, sizeof block_);
        block_[header] = n;
        return block_;
    }
    ReaderHandle h = 0;
    unsigned char block_[300];
    unsigned char out[1024];
    const unsigned char in[1024] = {};
};

TEST_F(BadArguments, AreRefusedBeforeAnythingIsSentOrWritten) {
    kq_ulong snr = 0x5A5A5A5A;
    struct Case {
        const char* name;
        std::function<int(void)> call;
        int expected;
    } cases[] = {
        {"rf_comm_check mode 2", [&] { return rf_comm_check(h, 2); }, link::kRange},
        {"set_host_check mode 0x80", [&] { return set_host_check(0x80); }, link::kRange},
        {"rf_srd_eeprom offset 300", [&] { return rf_srd_eeprom(h, 300, 1, out); }, link::kRange},
        {"rf_srd_eeprom length 0", [&] { return rf_srd_eeprom(h, 0, 0, out); }, link::kRange},
        {"rf_srd_eeprom past 300", [&] { return rf_srd_eeprom(h, 299, 2, out); }, link::kRange},
        {"rf_srd_eeprom negative", [&] { return rf_srd_eeprom(h, -1, 4, out); }, link::kRange},
        {"rf_swr_eeprom past 384", [&] { return rf_swr_eeprom(h, 380, 5, in); }, link::kRange},
        {"rf_swr_eeprom negative", [&] { return rf_swr_eeprom(h, 0, -3, in); }, link::kRange},
        {"rf_srd_snr length 15", [&] { return rf_srd_snr(h, 15, out); }, link::kRange},
        {"rf_swr_snr length 17", [&] { return rf_swr_snr(h, 17, in); }, link::kRange},
        {"rf_disp_val letter", [&] { return rf_disp_val(h, 3, "1a2"); }, link::kRange},
        {"rf_disp_val two points", [&] { return rf_disp_val(h, 5, "1.2.3"); }, link::kRange},
        {"rf_disp_val nine digits", [&] { return rf_disp_val(h, 9, "123456789"); }, link::kRange},
        {"rf_disp_val negative", [&] { return rf_disp_val(h, -1, "1"); }, link::kRange},
        {"rf_settimehex letter", [&] { return rf_settimehex(h, "2026122215165x"); }, link::kRange},
        {"rf_settimehex short", [&] { return rf_settimehex(h, "2026"); }, link::kRange},
        {"LCD_move_cursor 16", [&] { return LCD_move_cursor(h, 16); }, link::kRange},
        {"LCD_move_cursor 80", [&] { return LCD_move_cursor(h, 80); }, link::kRange},
        {"LCD_Line line 3", [&] { return LCD_Line(h, 3, 0, 1, "A"); }, link::kRange},
        {"LCD_Line past 16", [&] { return LCD_Line(h, 1, 10, 7, "ABCDEFG"); }, link::kRange},
        {"FM24C16_Read 65", [&] { return FM24C16_Read(h, 0, 65, out); }, link::kRange},
        {"FM24C16_Write 65", [&] { return FM24C16_Write(h, 0, 65, in); }, link::kRange},
        {"AT45DB161B_Read 65", [&] { return AT45DB161B_Read(h, 0, 65, out); }, link::kRange},
        {"AT45DB161B_Write 65", [&] { return AT45DB161B_Write(h, 0, 65, in); }, link::kRange},
        {"rf_authentication mode 8", [&] { return rf_authentication(h, 8, 1); }, link::kRange},
        {"rf_authentication_key mode 8", [&] { return rf_authentication_key(h, 8, 4, in); },
         link::kRange},
        {"rf_load_key_hex bad digit", [&] { return rf_load_key_hex(h, 0, 1, "FFFFFFFFFFFG"); },
         link::kRange},
        {"rf_write_hex bad digit",
         [&] { return rf_write_hex(h, 4, "00112233445566778899AABBCCDDEEF"); }, link::kRange},
        {"rf_check_writehex bad digit", [&] { return rf_check_writehex(h, 0, 0, 4, "zz"); },
         link::kRange},
        {"rf_initval 0xFFFFFFFF", [&] { return rf_initval(h, 4, 0xFFFFFFFF); }, link::kForm},
        {"rf_changeb3 sector 64", [&] { return rf_changeb3(h, 64, in, 0, 0, 0, 1, 0x69, in); },
         link::kRange},
        {"rf_HL_decrement sector 64", [&] { return rf_HL_decrement(h, 0, 64, 1, 0, &snr, &snr); },
         link::kRange},
        {"rf_HL_increment sector 64", [&] { return rf_HL_increment(h, 0, 64, 1, 0, &snr, &snr); },
         link::kRange},
        {"rf_HL_initval sector 64", [&] { return rf_HL_initval(h, 0, 64, 1, &snr); }, link::kRange},
        {"rf_HL_initval 0xFFFFFFFF", [&] { return rf_HL_initval(h, 0, 1, 0xFFFFFFFF, &snr); },
         link::kForm},
        {"rf_HL_writehex bad digit", [&] { return rf_HL_writehex(h, 0, 4, &snr, "0011"); },
         link::kRange},
        {"rf_write_mulblock 61 blocks", [&] { return rf_write_mulblock(h, 0, 0, 61, nullptr, in); },
         link::kRange},
        {"rf_write_2_blocks odd block", [&] { return rf_write_2_blocks(h, 0, 3, nullptr, in); },
         link::kForm},
        {"rf_inventory_read record of 256", [&] { return rf_inventory_read(h, 2, 0, 0, 64, out); },
         link::kRange},
        {"rf_icode_read_unselected slot code 8",
         [&] { return rf_icode_read_unselected(h, 0, 8, 0, 1, out); }, link::kRange},
        {"rf_icode_anticoll slot code 8", [&] { return rf_icode_anticoll(h, 0, 8, out); },
         link::kRange},
        {"rf_icode_read first 16", [&] { return rf_icode_read(h, 16, 1, out); }, link::kRange},
        {"rf_icode_read count 17", [&] { return rf_icode_read(h, 0, 17, out); }, link::kRange},
        {"rf_icode_write block 16", [&] { return rf_icode_write(h, 0, 16, in, in, out); },
         link::kRange},
        {"rf_config_mode 2", [&] { return rf_config_mode(h, 2, 0); }, link::kForm},
        {"rf_pro_trn 252 bytes", [&] { return rf_pro_trn(h, block(3, 252), out); }, link::kRange},
        {"rf_desfile_trn 255 bytes", [&] { return rf_desfile_trn(h, 0, in, 255, out, out + 512); },
         link::kRange},
        {"rf_apdu_trn 252 bytes", [&] { return rf_apdu_trn(h, 0, 0, 0, 252, in, out); },
         link::kRange},
        {"mf2_protocol 253 bytes", [&] { return mf2_protocol(h, 0, 253, in); }, link::kRange},
        {"rf_sam_sel_rst slot 4", [&] { return rf_sam_sel_rst(h, 4, 0, out); }, link::kRange},
        {"rf_sam_sel_trn slot 4", [&] { return rf_sam_sel_trn(h, 4, block(2, 1), out); },
         link::kRange},
        {"rf_sam_sel_trn 253 bytes", [&] { return rf_sam_sel_trn(h, 0, block(2, 253), out); },
         link::kRange},
        {"rf_sam_sel_pps slot 2", [&] { return rf_sam_sel_pps(h, 2, in); }, link::kRange},
        {"rf_sam_sel_trans 254 bytes", [&] { return rf_sam_sel_trans(h, 0, 254, in, 4, out); },
         link::kRange},
        {"ARM_sam_sel_rst slot 4", [&] { return ARM_sam_sel_rst(h, 4, 0, out); }, link::kRange},
        {"ARM_sam_sel_trn 255 bytes", [&] { return ARM_sam_sel_trn(h, 0, 255, in, out); },
         link::kRange},
        {"ARM_sam_sel_pps slot 4", [&] { return ARM_sam_sel_pps(h, 4, in); }, link::kRange},
        {"rf_sam_trn 253 bytes", [&] { return rf_sam_trn(h, block(2, 253), out); }, link::kRange},
        {"rf_cpu_trn 253 bytes", [&] { return rf_cpu_trn(h, block(2, 253), out); }, link::kRange},
        // MIFARE Classic, hex text and DES: a null pointer, whichever argument it is.
        {"rf_request null", [&] { return rf_request(h, 1, nullptr); }, link::kRange},
        {"rf_request_std null", [&] { return rf_request_std(h, 1, nullptr); }, link::kRange},
        {"rf_anticoll null", [&] { return rf_anticoll(h, 0, nullptr); }, link::kRange},
        {"rf_select null", [&] { return rf_select(h, snr, nullptr); }, link::kRange},
        {"rf_anticoll_level null", [&] { return rf_anticoll_level(h, 1, nullptr); }, link::kRange},
        {"rf_select_2 null serial", [&] { return rf_select_2(h, nullptr, out); }, link::kRange},
        {"rf_select_2 null reply", [&] { return rf_select_2(h, in, nullptr); }, link::kRange},
        {"rf_card null", [&] { return rf_card(h, 1, nullptr); }, link::kRange},
        {"rf_get_snr null", [&] { return rf_get_snr(h, nullptr); }, link::kRange},
        {"rf_load_key null", [&] { return rf_load_key(h, 0, 1, nullptr); }, link::kRange},
        {"rf_load_key_hex null", [&] { return rf_load_key_hex(h, 0, 1, nullptr); }, link::kRange},
        {"rf_authentication_key null", [&] { return rf_authentication_key(h, 0, 1, nullptr); },
         link::kRange},
        {"rf_read null", [&] { return rf_read(h, 4, nullptr); }, link::kRange},
        {"rf_write null", [&] { return rf_write(h, 4, nullptr); }, link::kRange},
        {"rf_read_hex null", [&] { return rf_read_hex(h, 4, nullptr); }, link::kRange},
        {"rf_write_hex null", [&] { return rf_write_hex(h, 4, nullptr); }, link::kRange},
        {"rf_readval null", [&] { return rf_readval(h, 5, nullptr); }, link::kRange},
        {"rf_readval_ml null", [&] { return rf_readval_ml(h, nullptr); }, link::kRange},
        {"rf_check_write null", [&] { return rf_check_write(h, snr, 0, 4, nullptr); },
         link::kRange},
        {"rf_check_writehex null", [&] { return rf_check_writehex(h, snr, 0, 4, nullptr); },
         link::kRange},
        {"rf_changeb3 null key A", [&] { return rf_changeb3(h, 1, nullptr, 0, 0, 0, 1, 0, in); },
         link::kRange},
        {"rf_changeb3 null key B", [&] { return rf_changeb3(h, 1, in, 0, 0, 0, 1, 0, nullptr); },
         link::kRange},
        {"rf_changeb3 sector 32", [&] { return rf_changeb3(h, 32, in, 0, 0, 0, 1, 0x69, in); },
         link::kRange},
        {"rf_changeb3 sector 62", [&] { return rf_changeb3(h, 62, in, 0, 0, 0, 1, 0x69, in); },
         link::kRange},
        {"rf_HL_decrement null value",
         [&] { return rf_HL_decrement(h, 0, 1, 1, 0, nullptr, &snr); }, link::kRange},
        {"rf_HL_decrement null serial",
         [&] { return rf_HL_decrement(h, 0, 1, 1, 0, &snr, nullptr); }, link::kRange},
        {"rf_HL_increment null value",
         [&] { return rf_HL_increment(h, 0, 1, 1, 0, nullptr, &snr); }, link::kRange},
        {"rf_HL_increment null serial",
         [&] { return rf_HL_increment(h, 0, 1, 1, 0, &snr, nullptr); }, link::kRange},
        {"rf_HL_write null serial", [&] { return rf_HL_write(h, 0, 4, nullptr, in); },
         link::kRange},
        {"rf_HL_write null data", [&] { return rf_HL_write(h, 0, 4, &snr, nullptr); },
         link::kRange},
        {"rf_HL_writehex null serial",
         [&] { return rf_HL_writehex(h, 0, 4, nullptr, "00112233445566778899AABBCCDDEEFF"); },
         link::kRange},
        {"rf_HL_writehex null data", [&] { return rf_HL_writehex(h, 0, 4, &snr, nullptr); },
         link::kRange},
        {"rf_HL_read null data", [&] { return rf_HL_read(h, 0, 4, 0, nullptr, &snr); },
         link::kRange},
        {"rf_HL_read null serial", [&] { return rf_HL_read(h, 0, 4, 0, out, nullptr); },
         link::kRange},
        {"rf_HL_readhex null text", [&] { return rf_HL_readhex(h, 0, 4, 0, nullptr, &snr); },
         link::kRange},
        {"rf_HL_readhex null serial",
         [&] { return rf_HL_readhex(h, 0, 4, 0, reinterpret_cast<char*>(out), nullptr); },
         link::kRange},
        {"rf_HL_initval null", [&] { return rf_HL_initval(h, 0, 1, 1, nullptr); }, link::kRange},
        {"hex_a null bytes", [&] { return hex_a(nullptr, reinterpret_cast<char*>(out), 4); },
         link::kRange},
        {"hex_a null text", [&] { return hex_a(in, nullptr, 4); }, link::kRange},
        {"a_hex null text", [&] { return a_hex(nullptr, out, 4); }, link::kRange},
        {"a_hex null bytes", [&] { return a_hex("0011", nullptr, 4); }, link::kRange},
        {"rf_encrypt null key", [&] { return rf_encrypt(nullptr, in, 8, out); }, link::kRange},
        {"rf_encrypt null data", [&] { return rf_encrypt(in, nullptr, 8, out); }, link::kRange},
        {"rf_encrypt null out", [&] { return rf_encrypt(in, in, 8, nullptr); }, link::kRange},
        {"rf_decrypt null key", [&] { return rf_decrypt(nullptr, in, 8, out); }, link::kRange},
        {"rf_decrypt null data", [&] { return rf_decrypt(in, nullptr, 8, out); }, link::kRange},
        {"rf_decrypt null out", [&] { return rf_decrypt(in, in, 8, nullptr); }, link::kRange},
        {"des_op null in", [&] { return des_op(h, 0, nullptr, out); }, link::kRange},
        {"des_op null out", [&] { return des_op(h, 0, in, nullptr); }, link::kRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        const int timeslots = rf_get_timeslots();
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_TRUE(reader().received.empty());
        EXPECT_TRUE(port_->written.empty());
        EXPECT_TRUE(std::all_of(out, out + sizeof out, [](unsigned char b) { return b == kFill; }));
        EXPECT_EQ(snr, 0x5A5A5A5Au);
        EXPECT_EQ(rf_get_timeslots(), timeslots);
    }
}

}  // namespace
