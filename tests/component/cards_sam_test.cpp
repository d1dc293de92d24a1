// SAM and contact-card slot exports: both slot code maps, refused slots, payload forms and
// length limits, and APDU exchanges with the simulated contact cards in either map.
#include <gtest/gtest.h>

#include <cstring>

#include "card_statuses.h"
#include "families.h"
#include "link/link.h"
#include "sam_slots.h"
#include "support/cards_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::bytes_of;

namespace {
// Calls the SAM and contact-card exports and checks both ends of each call: the code and payload
// that reach the reader, and the status and bytes that come back. Some tests script the reply, so
// an empty or unpowered slot does not matter and just the form of the command is judged. Others
// let the simulated slots answer, and there insertion, power and the slot map decide the status.
// Received commands pile up in the reader, so forget() comes before a call that only_command() is
// to read back. The last test builds a reader of its own and executes codes on it directly.
class Sam : public test::CardsTest {
  protected:
    // Returns the live part of the simulated reader by reference, so inserting a card or changing
    // the map takes effect on the next command.
    sim::SamSlots& slots() { return reader().part<sim::SamSlots>(); }
    // The command code the reader received for one call, whatever the reply.
    template <class Call>
    uint8_t code_of(Call call) {
        // Earlier commands have to go first, or only_command() would not find exactly one. The
        // scripted empty reply stands in for the slots' answer, so the code can be read even for a
        // slot with no card.
        forget();
        reply_with({});
        call();
        return only_command().code;
    }
};

// The fifth byte, 0x09, counts the nine bytes after it, so the two have to change together. The
// tests take the total of 14 from sizeof.
const unsigned char kSelectApp[] = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xA0, 0x00,
                                    0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
}  // namespace

// The two families share code values with different meanings: 0x0C is the reset of slot 2 for
// rf_sam_sel_rst but the transmit of slot 1 for ARM_sam_sel_trn. That is why each export has its
// own row of codes.
TEST_F(Sam, SlotNumbersMapToTheCodesOfEachFamily) {
    struct {
        const char* what;
        uint8_t codes[4];  // 0: refused
        int16_t (*call)(ReaderHandle, unsigned char slot);
    } cases[] = {
        {"rf_sam_sel_rst",
         {0x08, 0x0A, 0x0C, 0x0E},
         [](ReaderHandle d, unsigned char s) {
             unsigned char r[255];
             return rf_sam_sel_rst(d, s, 0, r);
         }},
        {"rf_sam_sel_trn",
         {0x09, 0x0B, 0x0D, 0x0F},
         [](ReaderHandle d, unsigned char s) {
             // The third byte of the block is its data length, so three zeros are a complete block
             // without data.
             unsigned char b[] = {0, 0, 0}, r[255];
             return rf_sam_sel_trn(d, s, b, r);
         }},
        {"rf_sam_sel_pps",
         {0x10, 0x11, 0, 0},
         [](ReaderHandle d, unsigned char s) {
             const unsigned char p[] = {0x10, 0x11};
             return rf_sam_sel_pps(d, s, p);
         }},
        {"rf_sam_sel_trans",
         {0x20, 0x22, 0x24, 0x26},
         [](ReaderHandle d, unsigned char s) {
             unsigned char r[255];
             // With zero bytes expected, the empty scripted reply counts as a success; asking for
             // more would give link::kForm and fail the inner check.
             return rf_sam_sel_trans(d, s, 0, nullptr, 0, r);
         }},
        {"ARM_sam_sel_rst",
         {0x08, 0x0B, 0x18, 0x1B},
         [](ReaderHandle d, unsigned char s) {
             unsigned char r[255];
             return ARM_sam_sel_rst(d, s, 0, r);
         }},
        {"ARM_sam_sel_trn",
         {0x09, 0x0C, 0x19, 0x1C},
         [](ReaderHandle d, unsigned char s) {
             unsigned char r[255];
             return ARM_sam_sel_trn(d, s, 0, nullptr, r);
         }},
        {"ARM_sam_sel_pps",
         {0x0A, 0x0D, 0x1A, 0x1D},
         [](ReaderHandle d, unsigned char s) {
             const unsigned char p[] = {0x10, 0x11};
             return ARM_sam_sel_pps(d, s, p);
         }},
    };
    for (const auto& c : cases) {
        for (unsigned char slot = 0; slot < 4; ++slot) {
            // A refused slot sends nothing, so only_command() would have no command to return.
            // Those slots are tried further down.
            if (c.codes[slot] == 0) continue;
            // The inner check wants status 0 from the export, the outer one compares the code that
            // was sent.
            EXPECT_EQ(code_of([&] { EXPECT_EQ(c.call(h, slot), 0) << c.what; }), c.codes[slot])
                << c.what << " slot " << int(slot);
        }
        // 4 is the first number past the range. 0x80 and 0xFF would slip through if the slot were
        // masked or compared as signed: 0x80 & 3 is 0.
        for (unsigned char slot : {4, 0x80, 0xFF}) {
            forget();
            EXPECT_EQ(c.call(h, slot), link::kRange) << c.what << " slot " << int(slot);
        }
        forget();
        // In this table just rf_sam_sel_pps gets here, since its codes stop at slot 1.
        if (c.codes[2] == 0) {
            EXPECT_EQ(c.call(h, 2), link::kRange) << c.what;
        }
        EXPECT_TRUE(reader().received.empty()) << c.what;
    }
}

