// The shared library against kovax-sim's vicinity tags on a pseudo-terminal: inventory,
// verified writes, reads, block locks and an I-CODE anticollision.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kovax_qj.h"
#include "support/sim_process.h"
#include "support/slot_tags.h"

using kq::test::SimProcess;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(const unsigned char* p, std::size_t n) {
    return Bytes(p, p + n);
}

// The tags kovax-sim places by default, in inventory slot order.
const unsigned char kDefaultUids[3][8] = {
    {0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 0x04, 0xE0},
    {0x52, 0x62, 0x72, 0x82, 0x02, 0x01, 0x04, 0xE0},
    {0xA7, 0xB7, 0xC7, 0xD7, 0x03, 0x01, 0x04, 0xE0},
};

}  // namespace

TEST(Iso15693EndToEnd, ThreeTagsInventoryWriteReadAndLock) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);

    unsigned char out[256] = {};
    ASSERT_EQ(rf_inventory(h, 0x00, 0x00, out), 0);
    ASSERT_EQ(out[0], 27);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes(out + 2 + 9 * i, 8), bytes(kDefaultUids[i], 8));

    const unsigned char* uid = out + 11;  // the second tag, as the inventory reported it
    unsigned char target[8];
    std::memcpy(target, uid, 8);
    const unsigned char data[4] = {0xC0, 0xFF, 0xEE, 0x15};
    ASSERT_EQ(rf_write_single_block(h, 0x02, 7, target, data), 0);
    ASSERT_EQ(rf_read_mulblock(h, 0x02, 7, 1, target, out), 0);
    EXPECT_EQ(bytes(out, 5), (Bytes{4, 0xC0, 0xFF, 0xEE, 0x15}));
    EXPECT_EQ(rf_get_datalen(), 6);

    ASSERT_EQ(rf_lock_block(h, 0x02, 7, target), 0);
    const unsigned char other[4] = {1, 2, 3, 4};
    EXPECT_EQ(rf_write_mulblock(h, 0x02, 7, 1, target, other), 0x12);  // locked
    EXPECT_EQ(rf_write_single_block(h, 0x02, 7, target, other), KQ_E_ACK);
    ASSERT_EQ(rf_read_mulblock(h, 0x06, 7, 1, target, out), 0);
    EXPECT_EQ(bytes(out, 6), (Bytes{5, 0x01, 0xC0, 0xFF, 0xEE, 0x15}));

    // The custom commands and the I-CODE label travel the same way.
    ASSERT_EQ(rf_select_uid(h, target), 0);
    ASSERT_EQ(rf_set_EAS(h, 1), 0);
    unsigned char alarm[32];
    EXPECT_EQ(rf_alarm_EAS(h, 0, alarm), 0);
    ASSERT_EQ(rf_icode_anticoll(h, 0, 3, out), 0);
    EXPECT_EQ(rf_get_timeslots(), 16);
    EXPECT_EQ(rf_get_datalen(), 128);
    const unsigned char label[8] = {0x3C, 0x15, 0x8A, 0x20, 0x61, 0x00, 0x01, 0x00};
    EXPECT_EQ(bytes(out + 8 * 12, 8), bytes(label, 8));  // 0x3C = 60: slot 12 of 16
    ASSERT_EQ(rf_icode_read(h, 0, 2, out), 0);
    EXPECT_EQ(bytes(out + 9 * 12, 9),
              (Bytes{0x00, 0x3C, 0x15, 0x8A, 0x20, 0x61, 0x00, 0x01, 0x00}));
    EXPECT_EQ(rf_usbclose(h), 0);
}

TEST(Iso15693EndToEnd, EmptyFieldAndRefusedUids) {
    {
        SimProcess sim({"--iso15693", "none", "--icode", "none"});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        unsigned char out[256] = {};
        EXPECT_EQ(rf_inventory(h, 0x00, 0x00, out), 1);  // no tag in any slot
        EXPECT_EQ(rf_inventory(h, 0x02, 0x00, out), 1);
        rf_usbclose(h);
    }
    // A UID that does not end in E0 is no ISO 15693 UID: kovax-sim does not start.
    SimProcess bad({"--iso15693", "0102030405060708"});
    EXPECT_TRUE(bad.pty().empty());
}

TEST(Iso15693EndToEnd, OneTagAndNoLabel) {
    SimProcess sim({"--iso15693", "09080706050403e0", "--icode", "none"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char out[256] = {};
    ASSERT_EQ(rf_inventory(h, 0x02, 0x00, out), 0);  // one slot: the only tag answers
    EXPECT_EQ(bytes(out, 10), (Bytes{9, 0x00, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0xE0}));
    ASSERT_EQ(rf_icode_anticoll(h, 0, 0, out), 0);
    EXPECT_EQ(bytes(out, 8), Bytes(8, 0x00));
    rf_usbclose(h);
}

// Fourteen tags in the sixteen slots: a 170-byte reply, through the real terminal.
TEST(Iso15693EndToEnd, FourteenTagsInOneSixteenSlotInventory) {
    SimProcess sim({"--iso15693", kq::test::slot_tag_list(14), "--icode", "none"});
    kq::test::expect_inventory_of_slot_tags(14);
}
