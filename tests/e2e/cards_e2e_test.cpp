// The shared library against kovax-sim's ISO 14443-4 CPU card, type B card, SAM slots,
// SRIX4K, AT88RF020 and AT080 tags on a pseudo-terminal, and the options that change them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "support/sim_process.h"

using kq::test::SimProcess;

namespace {

using Bytes = std::vector<unsigned char>;

// Copies a raw buffer into a vector, so that a mismatch compares lengths as well as contents and
// the failure message shows the bytes.
Bytes bytes(const unsigned char* p, std::size_t n) {
    return Bytes(p, p + n);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// ISO 7816-4 commands. The fifth byte is the length of what follows: 0x09 for the nine-byte
// application name, giving 14 bytes in all.
const Bytes kSelectApp = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xA0, 0x00,
                          0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
const Bytes kSelectEf0015 = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x15};
// The last byte is the number of bytes wanted: 0x12 = 18, the length of the text that hello_read
// expects.
const Bytes kReadBinary18 = {0x00, 0xB0, 0x00, 0x00, 0x12};

// "HELLO FROM EF 0015" and the status word 90 00.
Bytes hello_read() {
    Bytes b = text("HELLO FROM EF 0015");
    b.insert(b.end(), {0x90, 0x00});
    return b;
}

// rf_pro_trn with a transparent block (header 00 00 00, n, the APDU); the card's answer.
Bytes pro_apdu(ReaderHandle h, const Bytes& apdu) {
    // For kSelectApp the block is 00 00 00 0E and 14 command bytes. The reply has the same shape,
    // so its fourth byte is the length and the answer starts at offset 4. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value; after a failure that
    // left the zeroed buffer alone, the result is empty and the caller's comparison fails as well.
    Bytes block = {0, 0, 0, static_cast<unsigned char>(apdu.size())};
    block.insert(block.end(), apdu.begin(), apdu.end());
    unsigned char reply[255] = {};
    EXPECT_EQ(rf_pro_trn(h, block.data(), reply), 0);
    return bytes(reply + 4, reply[3]);
}

// rf_sam_sel_trn with a command block (two header bytes, n, the APDU); the answer.
Bytes sam_apdu(ReaderHandle h, unsigned char slot, const Bytes& apdu) {
    // The header is one byte shorter than in pro_apdu, and the answer comes back without any
    // header. Its length is therefore taken from rf_get_datalen, which must be read before another
    // call to the library replaces it.
    Bytes block = {0, 0, static_cast<unsigned char>(apdu.size())};
    block.insert(block.end(), apdu.begin(), apdu.end());
    unsigned char reply[255] = {};
    EXPECT_EQ(rf_sam_sel_trn(h, slot, block.data(), reply), 0);
    return bytes(reply, rf_get_datalen());
}

// The ARM call takes the length as an argument of its own, so the APDU goes in without a block
// around it.
Bytes arm_apdu(ReaderHandle h, unsigned char slot, const Bytes& apdu) {
    unsigned char reply[255] = {};
    EXPECT_EQ(ARM_sam_sel_trn(h, slot, static_cast<unsigned char>(apdu.size()), apdu.data(), reply),
              0);
    return bytes(reply, rf_get_datalen());
}

}  // namespace