TEST_F(Sam, PayloadsAreSentInTheirForms) {
    unsigned char reply[255];
    // The length is the third byte, so 3 + 2 = 5 bytes belong to the block. The 0xEE behind them
    // would show up in the payload if one byte too many were sent.
    unsigned char block[] = {0x00, 0xA4, 0x02, 0x3F, 0x00, 0xEE};  // n = 2: five bytes go
    reply_with({});
    ASSERT_EQ(rf_sam_trn(h, block, reply), 0);
    auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x3D);
    EXPECT_EQ(cmd.payload, (Bytes{0x00, 0xA4, 0x02, 0x3F, 0x00}));

    const unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    forget();
    reply_with({});
    // The ARM form puts one length byte before the data. Of the five bytes in challenge just the
    // first two go out, as the length argument says.
    ASSERT_EQ(ARM_sam_sel_trn(h, 3, 2, challenge + 0, reply), 0);
    cmd = only_command();
    EXPECT_EQ(cmd.code, 0x1C);
    EXPECT_EQ(cmd.payload, (Bytes{0x02, 0x00, 0x84}));

    const unsigned char pps[] = {0x11, 0x96};
    forget();
    reply_with({});
    ASSERT_EQ(ARM_sam_sel_pps(h, 2, pps), 0);
    cmd = only_command();
    EXPECT_EQ(cmd.code, 0x1A);
    EXPECT_EQ(cmd.payload, (Bytes{0x11, 0x96}));

    // These exports take no slot number, so each has one fixed code. The block for rf_cpu_trn has
    // length 1 in its third byte and so goes out whole, 3 + 1 = 4 bytes.
    struct {
        const char* what;
        int16_t (*call)(ReaderHandle);
        uint8_t code;
        Bytes payload;
    } fixed[] = {
        {"rf_sam_rst",
         [](ReaderHandle d) {
             unsigned char r[255];
             return rf_sam_rst(d, 0x41, r);
         },
         0x3C,
         {0x41}},
        {"rf_sam_off", [](ReaderHandle d) { return rf_sam_off(d); }, 0x3E, {}},
        {"rf_cpu_rst",
         [](ReaderHandle d) {
             unsigned char r[255];
             return rf_cpu_rst(d, 0x42, r);
         },
         0x5D,
         {0x42}},
        {"rf_cpu_trn",
         [](ReaderHandle d) {
             unsigned char b[] = {0x01, 0x02, 0x01, 0x7F}, r[255];
             return rf_cpu_trn(d, b, r);
         },
         0x5E,
         {0x01, 0x02, 0x01, 0x7F}},
    };
    for (const auto& c : fixed) {
        forget();
        reply_with({});
        EXPECT_EQ(c.call(h), 0) << c.what;
        cmd = only_command();
        EXPECT_EQ(cmd.code, c.code) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
    }
}

