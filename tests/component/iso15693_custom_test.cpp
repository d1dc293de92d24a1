// ISO 15693 custom commands through the virtual platform: inventory reads with block data,
// EAS and the two-block commands, against scripted replies and simulated tags.
#include <gtest/gtest.h>

#include <cstring>

#include "link/link.h"
#include "support/vicinity_field.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::bytes;
using kq::test::cat;
using kq::test::kUid;
using kq::test::kUidBytes;
using kq::test::kZeros;

namespace {

using Iso15693Custom = test::VicinityFieldTest;

// An inventory-read entry: two status bytes, response flags, the record.
Bytes entry(const Bytes& record) {
    return cat({{0x00, 0x00, 0x00}, record});
}

}  // namespace

TEST_F(Iso15693Custom, EachExportSendsItsSubFunctionFlagsAndData) {
    const unsigned char data8[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3};
    unsigned char out[256];
    struct Case {
        const char* what;
        std::function<int16_t()> call;
        Bytes payload;
    } cases[] = {
        {"inventory read 5",
         [&] { return rf_inventory_read(h, 0x05, 0x02, 4, 2, out); },
         {0x0C, 0x56, 0x04, 0x02, 0x00, 0x04, 0x02}},
        {"inventory read 0",
         [&] { return rf_inventory_read(h, 0x00, 0x02, 4, 2, out); },
         {0x0C, 0x06, 0x04, 0x00, 0x00, 0x04, 0x02}},
        {"fast inventory read 2",
         [&] { return rf_fast_inventory_read(h, 0x02, 0x09, 0, 1, out); },
         {0x0D, 0x26, 0x04, 0x00, 0x00, 0x00, 0x01}},
        {"set EAS 1", [&] { return rf_set_EAS(h, 1); }, {0x10, 0x12, 0x04}},
        {"set EAS 6", [&] { return rf_set_EAS(h, 6); }, {0x10, 0x02, 0x04}},
        {"clear EAS 3", [&] { return rf_clear_EAS(h, 3); }, {0x11, 0x12, 0x04}},
        {"alarm EAS 0", [&] { return rf_alarm_EAS(h, 0, out); }, {0x12, 0x02, 0x04}},
        {"lock EAS 1", [&] { return rf_lock_EAS(h, 1); }, {0x13, 0x12, 0x04}},
        {"write 2 blocks 0", [&] { return rf_write_2_blocks(h, 0x00, 2, nullptr, data8); },
         cat({{0x14, 0x42, 0x02}, kZeros, bytes(data8, 8)})},
        {"write 2 blocks 2", [&] { return rf_write_2_blocks(h, 0x02, 4, kUid, data8); },
         cat({{0x14, 0x62, 0x04}, kUidBytes, bytes(data8, 8)})},
        {"lock 2 blocks odd", [&] { return rf_lock_2_blocks(h, 0x00, 3, nullptr); },
         cat({{0x15, 0x42, 0x03}, kZeros})},
        {"lock 2 blocks 7", [&] { return rf_lock_2_blocks(h, 0x07, 6, kUid); },
         cat({{0x15, 0x72, 0x06}, kUidBytes})},
    };
    for (auto& c : cases) {
        forget();
        reader().script(sim::ok({0x00, 0x00, 0x00, 0x00}));
        c.call();
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, 0x20) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
    }
}

TEST_F(Iso15693Custom, TwoBlockWriteFromAnOddBlockIsRefusedUnsent) {
    const unsigned char data8[8] = {};
    EXPECT_EQ(rf_write_2_blocks(h, 0x02, 3, kUid, data8), link::kForm);
    EXPECT_EQ(rf_write_2_blocks(h, 0x00, 0xFF, nullptr, data8), link::kForm);
    EXPECT_TRUE(reader().received.empty());
}

TEST_F(Iso15693Custom, OneSlotInventoryReadIsCheckedWithRuleC) {
    unsigned char out[64];
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::ok({0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44}));
    ASSERT_EQ(rf_fast_inventory_read(h, 0x02, 0, 0, 1, out), 0);
    EXPECT_EQ(bytes(out, 6), (Bytes{4, 0x11, 0x22, 0x33, 0x44, 0xEE}));
    struct Case {
        Bytes reply;
        int16_t result;
    } failures[] = {
        {{0x00, 0x00, 0x01, 0x0F}, 15},
        {{0x00, 0x00, 0x02, 0x10}, 0x10},  // any response flag bit
        {{0x03, 0x00}, 3},
        {{0x00, 0x04}, 4},
        {{0x00, 0x00, 0x80}, link::kForm},  // flagged, but no error code
    };
    for (const auto& c : failures) {
        std::memset(out, 0xEE, sizeof out);
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_inventory_read(h, 0x02, 0, 0, 1, out), c.result);
        EXPECT_EQ(out[0], 0xEE);
    }
}