// The steps build on each other: the reset brings up the card, the application is selected before
// the file, and the file before the read, which names no file itself.
TEST(CardsEndToEnd, CpuCardSelectsAFileAndReadsIt) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char ats[255] = {};
    ASSERT_EQ(rf_pro_rst(h, ats), 0);
    EXPECT_EQ(ats[0], rf_get_datalen());  // TL, the ATS length
    EXPECT_EQ(pro_apdu(h, kSelectApp), (Bytes{0x90, 0x00}));
    EXPECT_EQ(pro_apdu(h, kSelectEf0015), (Bytes{0x90, 0x00}));
    EXPECT_EQ(pro_apdu(h, kReadBinary18), hello_read());
    // There is no file 0099, and the card says so with the status word 6A 82. The exchange itself
    // still succeeds, so the error shows only in the answer.
    EXPECT_EQ(pro_apdu(h, {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x99}), (Bytes{0x6A, 0x82}));
    // The T=CL steps with a CID reach the same card.
    ASSERT_EQ(rf_desfile_ats(h, 1, ats), 0);
    ASSERT_EQ(rf_desfile_pps(h, 0x00), 0);
    unsigned char reply[255] = {}, n = 0;
    ASSERT_EQ(rf_desfile_trn(h, 1, kSelectApp.data(), static_cast<unsigned char>(kSelectApp.size()),
                             reply, &n),
              0);
    EXPECT_EQ(bytes(reply, n), (Bytes{0x90, 0x00}));
    EXPECT_EQ(rf_pro_halt(h), 0);
    // The MIFARE card beside it is still the one MIFARE selection finds.
    kq_ulong snr = 0;
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    // The serial is compared as the bytes lie in memory, not as a number, which keeps the expected
    // value in the order the card sends it.
    unsigned char serial[4];
    std::memcpy(serial, &snr, 4);
    EXPECT_EQ(bytes(serial, 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(rf_usbclose(h), 0);
}

// The slot is reset before the first APDU, and the same three commands as for the contactless card
// must give the same answers.
TEST(CardsEndToEnd, SamInSlotTwoUnderTheFirstMap) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char atr[255] = {};
    ASSERT_EQ(rf_sam_sel_rst(h, 2, 0x00, atr), 0);
    // In the answer to reset, 0x68 announces two interface bytes and eight historical bytes: 2 + 2
    // + 8 = 12 bytes.
    EXPECT_EQ(bytes(atr, rf_get_datalen()),
              (Bytes{0x3B, 0x68, 0x00, '2', 'K', 'Q', '-', 'S', 'A', 'M', 0x90, 0x00}));
    EXPECT_EQ(sam_apdu(h, 2, kSelectApp), (Bytes{0x90, 0x00}));
    EXPECT_EQ(sam_apdu(h, 2, kSelectEf0015), (Bytes{0x90, 0x00}));
    EXPECT_EQ(sam_apdu(h, 2, kReadBinary18), hello_read());
    // The challenge command asks for eight bytes, and two status bytes follow, so the caller
    // passes an expected length of 10. Only the status at offset 8 is compared.
    const unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char reply[10] = {};
    ASSERT_EQ(rf_sam_sel_trans(h, 2, sizeof challenge, challenge, 10, reply), 0);
    EXPECT_EQ(bytes(reply + 8, 2), (Bytes{0x90, 0x00}));
    // This reader has no ARM codes: ARM slot 2's reset code 0x18 is no command of it.
    EXPECT_EQ(ARM_sam_sel_rst(h, 2, 0x00, atr), 0x0F);
    EXPECT_EQ(rf_sam_sel_rst(h, 1, 0x00, atr), 0x02);  // slot 1 is empty
    EXPECT_EQ(rf_usbclose(h), 0);
}