TEST_F(Sam, TransCopiesExactlyTheExpectedBytes) {
    const unsigned char data[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    reply_with({0x11, 0x22, 0x33, 0x44});
    unsigned char first[4] = {};
    // The payload starts with the data length, 5, and the expected reply length, 2, followed by
    // the data.
    ASSERT_EQ(rf_sam_sel_trans(h, 1, 5, data, 2, first), 0);
    const auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x22);
    EXPECT_EQ(cmd.payload, (Bytes{0x05, 0x02, 0x00, 0x84, 0x00, 0x00, 0x08}));

    struct {
        const char* what;
        sim::Reply reply;
        unsigned char expected;
        int16_t result;
        Bytes out;  // the caller's first 5 bytes afterwards (0xEE: not written)
    } cases[] = {
        {"longer than expected", sim::ok({0x11, 0x22, 0x33, 0x44}), 2, 0,
         {0x11, 0x22, 0xEE, 0xEE, 0xEE}},
        {"shorter than expected: zeros for the rest", sim::ok({0x11}), 4, 0,
         {0x11, 0x00, 0x00, 0x00, 0xEE}},
        {"no data although some are expected", sim::ok(), 4, link::kForm, Bytes(5, 0xEE)},
        {"no data and none expected", sim::ok(), 0, 0, Bytes(5, 0xEE)},
        {"reader status", sim::Reply{0x03, {}}, 4, 3, Bytes(5, 0xEE)},
    };
    for (const auto& c : cases) {
        unsigned char reply[8];
        // The 0xEE fill tells untouched bytes from zeros the export wrote. At most 4 bytes are
        // expected, so the fifth one compared is a guard in each case.
        std::memset(reply, 0xEE, sizeof reply);
        reader().script(c.reply);
        EXPECT_EQ(rf_sam_sel_trans(h, 1, 5, data, c.expected, reply), c.result) << c.what;
        EXPECT_EQ(bytes_of(reply, 5), c.out) << c.what;
    }
}

TEST_F(Sam, DataBeyondOnePayloadIsRefusedBeforeSending) {
    unsigned char big[300] = {};
    unsigned char reply[255];
    big[2] = 253;  // a 256-byte block
    EXPECT_EQ(rf_sam_trn(h, big, reply), link::kRange);
    EXPECT_EQ(rf_cpu_trn(h, big, reply), link::kRange);
    EXPECT_EQ(rf_sam_sel_trn(h, 0, big, reply), link::kRange);
    // Two length bytes go before the data, so 2 + 254 = 256 is one more than a payload holds. The
    // ARM form has one length byte and first overflows at 255.
    EXPECT_EQ(rf_sam_sel_trans(h, 0, 254, big, 0, reply), link::kRange);
    EXPECT_EQ(ARM_sam_sel_trn(h, 0, 255, big, reply), link::kRange);
    EXPECT_TRUE(reader().received.empty());
    reply_with({});
    // The largest ARM transmit: 1 + 254 = 255 bytes fill the payload exactly.
    EXPECT_EQ(ARM_sam_sel_trn(h, 0, 254, big, reply), 0);
    EXPECT_EQ(only_command().payload.size(), 255u);
}

