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

// Known pattern for the output buffer: a refused call must leave it as it was, so a byte that no
// longer holds 0x5A shows a write. The input array is all zeros, so input copied into the output
// shows up as well. A call that happened to write 0x5A itself would not be noticed.
constexpr uint8_t kFill = 0x5A;

// Gives each test an open reader handle, an output buffer full of kFill and a zeroed input. A row
// can then hand real, large enough buffers to a call and get exactly one thing wrong. GoogleTest
// builds a new fixture object for every TEST_F, so a buffer changed in one test does not reach the
// next; within a test the rows share the same buffers.
class BadArguments : public test::VirtualReaderTest {
  protected:
    // Runs before each test body, also for the tests of NullArguments, which inherits it.
    void SetUp() override {
        // Has to come first: the open on the next line builds on what the base class sets up.
        VirtualReaderTest::SetUp();
        // The handle is really opened so that the bad argument is the only reason a row has to
        // fail. With a handle that was not open, a refusal would prove nothing about the argument
        // check.
        h = open_serial();
        // The fill happens once per test, not once per row. Here sizeof gives all 1024 bytes
        // because out is an array member; on a pointer to it, such as o in NullArguments, it would
        // give only the size of the pointer.
        std::memset(out, kFill, sizeof out);
    }
    // A command block: `header` bytes, the count n, then n bytes.
    unsigned char* block(std::size_t header, unsigned char n) {
        // Clearing everything matters because the place of the count moves with the header size.
        // After block(3, 252), a call of block(2, 1) would otherwise still carry 252 in byte 3,
        // now the first data byte. The data bytes are therefore zeros in each block.
        std::memset(block_, 0, sizeof block_);
        // With block(2, 253) the count 253 stands in byte 2 and the data takes bytes 3 to 255,
        // which is 256 bytes in all. As n is at most 255, a header of up to 44 bytes keeps the
        // whole block inside the 300 bytes of block_.
        block_[header] = n;
        // The result points into the fixture and stays valid as long as it does, but the next call
        // of block() overwrites the contents. One call can thus use only one block at a time.
        return block_;
    }
    // The rows reach it through the captured fixture and read it when they run, so they see the
    // handle stored by SetUp.
    ReaderHandle h = 0;
    // Left unset until block() clears it, so rows go through block() and do not use it directly.
    unsigned char block_[300];
    // Large enough to stand for two outputs at once: the rf_desfile_trn row passes out for the
    // reply and out + 512 for the length. Both halves lie inside the range that is compared with
    // kFill afterwards.
    unsigned char out[1024];
    // Serves as key, data, uid or serial, whichever input a row needs. It is const, so it can only
    // be passed where an export promises not to write, and it needs no check of its own after the
    // call.
    const unsigned char in[1024] = {};
};

// Goes through a table of calls and expected statuses, then checks after each one that nothing was
// sent and that out, snr and the time-slot count are unchanged. A new argument check in an export
// needs a row here, or one in NullArguments if it concerns a null pointer of the reader-control
// and card-family exports.
TEST_F(BadArguments, AreRefusedBeforeAnythingIsSentOrWritten) {
    // Stands in for the caller's value and serial number. It lies outside out, so it carries the
    // same 0x5A pattern and is compared separately. Some rows pass it by value as a serial, others
    // pass its address as the place to read or write.
    kq_ulong snr = 0x5A5A5A5A;
    // The length rows step just over a limit: rf_srd_eeprom with offset 299 and length 2 ends at
    // 301, past 300; rf_swr_eeprom with 380 and 5 ends at 385, past 384; LCD_Line with column 10
    // and 7 characters ends at 17, past 16. When a limit changes, the row has to move with it to
    // stay on the edge.
    struct Case {
        const char* name;
        // Building the table calls nothing; the lambda runs in the loop below. It captures by
        // reference, so it uses snr and the fixture's members as they are at that moment. An
        // int16_t status is widened to int with its sign kept, so -48 still compares as -48.
        std::function<int(void)> call;
        // Each row names its status because the two codes must not be mixed up. Four rows expect
        // kForm: the value 0xFFFFFFFF in rf_initval and in rf_HL_initval, the odd block 3 in
        // rf_write_2_blocks, and mode 2 in rf_config_mode. The exports that take hex text give
        // kRange for a bad digit, unlike a_hex itself, which reports -1.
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
    // The rows run in order on one handle and nothing is refilled in between. A row that writes
    // into out or snr therefore makes the rows after it fail too, and the first one reported is
    // the one to look at.
    for (const Case& c : cases) {
        // The expectations below look the same for every row, so the trace is what puts the name
        // of the call into a failure message.
        SCOPED_TRACE(c.name);
        // Must come before the call: the checks for empty records further down are about this row
        // alone, not about the opening or earlier traffic.
        forget();
        // Taken before the call and compared afterwards, so the test does not depend on what the
        // count is at the start. The function takes no handle: the count is state outside the
        // caller's buffers, which a refused call could change without any other check noticing.
        const int timeslots = rf_get_timeslots();
        // EXPECT and not ASSERT, so a wrong status does not stop the side effects of this row, or
        // the remaining rows, from being checked.
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_TRUE(reader().received.empty());
        // Looks at the port as well as the reader, so bytes that were written but never showed up
        // as received still count as sent.
        EXPECT_TRUE(port_->written.empty());
        // Compares all 1024 bytes and not just the length a row asked for, so a write at an
        // unexpected place is found too.
        EXPECT_TRUE(std::all_of(out, out + sizeof out, [](unsigned char b) { return b == kFill; }));
        // Several rf_HL_ rows pass the address of snr both as value and as serial number, and this
        // one comparison covers both.
        EXPECT_EQ(snr, 0x5A5A5A5Au);
        // A refusal has to come before the call stores a new count, not only before it sends.
        EXPECT_EQ(rf_get_timeslots(), timeslots);
    }
}

}  // namespace