// The same card and slot as in the test before, reached through the ARM calls. The option given to
// the simulator decides which set of codes it understands, so each test also sends one reset from
// the other set and expects it to fail.
TEST(CardsEndToEnd, SamInSlotTwoUnderTheArmMap) {
    SimProcess sim({"--sam-map", "arm"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char atr[255] = {};
    ASSERT_EQ(ARM_sam_sel_rst(h, 2, 0x00, atr), 0);
    EXPECT_EQ(bytes(atr, rf_get_datalen()),
              (Bytes{0x3B, 0x68, 0x00, '2', 'K', 'Q', '-', 'S', 'A', 'M', 0x90, 0x00}));
    const unsigned char pps[2] = {0x11, 0x13};
    // The parameter selection belongs between the reset and the first APDU.
    ASSERT_EQ(ARM_sam_sel_pps(h, 2, pps), 0);
    EXPECT_EQ(arm_apdu(h, 2, kSelectApp), (Bytes{0x90, 0x00}));
    EXPECT_EQ(arm_apdu(h, 2, kSelectEf0015), (Bytes{0x90, 0x00}));
    EXPECT_EQ(arm_apdu(h, 2, kReadBinary18), hello_read());
    // The first map's slot 2 reset code 0x0C is this reader's slot 1 transmit: slot 1 is empty.
    EXPECT_EQ(rf_sam_sel_rst(h, 2, 0x00, atr), 0x02);
    EXPECT_EQ(rf_usbclose(h), 0);
}

// The chip number is not fixed in advance by the tag's UID: the poll reports it, and the select
// needs it to address the tag.
TEST(CardsEndToEnd, SrixBlockWrittenReadsBack) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char chip = 0;
    ASSERT_EQ(srix4k_poll(h, &chip), 0);
    EXPECT_EQ(chip, 0x5A);
    ASSERT_EQ(srix4k_select(h, chip), 0);
    unsigned char uid[8] = {};
    ASSERT_EQ(srix4k_getuid(h, uid), 0);
    EXPECT_EQ(bytes(uid, 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x0C, 0x02, 0xD0}));
    const unsigned char data[4] = {0xC0, 0xFF, 0xEE, 0x42};
    ASSERT_EQ(srix4k_write(h, 9, data), 0);
    unsigned char back[4] = {};
    ASSERT_EQ(srix4k_read(h, 9, back), 0);
    EXPECT_EQ(bytes(back, 4), bytes(data, 4));
    ASSERT_EQ(srix4k_completion(h), 0);
    // After the completion the tag no longer answers, so a read that worked a moment ago now
    // returns 0x01.
    EXPECT_EQ(srix4k_read(h, 9, back), 0x01);
    EXPECT_EQ(rf_usbclose(h), 0);
}