TEST_F(Sam, ApduWithTheSamInSlotTwoUnderTheFirstMap) {
    unsigned char atr[255] = {};
    // Slot 2 has a card without an insert() here. The reset has to come first, because a slot
    // without power answers kSlotOff to a transmit.
    ASSERT_EQ(rf_sam_sel_rst(h, 2, 0x00, atr), 0);
    EXPECT_EQ(bytes_of(atr, link::reply_length), slots().slots[2]->atr);
    unsigned char reply[255] = {};
    unsigned char block[3 + sizeof kSelectApp] = {0x00, 0x00, sizeof kSelectApp};
    std::memcpy(block + 3, kSelectApp, sizeof kSelectApp);
    ASSERT_EQ(rf_sam_sel_trn(h, 2, block, reply), 0);
    EXPECT_EQ(bytes_of(reply, link::reply_length), (Bytes{0x90, 0x00}));
    const unsigned char read[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x15};
    ASSERT_EQ(rf_sam_sel_trans(h, 2, sizeof read, read, 2, reply), 0);
    EXPECT_EQ(bytes_of(reply, 2), (Bytes{0x90, 0x00}));
    const unsigned char read_binary[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    // This reads from the file that the command before it selected. Four bytes are expected: the
    // two asked for by the last command byte, then the two status bytes.
    ASSERT_EQ(rf_sam_sel_trans(h, 2, sizeof read_binary, read_binary, 4, reply), 0);
    EXPECT_EQ(bytes_of(reply, 4), (Bytes{'H', 'E', 0x90, 0x00}));

    // Empty and unpowered slots are the reader's statuses.
    EXPECT_EQ(rf_sam_sel_trn(h, 1, block, reply), sim::card_status::kSlotEmpty);
    // A newly inserted card has no power yet, so the status changes from kSlotEmpty to kSlotOff.
    slots().insert(3);
    EXPECT_EQ(rf_sam_sel_trn(h, 3, block, reply), sim::card_status::kSlotOff);
    // Under the first map the ARM reset code of slot 2 is nobody's.
    EXPECT_EQ(ARM_sam_sel_rst(h, 2, 0, atr), sim::status::kUnknownCommand);
}

TEST_F(Sam, ApduWithTheSamInSlotTwoUnderTheArmMap) {
    // The map belongs to the reader alone. The exports send the codes of their own family
    // whichever map is set, so it has to be switched before the first ARM call.
    slots().map = sim::SlotMap::kArm;
    unsigned char atr[255] = {};
    ASSERT_EQ(ARM_sam_sel_rst(h, 2, 0x00, atr), 0);
    EXPECT_EQ(bytes_of(atr, link::reply_length), slots().slots[2]->atr);
    const unsigned char pps[] = {0x11, 0x96};
    ASSERT_EQ(ARM_sam_sel_pps(h, 2, pps), 0);
    EXPECT_EQ(slots().slots[2]->pps, (std::array<uint8_t, 2>{0x11, 0x96}));
    unsigned char reply[255] = {};
    ASSERT_EQ(ARM_sam_sel_trn(h, 2, sizeof kSelectApp, kSelectApp, reply), 0);
    EXPECT_EQ(bytes_of(reply, link::reply_length), (Bytes{0x90, 0x00}));
    const unsigned char missing[] = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x77, 0x77};
    // No file has the identifier 77 77. The card's refusal, 6A 82, arrives as reply data and the
    // export still returns 0, so callers have to look at the status bytes themselves.
    ASSERT_EQ(ARM_sam_sel_trn(h, 2, sizeof missing, missing, reply), 0);
    EXPECT_EQ(bytes_of(reply, link::reply_length), (Bytes{0x6A, 0x82}));
    // 0x0C is the ARM slot 1 transmit: the first map's slot 2 reset goes to empty slot 1.
    EXPECT_EQ(rf_sam_sel_rst(h, 2, 0, atr), sim::card_status::kSlotEmpty);
}