// ---- null pointers of the reader-control and card-family exports ----

namespace {

// A row without an expected status, since expect_refused asks for kRange each time. It is declared
// outside the tests because the fixture method takes a list of it and three tests fill one.
struct NullCase {
    const char* name;
    // Run only inside expect_refused. The list given to that method lives until the call returns,
    // so neither the list nor a reference to a row may be kept for later.
    std::function<int(void)> call;
};

// Inherits the open handle, the buffers, block() and SetUp, but not the test of BadArguments,
// which does not run again for this class. Its rows name an export and, where it has several
// pointers, the one that is null.
class NullArguments : public BadArguments {
  protected:
    // Each call passes null for one pointer argument that it would read or write: KQ_E_RANGE,
    // with nothing sent, nothing written and the time-slot count kept.
    void expect_refused(std::initializer_list<NullCase> cases) {
        // Same order of steps as the loop in BadArguments, without the check of snr: the rows here
        // take their buffers from out, in and block().
        for (const NullCase& c : cases) {
            SCOPED_TRACE(c.name);
            forget();
            // Read before the call, because some of the exports tested take a slot code that could
            // alter the count before the null pointer is seen.
            const int timeslots = rf_get_timeslots();
            EXPECT_EQ(c.call(), link::kRange);
            // Reader and port are joined in one expectation, so a failure says that something was
            // sent but not which of the two records holds it.
            EXPECT_TRUE(reader().received.empty() && port_->written.empty());
            // out is filled only in SetUp, so the first row that fails here is the one that wrote;
            // later rows of the same test may fail only because of it.
            EXPECT_TRUE(std::all_of(out, out + sizeof out, [](unsigned char b) { return b == kFill; }));
            EXPECT_EQ(rf_get_timeslots(), timeslots);
        }
    }
    unsigned short key = 0;
    // Short name for out in the rows. It points to the same array, so a write through it is caught
    // by the kFill check.
    unsigned char* const o = out;
    // Short name for in, passed where a row needs a readable input that is not the one under test.
    const unsigned char* const i = in;
};

// The other arguments are kept in range so that only the null can cause the refusal: rf_srd_eeprom
// gets offset 0 and length 4, well under its limit of 300. LCD_Line asks for 3 characters because
// with 0 it accepts a null text. open_card has two pointers and so two rows, each with the other
// pointer valid.
TEST_F(NullArguments, ReaderControlRefusesThem) {
    expect_refused({
        {"rf_get_status", [&] { return rf_get_status(h, nullptr); }},
        {"rf_getport", [&] { return rf_getport(h, nullptr); }},
        {"lib_ver", [&] { return lib_ver(nullptr); }},
        {"rf_srd_eeprom", [&] { return rf_srd_eeprom(h, 0, 4, nullptr); }},
        {"rf_swr_eeprom", [&] { return rf_swr_eeprom(h, 0, 4, nullptr); }},
        {"rf_srd_snr", [&] { return rf_srd_snr(h, 16, nullptr); }},
        {"rf_swr_snr", [&] { return rf_swr_snr(h, 16, nullptr); }},
        {"rf_disp8", [&] { return rf_disp8(h, 8, nullptr); }},
        {"rf_disp_val", [&] { return rf_disp_val(h, 2, nullptr); }},
        {"rf_gettime", [&] { return rf_gettime(h, nullptr); }},
        {"rf_gettimehex", [&] { return rf_gettimehex(h, nullptr); }},
        {"rf_settime", [&] { return rf_settime(h, nullptr); }},
        {"rf_settimehex", [&] { return rf_settimehex(h, nullptr); }},
        {"open_card kind", [&] { return open_card(h, nullptr, o); }},
        {"open_card serial", [&] { return open_card(h, o, nullptr); }},
        {"FNK_CheckCard", [&] { return FNK_CheckCard(h, nullptr); }},
        {"LCD_Line", [&] { return LCD_Line(h, 1, 0, 3, nullptr); }},
        {"FM24C16_Read", [&] { return FM24C16_Read(h, 0, 4, nullptr); }},
        {"FM24C16_Write", [&] { return FM24C16_Write(h, 0, 4, nullptr); }},
        {"AT45DB161B_Read", [&] { return AT45DB161B_Read(h, 0, 4, nullptr); }},
        {"AT45DB161B_Write", [&] { return AT45DB161B_Write(h, 0, 4, nullptr); }},
        {"Get_Keyboard", [&] { return Get_Keyboard(h, nullptr); }},
        {"IO_Input_Control", [&] { return IO_Input_Control(h, nullptr); }},
    });
}

// Lengths are not zero on purpose: rf_apdu_trn and rf_sam_sel_trans accept null when there is
// nothing to send or expect, so a row with length 0 would test the opposite. An export with three
// pointers, such as rf_desfile_trn, has three rows.
TEST_F(NullArguments, CpuCardsAndSlotsRefuseThem) {
    // The header size given to block() depends on the export: 3 for rf_pro_trn, 2 for the rf_sam_
    // and rf_cpu_ calls. block() runs inside the lambda, so the shared block is filled anew right
    // before the call that uses it.
    expect_refused({
        {"rf_pro_rst", [&] { return rf_pro_rst(h, nullptr); }},
        {"rf_pro_trn block", [&] { return rf_pro_trn(h, nullptr, o); }},
        {"rf_pro_trn reply", [&] { return rf_pro_trn(h, block(3, 1), nullptr); }},
        {"rf_desfile_ats", [&] { return rf_desfile_ats(h, 1, nullptr); }},
        {"rf_desfile_trn data", [&] { return rf_desfile_trn(h, 1, nullptr, 2, o, o); }},
        {"rf_desfile_trn reply", [&] { return rf_desfile_trn(h, 1, i, 2, nullptr, o); }},
        {"rf_desfile_trn length", [&] { return rf_desfile_trn(h, 1, i, 2, o, nullptr); }},
        {"rf_requestb", [&] { return rf_requestb(h, 0, 0, 0, nullptr); }},
        {"rf_apdu_trn data", [&] { return rf_apdu_trn(h, 0, 0, 0, 2, nullptr, o); }},
        {"rf_apdu_trn reply", [&] { return rf_apdu_trn(h, 0, 0, 0, 2, i, nullptr); }},
        {"SeekCard", [&] { return SeekCard(h, nullptr); }},
        {"mf2_protocol", [&] { return mf2_protocol(h, 0, 2, nullptr); }},
        {"rf_sam_sel_rst", [&] { return rf_sam_sel_rst(h, 0, 0, nullptr); }},
        {"rf_sam_sel_trn block", [&] { return rf_sam_sel_trn(h, 0, nullptr, o); }},
        {"rf_sam_sel_trn reply", [&] { return rf_sam_sel_trn(h, 0, block(2, 1), nullptr); }},
        {"rf_sam_sel_pps", [&] { return rf_sam_sel_pps(h, 0, nullptr); }},
        {"rf_sam_sel_trans data", [&] { return rf_sam_sel_trans(h, 0, 2, nullptr, 2, o); }},
        {"rf_sam_sel_trans reply", [&] { return rf_sam_sel_trans(h, 0, 2, i, 2, nullptr); }},
        {"ARM_sam_sel_rst", [&] { return ARM_sam_sel_rst(h, 0, 0, nullptr); }},
        {"ARM_sam_sel_trn data", [&] { return ARM_sam_sel_trn(h, 0, 2, nullptr, o); }},
        {"ARM_sam_sel_trn reply", [&] { return ARM_sam_sel_trn(h, 0, 2, i, nullptr); }},
        {"ARM_sam_sel_pps", [&] { return ARM_sam_sel_pps(h, 0, nullptr); }},
        {"rf_sam_rst", [&] { return rf_sam_rst(h, 0, nullptr); }},
        {"rf_sam_trn block", [&] { return rf_sam_trn(h, nullptr, o); }},
        {"rf_sam_trn reply", [&] { return rf_sam_trn(h, block(2, 1), nullptr); }},
        {"rf_cpu_rst", [&] { return rf_cpu_rst(h, 0, nullptr); }},
        {"rf_cpu_trn block", [&] { return rf_cpu_trn(h, nullptr, o); }},
        {"rf_cpu_trn reply", [&] { return rf_cpu_trn(h, block(2, 1), nullptr); }},
    });
}

// Rows for a null uid use mode 2, while rows for null data or output use mode 0 with a valid uid,
// which leaves one null per call. rf_write_2_blocks starts at block 0 because an odd block gives
// kForm instead, and rf_icode_anticoll uses slot code 3 because 8 is refused by itself.
TEST_F(NullArguments, TagFamiliesRefuseThem) {
    // Mode 2 addresses a tag, so its uid is read.
    expect_refused({
        {"rf_inventory", [&] { return rf_inventory(h, 0, 0, nullptr); }},
        {"rf_select_uid", [&] { return rf_select_uid(h, nullptr); }},
        {"rf_reset_to_ready", [&] { return rf_reset_to_ready(h, 2, nullptr); }},
        {"rf_stay_quiet", [&] { return rf_stay_quiet(h, nullptr); }},
        {"rf_get_sysinfo uid", [&] { return rf_get_sysinfo(h, 2, nullptr, o); }},
        {"rf_get_sysinfo out", [&] { return rf_get_sysinfo(h, 0, i, nullptr); }},
        {"rf_read_mulblock uid", [&] { return rf_read_mulblock(h, 2, 0, 1, nullptr, o); }},
        {"rf_read_mulblock out", [&] { return rf_read_mulblock(h, 0, 0, 1, i, nullptr); }},
        {"rf_write_mulblock uid", [&] { return rf_write_mulblock(h, 2, 0, 1, nullptr, i); }},
        {"rf_write_mulblock data", [&] { return rf_write_mulblock(h, 0, 0, 1, i, nullptr); }},
        {"rf_lock_block", [&] { return rf_lock_block(h, 2, 0, nullptr); }},
        {"rf_write_AFI", [&] { return rf_write_AFI(h, 2, 0, nullptr); }},
        {"rf_write_DSFID", [&] { return rf_write_DSFID(h, 2, 0, nullptr); }},
        {"rf_lock_DSFID", [&] { return rf_lock_DSFID(h, 2, nullptr); }},
        {"rf_get_mulblock_security uid",
         [&] { return rf_get_mulblock_security(h, 2, 0, 1, nullptr, o); }},
        {"rf_get_mulblock_security out",
         [&] { return rf_get_mulblock_security(h, 0, 0, 1, i, nullptr); }},
        {"rf_lock_AFI", [&] { return rf_lock_AFI(h, 2, nullptr); }},
        {"rf_write_single_block uid", [&] { return rf_write_single_block(h, 2, 0, nullptr, i); }},
        {"rf_write_single_block data", [&] { return rf_write_single_block(h, 0, 0, i, nullptr); }},
        {"rf_inventory_read", [&] { return rf_inventory_read(h, 0, 0, 0, 1, nullptr); }},
        {"rf_fast_inventory_read", [&] { return rf_fast_inventory_read(h, 0, 0, 0, 1, nullptr); }},
        {"rf_alarm_EAS", [&] { return rf_alarm_EAS(h, 0, nullptr); }},
        {"rf_write_2_blocks uid", [&] { return rf_write_2_blocks(h, 2, 0, nullptr, i); }},
        {"rf_write_2_blocks data", [&] { return rf_write_2_blocks(h, 0, 0, i, nullptr); }},
        {"rf_lock_2_blocks", [&] { return rf_lock_2_blocks(h, 2, 0, nullptr); }},
        {"rf_icode_get_info", [&] { return rf_icode_get_info(h, nullptr); }},
        {"rf_icode_get_port", [&] { return rf_icode_get_port(h, nullptr); }},
        {"rf_icode_read_unselected", [&] { return rf_icode_read_unselected(h, 0, 0, 0, 1, nullptr); }},
        {"rf_icode_anticoll", [&] { return rf_icode_anticoll(h, 0, 3, nullptr); }},
        {"rf_icode_read", [&] { return rf_icode_read(h, 0, 1, nullptr); }},
        {"rf_icode_write data", [&] { return rf_icode_write(h, 0, 0, nullptr, i, o); }},
        {"rf_icode_write slots", [&] { return rf_icode_write(h, 0, 0, i, nullptr, o); }},
        {"rf_icode_write out", [&] { return rf_icode_write(h, 0, 0, i, i, nullptr); }},
        {"rf_icode_halt data", [&] { return rf_icode_halt(h, 0, nullptr, o); }},
        {"rf_icode_halt out", [&] { return rf_icode_halt(h, 0, i, nullptr); }},
        {"rf_eas", [&] { return rf_eas(h, nullptr); }},
        {"srix4k_poll", [&] { return srix4k_poll(h, nullptr); }},
        {"srix4k_read", [&] { return srix4k_read(h, 0, nullptr); }},
        {"srix4k_write", [&] { return srix4k_write(h, 0, nullptr); }},
        {"srix4k_getuid", [&] { return srix4k_getuid(h, nullptr); }},
        {"at88rf020_read", [&] { return at88rf020_read(h, 1, 0, nullptr); }},
        {"at88rf020_write", [&] { return at88rf020_write(h, 1, 0, nullptr); }},
        {"at88rf020_lock", [&] { return at88rf020_lock(h, 1, nullptr); }},
        {"at88rf020_check", [&] { return at88rf020_check(h, 1, nullptr); }},
        {"at88rf020_count", [&] { return at88rf020_count(h, 1, nullptr); }},
        {"at080_request", [&] { return at080_request(h, nullptr); }},
        {"at080_authen", [&] { return at080_authen(h, 0, 0, nullptr); }},
        {"at080_read", [&] { return at080_read(h, 0, nullptr); }},
        {"at080_write", [&] { return at080_write(h, 0, nullptr); }},
        {"at080_write_val", [&] { return at080_write_val(h, 0, 0, nullptr); }},
        {"at080_read_val", [&] { return at080_read_val(h, 0, 0, nullptr); }},
        {"at080_decrement", [&] { return at080_decrement(h, 0, 0, nullptr); }},
        {"at080_increment", [&] { return at080_increment(h, 0, 0, nullptr); }},
        {"at080_common_decrement value", [&] { return at080_common_decrement(h, 0, 0, nullptr, o); }},
        {"at080_common_decrement out", [&] { return at080_common_decrement(h, 0, 0, i, nullptr); }},
        {"at080_write_key", [&] { return at080_write_key(h, 0, nullptr); }},
    });
}

// Where a pointer is not read (no data, no tag addressed, nothing expected), null is fine.
TEST_F(NullArguments, PointersThatAreNotReadMayBeNull) {
    // Unlike the refused calls, these reach the reader, so a successful reply has to be scripted
    // before each one.
    reader().script(sim::ok({0x00, 0x00, 0x00, 0x00}));
    // Mode 0 with a null uid succeeds; the same export with mode 2 and a null uid is refused in
    // TagFamiliesRefuseThem. Together the two fix the rule that the null check depends on the
    // mode.
    EXPECT_EQ(rf_lock_block(h, 0, 1, nullptr), 0);
    reader().script(sim::ok({}));
    // With 0 data bytes the data pointer may be null, but a reply buffer is still given, since a
    // null one is refused when there is data.
    EXPECT_EQ(rf_apdu_trn(h, 0, 0, 0, 0, nullptr, out), 0);
    reader().script(sim::ok({}));
    // Length 0 passes here and length 3 with the same null text is refused, so a check that
    // ignores the length breaks one of the two tests.
    EXPECT_EQ(LCD_Line(h, 1, 0, 0, nullptr), 0);
    reader().script(sim::ok({}));
    // Both pointers may be null because both counts are 0: nothing to send and nothing expected
    // back. With 2 and 2, either null alone is refused in CpuCardsAndSlotsRefuseThem.
    EXPECT_EQ(rf_sam_sel_trans(h, 0, 0, nullptr, 0, nullptr), 0);
}

}  // namespace
