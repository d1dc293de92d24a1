// A field that holds every simulated family at once (MIFARE Classic, ISO 15693 and I-CODE,
// CPU and type B cards, SRIX4K, AT88RF020 and AT080 tags, SAMs): each family answers its own
// commands, including those whose command codes another family shares.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "at_tags.h"
#include "card_statuses.h"
#include "cpu_card.h"
#include "icode_label.h"
#include "iso15693_tag.h"
#include "link/link.h"
#include "mifare_card.h"
#include "sam_slots.h"
#include "srix4k_tag.h"
#include "support/cards_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::bytes_of;

namespace {
class FullField : public test::CardsTest {
  protected:
    void SetUp() override {
        CardsTest::SetUp();
        reader().field.add<sim::MifareClassic>(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44});
        for (const auto& uid : sim::default_iso15693_uids())
            reader().field.add<sim::Iso15693Tag>(uid);
        for (const auto& snr : sim::default_icode_serials())
            reader().field.add<sim::IcodeLabel>(snr);
    }
    sim::SamSlots& slots() { return reader().part<sim::SamSlots>(); }

    // Every family's own transaction, each checked to succeed.
    void each_family_answers() {
        kq_ulong snr = 0;
        ASSERT_EQ(rf_card(h, 1, &snr), 0);
        EXPECT_EQ(snr, 0x44332211u);  // the MIFARE card, not the CPU card
        // 0x58 and 0x59 in their MIFARE forms: a cascade level and a serial number.
        ASSERT_EQ(rf_halt(h), 0);
        unsigned short tagtype = 0;
        ASSERT_EQ(rf_request(h, 1, &tagtype), 0);
        unsigned char level_snr[4] = {}, size[4] = {};
        ASSERT_EQ(rf_anticoll_level(h, 1, level_snr), 0);
        EXPECT_EQ(bytes_of(level_snr, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
        ASSERT_EQ(rf_select_2(h, level_snr, size), 0);

        unsigned char out[256] = {};
        ASSERT_EQ(rf_inventory(h, 0x00, 0x00, out), 0);
        EXPECT_EQ(out[0], 27);                          // three ISO 15693 tags
        ASSERT_EQ(rf_icode_anticoll(h, 0, 3, out), 0);  // two bytes on 0x10
        EXPECT_EQ(bytes_of(out, 8, 8 * 12),
                  (Bytes{0x3C, 0x15, 0x8A, 0x20, 0x61, 0x00, 0x01, 0x00}));

        ASSERT_EQ(rf_pro_rst(h, out), 0);
        const unsigned char select_mf[] = {0, 0, 0, 7, 0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
        unsigned char block[sizeof select_mf];
        std::memcpy(block, select_mf, sizeof block);
        ASSERT_EQ(rf_pro_trn(h, block, out), 0);
        EXPECT_EQ(bytes_of(out, 6), (Bytes{0, 0, 0, 2, 0x90, 0x00}));
        unsigned char seek[4] = {};
        ASSERT_EQ(SeekCard(h, seek), 0);
        EXPECT_EQ(bytes_of(seek, 4), (Bytes{0xC1, 0x4A, 0x03, 0x9E}));

        ASSERT_EQ(rf_requestb(h, 0, 0, 0, out), 0);
        EXPECT_EQ(out[0], 0x50);
        unsigned char chip = 0;
        ASSERT_EQ(srix4k_poll(h, &chip), 0);
        ASSERT_EQ(srix4k_select(h, chip), 0);
        unsigned char page[8] = {};
        ASSERT_EQ(at88rf020_read(h, 1, 0, page), 0);
        unsigned char uid[4] = {};
        ASSERT_EQ(at080_request(h, uid), 0);
        unsigned char atr[255] = {};
        ASSERT_EQ(rf_sam_sel_rst(h, 2, 0, atr), 0);
    }
};
}  // namespace

TEST_F(FullField, EveryFamilyAnswersItsOwnCommands) {
    each_family_answers();
    // The MIFARE card stays selectable after the other families' commands.
    kq_ulong snr = 0;
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    EXPECT_EQ(snr, 0x44332211u);
}

TEST_F(FullField, MifareAndVicinityCommandsDoNotReachTheOtherFamilies) {
    // Without MIFARE cards and ISO 15693 tags, their commands find nothing: no CPU card,
    // type B card or tag answers in their place.
    reader().field.remove_all<sim::MifareClassic>();
    reader().field.remove_all<sim::Iso15693Tag>();
    unsigned short type = 0;
    EXPECT_EQ(rf_request(h, 1, &type), 1);
    kq_ulong snr = 0;
    EXPECT_EQ(rf_card(h, 1, &snr), 1);
    unsigned char out[256] = {};
    EXPECT_EQ(rf_inventory(h, 0x00, 0x00, out), 1);
    // And without the CPU card, its commands find nothing while MIFARE still works.
    reader().field.remove_all<sim::CpuCard>();
    reader().field.add<sim::MifareClassic>(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(rf_pro_rst(h, out), sim::card_status::kNoCard);
    EXPECT_EQ(SeekCard(h, out), sim::card_status::kNoCard);
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    EXPECT_EQ(snr, 0x44332211u);
}

TEST_F(FullField, PoweredSamsInSlotsThatShareCodesLeaveTheTagsTheirCommands) {
    // Slot 0 shares 0x10 and 0x20 with the I-CODE and ISO 15693 commands under the first map.
    slots().insert(0);
    unsigned char atr[255] = {};
    ASSERT_EQ(rf_sam_sel_rst(h, 0, 0, atr), 0);
    each_family_answers();
    const unsigned char challenge[] = {0x00, 0x84, 0x00, 0x00, 0x04};
    unsigned char reply[6] = {};
    ASSERT_EQ(rf_sam_sel_trans(h, 0, sizeof challenge, challenge, 6, reply), 0);
    EXPECT_EQ(bytes_of(reply, 2, 4), (Bytes{0x90, 0x00}));
    const unsigned char pps[2] = {0x11, 0x13};
    ASSERT_EQ(rf_sam_sel_pps(h, 0, pps), 0);
    EXPECT_EQ(slots().slots[0]->pps, (std::array<uint8_t, 2>{0x11, 0x13}));
}

TEST_F(FullField, UnderTheArmMapTheIcodeConfigurationModeKeepsItsCode) {
    // 0x1A is the slot 2 PPS of the ARM map and the I-CODE configuration mode command.
    slots().map = sim::SlotMap::kArm;
    unsigned char atr[255] = {};
    ASSERT_EQ(ARM_sam_sel_rst(h, 2, 0, atr), 0);
    ASSERT_EQ(rf_config_mode(h, 1, 0x25), 0);
    EXPECT_EQ(reader().part<sim::IcodeUnit>().config_mode_value, 0x25);
    EXPECT_EQ(slots().slots[2]->pps, (std::array<uint8_t, 2>{0, 0}));
    const unsigned char pps[2] = {0x11, 0x13};
    ASSERT_EQ(ARM_sam_sel_pps(h, 2, pps), 0);
    EXPECT_EQ(slots().slots[2]->pps, (std::array<uint8_t, 2>{0x11, 0x13}));
    EXPECT_EQ(reader().part<sim::IcodeUnit>().config_mode_value, 0x25);
}