TEST_F(Sam, FixedSamSlotAndCpuCardSlot) {
    unsigned char atr[255] = {}, reply[255] = {};
    unsigned char block[] = {0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x04};
    EXPECT_EQ(rf_sam_rst(h, 0, atr), sim::card_status::kSlotEmpty);  // the SAM slot is slot 0
    slots().insert(0);
    ASSERT_EQ(rf_sam_rst(h, 0, atr), 0);
    EXPECT_EQ(bytes_of(atr, link::reply_length), slots().slots[0]->atr);
    ASSERT_EQ(rf_sam_trn(h, block, reply), 0);
    // The command asks for a challenge of 4 bytes, and 2 status bytes follow it. The length has to
    // be certain before the next check reads two bytes at offset 4.
    ASSERT_EQ(link::reply_length, 6);
    EXPECT_EQ(bytes_of(reply, 2, 4), (Bytes{0x90, 0x00}));
    ASSERT_EQ(rf_sam_off(h), 0);
    // Switching off leaves the card in its slot, hence kSlotOff and not kSlotEmpty.
    EXPECT_EQ(rf_sam_trn(h, block, reply), sim::card_status::kSlotOff);

    // The CPU card slot is separate from the numbered slots and has its card already, but it too
    // is reset before the exchange.
    ASSERT_EQ(rf_cpu_rst(h, 0, atr), 0);
    EXPECT_EQ(bytes_of(atr, link::reply_length), slots().cpu_slot->atr);
    unsigned char select_mf[] = {0x00, 0x00, 0x07, 0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    ASSERT_EQ(rf_cpu_trn(h, select_mf, reply), 0);
    EXPECT_EQ(bytes_of(reply, link::reply_length), (Bytes{0x90, 0x00}));
}

// Codes the slots share with the tag families reach a slot only in the slot command's form
// and when the slot's card can take it; everything else goes to the family installed before.
TEST(SamSharedCodes, OtherFamiliesKeepTheirCommands) {
    sim::Reader rd;
    // This handler has to be registered before install_sam_slots(), which passes on to it what the
    // slots do not take. Status 0x55 shows that it was the one to answer.
    rd.on(0x20, [](sim::Reader&, std::span<const uint8_t>) { return sim::fail(0x55); });
    sim::install_sam_slots(rd);
    const Bytes tag_command = {0x00, 0x06, 0x00, 0x00};
    // The first byte, 5, agrees with the five bytes after the two length bytes. In tag_command the
    // first byte is 0 although two bytes follow, so it does not have the slot form.
    const Bytes sam_form = {0x05, 0x02, 0x00, 0x84, 0x00, 0x00, 0x04};
    EXPECT_EQ(rd.execute(0x20, tag_command).status, 0x55);
    EXPECT_EQ(rd.execute(0x20, sam_form).status, 0x55);  // slot 0 empty
    rd.part<sim::SamSlots>().insert(0);
    EXPECT_EQ(rd.execute(0x20, sam_form).status, 0x55);  // not powered
    // 0x08 resets slot 0 under the first map and so gives it power, the last condition for 0x20 to
    // reach the card.
    ASSERT_EQ(rd.execute(0x08, Bytes{0x00}).status, 0);
    const sim::Reply answer = rd.execute(0x20, sam_form);
    EXPECT_EQ(answer.status, 0);
    ASSERT_EQ(answer.data.size(), 6u);
    EXPECT_EQ(rd.execute(0x20, tag_command).status, 0x55);

    // The same order holds for this family: the earlier handlers go in first, and their different
    // statuses tell which of them answered.
    rd.on(0x58, [](sim::Reader&, std::span<const uint8_t>) { return sim::fail(0x56); });
    rd.on(0x59, [](sim::Reader&, std::span<const uint8_t>) { return sim::fail(0x57); });
    sim::install_iso14443_4(rd);
    EXPECT_EQ(rd.execute(0x58, Bytes{0x93}).status, 0x56);  // cascade level
    EXPECT_EQ(rd.execute(0x58, Bytes{}).status, 0);         // SeekCard
    EXPECT_EQ(rd.execute(0x59, Bytes{1, 2, 3, 4}).status, 0x57);
}