TEST_F(Iso15693Custom, SixteenSlotInventoryReadTakesRecordsUntilTheReplyEnds) {
    unsigned char out[64];
    std::memset(out, 0xEE, sizeof out);
    // Two entries with S = 4, 14 bytes in all: the scan stops at position 14.
    reader().script(sim::ok(cat({entry({1, 2, 3, 4}), entry({5, 6, 7, 8})})));
    ASSERT_EQ(rf_inventory_read(h, 0x00, 0, 0, 1, out), 0);
    EXPECT_EQ(bytes(out, 10), (Bytes{8, 1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));

    // One-byte slot statuses in between are stepped over; S = 8 + 4 with the option flag.
    std::memset(out, 0xEE, sizeof out);
    const Bytes rec = cat({kUidBytes, {9, 9, 9, 9}});
    reader().script(sim::ok(cat({{0x01, 0x02}, entry(rec), {0x01}})));
    ASSERT_EQ(rf_inventory_read(h, 0x04, 0, 0, 1, out), 0);
    EXPECT_EQ(out[0], 12);
    EXPECT_EQ(bytes(out + 1, 12), rec);
    EXPECT_EQ(out[13], 0xEE);

    // No tag is still a success, with no record.
    for (const Bytes& reply : {Bytes(16, 0x01), Bytes{}}) {
        out[0] = 0xEE;
        reader().script(sim::ok(reply));
        ASSERT_EQ(rf_inventory_read(h, 0x00, 0, 0, 1, out), 0);
        EXPECT_EQ(out[0], 0);
    }
}

TEST_F(Iso15693Custom, RecordsNoReplyCanHoldAreRefusedUnsent) {
    unsigned char out[256];
    EXPECT_EQ(rf_inventory_read(h, 0x00, 0, 0, 64, out), link::kRange);       // 256 bytes
    EXPECT_EQ(rf_fast_inventory_read(h, 0x06, 0, 0, 62, out), link::kRange);  // 8 + 248
    EXPECT_TRUE(reader().received.empty());
    // A 248-byte record arrives whole (over HID, whose reports carry up to 251 data bytes).
    vp().reset();
    port_ = nullptr;
    link::reset_link_state_for_tests();
    h = open_hid();
    reader().script(sim::ok(cat({{0x00, 0x00, 0x00}, Bytes(248, 0x3C)})));
    EXPECT_EQ(rf_inventory_read(h, 0x02, 0, 0, 62, out), 0);
    EXPECT_EQ(out[0], 248);
    EXPECT_EQ(out[248], 0x3C);
    // The record cut short: nothing to hand back.
    reader().script(sim::ok({0x00, 0x00, 0x00}));
    EXPECT_EQ(rf_inventory_read(h, 0x02, 0, 0, 62, out), link::kForm);
}

TEST_F(Iso15693Custom, ACutShortRecordNeverOverflowsTheByteCount) {
    // Over HID a reply can be long enough for a third 100-byte record to start in it.
    vp().reset();
    port_ = nullptr;
    link::reset_link_state_for_tests();
    h = open_hid();
    const Bytes rec(100, 0x3C);
    reader().script(sim::ok(cat({entry(rec), entry(rec), entry(Bytes(20, 0x3C))})));
    std::vector<unsigned char> out(1 + 16 * 100, 0xEE);
    ASSERT_EQ(rf_inventory_read(h, 0x00, 0, 0, 25, out.data()), 0);
    EXPECT_EQ(rf_get_datalen(), 229);
    EXPECT_EQ(out[0], 200);  // the third record would need a count of 300
    EXPECT_EQ(out[201], 0xEE);
}

TEST_F(Iso15693Custom, AlarmCopiesThirtyTwoBytesOnlyOnSuccess) {
    unsigned char out[40];
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::ok({0x00, 0x00, 0x01, 0x0F}));
    EXPECT_EQ(rf_alarm_EAS(h, 0, out), 15);
    for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
    Bytes answer(32);
    for (int i = 0; i < 32; ++i) answer[i] = static_cast<uint8_t>(i + 1);
    reader().script(sim::ok(cat({{0x00, 0x00, 0x00}, answer})));
    ASSERT_EQ(rf_alarm_EAS(h, 0, out), 0);
    EXPECT_EQ(bytes(out, 32), answer);
    EXPECT_EQ(out[32], 0xEE);
    // Success flags without the 32 answer bytes: nothing to hand back.
    std::memset(out, 0xEE, sizeof out);
    for (const Bytes& reply : {Bytes{}, Bytes{0x00, 0x00, 0x00}, cat({{0, 0, 0}, Bytes(31, 1)})}) {
        reader().script(sim::ok(reply));
        EXPECT_EQ(rf_alarm_EAS(h, 0, out), link::kForm);
        EXPECT_EQ(out[0], 0xEE);
    }
}