TEST(CardsEndToEnd, TypeBAndAtTags) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char atqb[255] = {};
    ASSERT_EQ(rf_requestb(h, 0, 0, 0, atqb), 0);
    EXPECT_EQ(bytes(atqb, 5), (Bytes{0x50, 0x78, 0x56, 0x34, 0x12}));
    // The identifier follows the leading 0x50 of the answer. The variable starts at zero because
    // only four bytes are copied in, and kq_ulong may be wider than that. The same value then
    // addresses the card in rf_attrib and rf_haltb.
    kq_ulong pupi = 0;
    std::memcpy(&pupi, atqb + 1, 4);
    ASSERT_EQ(rf_attrib(h, pupi, 0x01, 0x00, 0x08, 0x01), 0);
    unsigned char reply[255] = {};
    ASSERT_EQ(rf_apdu_trn(h, 0, 0, 0, static_cast<unsigned char>(kSelectApp.size()),
                          kSelectApp.data(), reply),
              0);
    // Three header bytes, the length 2, then the status word: the same layout that pro_apdu takes
    // apart.
    EXPECT_EQ(bytes(reply, 6), (Bytes{0, 0, 0, 2, 0x90, 0x00}));
    ASSERT_EQ(rf_haltb(h, pupi), 0);

    const unsigned char code[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const unsigned char page[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(at88rf020_check(h, 1, code), 0);
    ASSERT_EQ(at88rf020_write(h, 1, 4, page), 0);
    unsigned char back[8] = {};
    ASSERT_EQ(at88rf020_read(h, 1, 4, back), 0);
    EXPECT_EQ(bytes(back, 8), bytes(page, 8));

    unsigned char uid[4] = {};
    ASSERT_EQ(at080_request(h, uid), 0);
    EXPECT_EQ(bytes(uid, 4), (Bytes{0xA0, 0x80, 0x12, 0x34}));
    const unsigned char key[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(at080_authen(h, 0, 0, key), 0);
    // Values are stored low byte first. 50 is written and 8 taken off, and at080_commit comes
    // before the read, which then gives 42.
    const unsigned char fifty[4] = {50, 0, 0, 0}, eight[4] = {8, 0, 0, 0};
    ASSERT_EQ(at080_write_val(h, 2, 2, fifty), 0);
    ASSERT_EQ(at080_decrement(h, 2, 2, eight), 0);
    ASSERT_EQ(at080_commit(h), 0);
    unsigned char value[4] = {};
    ASSERT_EQ(at080_read_val(h, 2, 0, value), 0);
    EXPECT_EQ(bytes(value, 4), (Bytes{42, 0, 0, 0}));
    EXPECT_EQ(rf_usbclose(h), 0);
}

// Each block has its own simulator, which ends with the block, so the next one starts with its own
// set of cards.
TEST(CardsEndToEnd, OptionsChooseTheCardsAndSlots) {
    {
        // The SRIX4K list names two tags separated by a comma: 3C with a UID of its own, and 5A
        // without one. The poll below finds 3C, and the second tag is reached by selecting its
        // number.
        SimProcess sim({"--cpu-card", "01020304", "--type-b", "none", "--srix4k",
                        "3C:0102030405060708,5A", "--at88rf020", "none", "--at080", "none",
                        "--sam-slots", "0,3", "--no-contact-card"});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        unsigned char out[255] = {};
        ASSERT_EQ(SeekCard(h, out), 0);
        EXPECT_EQ(bytes(out, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
        EXPECT_EQ(rf_requestb(h, 0, 0, 0, out), 0x01);
        unsigned char chip = 0;
        ASSERT_EQ(srix4k_poll(h, &chip), 0);
        EXPECT_EQ(chip, 0x3C);
        ASSERT_EQ(srix4k_select(h, 0x3C), 0);
        ASSERT_EQ(srix4k_getuid(h, out), 0);
        EXPECT_EQ(bytes(out, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        ASSERT_EQ(srix4k_select(h, 0x5A), 0);  // the second tag
        unsigned char page[8];
        EXPECT_EQ(at88rf020_read(h, 1, 0, page), 0x01);
        EXPECT_EQ(at080_request(h, out), 0x01);
        // Only slots 0 and 3 are filled, so slot 2 gives 0x02, the status of an empty slot. An
        // absent contactless card gives 0x01 instead.
        EXPECT_EQ(rf_sam_sel_rst(h, 2, 0, out), 0x02);
        EXPECT_EQ(rf_sam_sel_rst(h, 3, 0, out), 0);
        EXPECT_EQ(rf_sam_rst(h, 0, out), 0);  // the fixed SAM slot is slot 0
        EXPECT_EQ(rf_cpu_rst(h, 0, out), 0x02);
        rf_usbclose(h);
    }
    {
        // Options left out keep their defaults, so here only the CPU card and the SRIX4K tags are
        // gone.
        SimProcess sim({"--cpu-card", "none", "--srix4k", "none"});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        unsigned char out[255] = {};
        EXPECT_EQ(rf_pro_rst(h, out), 0x01);
        unsigned char chip = 0;
        EXPECT_EQ(srix4k_poll(h, &chip), 0x01);
        ASSERT_EQ(rf_cpu_rst(h, 0, out), 0);  // the contact card is there by default
        rf_usbclose(h);
    }
    // The first element spells out its type because the compiler cannot deduce one from nested
    // braces alone. Among the refused values are a two-byte card number where the first block gave
    // four bytes, a one-byte UID where it gave eight, and slot 4, one past the highest slot used
    // above.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--cpu-card", "0102"},
                                                {"--srix4k", "5A:01"},
                                                {"--at88rf020", "10"},
                                                {"--type-b", "xyz"},
                                                {"--sam-slots", "4"},
                                                {"--sam-map", "second"}}) {
        SimProcess sim(bad);  // kovax-sim refuses to start
        EXPECT_TRUE(sim.pty().empty()) << bad[0] << " " << bad[1];
        const int status = sim.stop();
        // WIFEXITED is tested first, since the exit code has a meaning only for a process that
        // ended by itself; one killed by a signal must not pass as a refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad[0] << " " << bad[1];
    }
}