// ---- transactions with simulated tags ----

TEST_F(Iso15693Custom, InventoryReadGivesEachTagsBlocks) {
    auto tags = add_three_tags();
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 2; ++b)
            tags[i]->blocks[b] = {static_cast<uint8_t>(i), static_cast<uint8_t>(b), 0xB0, 0x0C};
    unsigned char out[512];
    ASSERT_EQ(rf_inventory_read(h, 0x00, 0, 0, 2, out), 0);
    ASSERT_EQ(out[0], 24);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bytes(out + 1 + 8 * i, 8),
                  (Bytes{uint8_t(i), 0, 0xB0, 0x0C, uint8_t(i), 1, 0xB0, 0x0C}));

    // With the option flag each record starts with the tag's UID.
    ASSERT_EQ(rf_fast_inventory_read(h, 0x04, 0, 1, 1, out), 0);
    ASSERT_EQ(out[0], 36);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bytes(out + 1 + 12 * i, 12), cat({Bytes(tags[i]->uid.begin(), tags[i]->uid.end()),
                                                    {uint8_t(i), 1, 0xB0, 0x0C}}));

    // One slot and an AFI that only the last tag carries.
    tags[2]->afi = 0x21;
    ASSERT_EQ(rf_inventory_read(h, 0x03, 0x21, 0, 1, out), 0);
    EXPECT_EQ(bytes(out, 5), (Bytes{4, 2, 0, 0xB0, 0x0C}));
    EXPECT_EQ(rf_inventory_read(h, 0x02, 0, 0, 1, out), 2);   // three tags: collision
    ASSERT_EQ(rf_inventory_read(h, 0x00, 0, 27, 2, out), 0);  // past the last block: silent
    EXPECT_EQ(out[0], 0);
}

TEST_F(Iso15693Custom, EasFlowOnTheSelectedTag) {
    auto tags = add_three_tags();
    unsigned char out[32];
    ASSERT_EQ(rf_select_uid(h, tags[1]->uid.data()), 0);
    EXPECT_EQ(rf_alarm_EAS(h, 0, out), 1);  // no tag has EAS set: nothing answers

    ASSERT_EQ(rf_set_EAS(h, 1), 0);
    EXPECT_TRUE(tags[1]->eas);
    EXPECT_FALSE(tags[0]->eas);
    ASSERT_EQ(rf_alarm_EAS(h, 0, out), 0);  // every tag asked, only one answers
    EXPECT_EQ(bytes(out, 32), Bytes(tags[1]->eas_answer.begin(), tags[1]->eas_answer.end()));

    ASSERT_EQ(rf_clear_EAS(h, 1), 0);
    EXPECT_EQ(rf_alarm_EAS(h, 1, out), 1);
    ASSERT_EQ(rf_set_EAS(h, 1), 0);
    ASSERT_EQ(rf_lock_EAS(h, 1), 0);
    EXPECT_EQ(rf_clear_EAS(h, 1), 0x12);
    EXPECT_EQ(rf_lock_EAS(h, 1), 0x11);
    EXPECT_TRUE(tags[1]->eas);
    EXPECT_EQ(rf_set_EAS(h, 0), 2);  // three tags answer at once
}

TEST_F(Iso15693Custom, TwoBlockWriteAndLock) {
    auto tags = add_three_tags();
    const uint8_t* uid = tags[0]->uid.data();
    const unsigned char data8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[16];
    ASSERT_EQ(rf_write_2_blocks(h, 0x02, 10, uid, data8), 0);
    ASSERT_EQ(rf_read_mulblock(h, 0x02, 10, 2, uid, out), 0);
    EXPECT_EQ(bytes(out, 9), cat({{8}, bytes(data8, 8)}));

    EXPECT_EQ(rf_lock_2_blocks(h, 0x02, 11, uid), 0x10);  // the tag refuses an odd pair
    ASSERT_EQ(rf_lock_2_blocks(h, 0x02, 10, uid), 0);
    EXPECT_EQ(rf_lock_2_blocks(h, 0x02, 10, uid), 0x11);
    const unsigned char other[8] = {};
    EXPECT_EQ(rf_write_2_blocks(h, 0x02, 10, uid, other), 0x12);
    ASSERT_EQ(rf_get_mulblock_security(h, 0x02, 9, 3, uid, out), 0);
    EXPECT_EQ(bytes(out, 4), (Bytes{3, 0, 1, 1}));
}
