// The HID framing and transport through the virtual platform, timed on the virtual clock.
#include <gtest/gtest.h>

#include "link/link.h"
#include "link/transport.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {
class HidLink : public test::VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_hid();
    }
    ReaderHandle h = 0;
};
}  // namespace

TEST_F(HidLink, CommandIsOneFeatureReportWithReportIdSix) {
    test::link_of(h).sequence = 3;
    const uint8_t payload[] = {0x10};
    ASSERT_EQ(link::link_send(h, 0x50, 1, payload), 0);
    ASSERT_EQ(hid_->set_reports.size(), 1u);
    const Bytes& r = hid_->set_reports[0];
    ASSERT_EQ(r.size(), 257u);  // the device's feature report length
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), (Bytes{0x06, 0x14, 0x03, 0x50, 0x01, 0x10}));
    EXPECT_EQ(r[7], 0x10);
    EXPECT_EQ(r[8], 0x03);
    EXPECT_EQ(r[9], 0x00);  // the rest of the report is zero
}

TEST_F(HidLink, ReplyAfterTwoBusyPollsComesAtThirtyMs) {
    reader().faults.busy_polls = 2;
    const uint32_t t0 = vp().now_ms;
    uint8_t text[256];
    ASSERT_EQ(rf_get_status(h, text), 0);
    EXPECT_EQ(vp().now_ms - t0, 30u);
    EXPECT_EQ(hid_->get_reports, 3);
}

TEST_F(HidLink, BusyForEverGivesTimeoutAfterThreeFullPeriods) {
    reader().faults.busy_polls = -1;
    const uint32_t t0 = vp().now_ms;
    uint8_t text[256];
    EXPECT_EQ(rf_get_status(h, text), link::kTimeout);
    EXPECT_EQ(vp().now_ms - t0, 3 * 5000u);
}

TEST_F(HidLink, ShorterTimeoutHoldsUntilTheNextOpen) {
    usb_set_timeouts(100);
    reader().faults.busy_polls = -1;
    ASSERT_EQ(link::link_send(h, 0x4F, 0, nullptr), 0);
    uint8_t frame[256];
    const uint32_t t0 = vp().now_ms;
    EXPECT_EQ(link::hid_get_frame(test::link_of(h), frame), link::kTimeout);
    EXPECT_EQ(vp().now_ms - t0, 100u);

    reader().faults.busy_polls = 0;
    ASSERT_EQ(rf_usbclose(h), 0);
    h = rf_usbopen();
    ASSERT_GT(h, 0);
    EXPECT_EQ(test::link_of(h).hid_reply_timeout.load(), 5000u);
    EXPECT_EQ(test::link_of(h).hid_poll_interval.load(), 10u);
}

TEST_F(HidLink, WrongReportIdThreeTimesGivesMinusTwo) {
    reader().faults.wrong_report_id = 3;
    const uint32_t t0 = vp().now_ms;
    uint8_t text[256];
    EXPECT_EQ(rf_get_status(h, text), link::kWrongReportId);
    EXPECT_EQ(vp().now_ms - t0, 30u);  // at once each time, without further polling
}

TEST_F(HidLink, WrongCheckIsFinalAfterOneReport) {
    reader().faults.damage_checks = 1;
    uint8_t text[256];
    EXPECT_EQ(rf_get_status(h, text), link::kCheck);
    EXPECT_EQ(hid_->get_reports, 1);
}

TEST_F(HidLink, LyingLengthIsDamaged) {
    reader().faults.lie_length = 1;
    uint8_t text[256] = {};
    EXPECT_EQ(rf_get_status(h, text), link::kCheck);
    EXPECT_EQ(text[0], 0);
}

TEST_F(HidLink, SetFeatureFailsThreeTimes) {
    hid_->fail_set_feature = true;
    const uint8_t before = test::link_of(h).sequence;
    EXPECT_EQ(link::link_send(h, 0x4F, 0, nullptr), link::kHidIo);
    EXPECT_EQ(test::link_of(h).sequence, uint8_t(before + 1));  // retries reuse the sequence byte
    int sets = 0;
    for (const auto& c : vp().calls) sets += c.rfind("HidD_SetFeature", 0) == 0;
    EXPECT_EQ(sets, 3);
}

TEST_F(HidLink, NoLeadByteThreeTimesIsNotSuccess) {
    // A reader that answers reports of zeros (no lead byte) after the command.
    reader().script(sim::ok());
    ASSERT_EQ(link::link_send(h, 0x4F, 0, nullptr), 0);
    hid_->endpoint = std::make_unique<sim::HidEndpoint>(reader());  // forgets the reply
    uint8_t reply[255];
    link::reply_length = 5;
    EXPECT_EQ(link::link_receive(h, reply), link::kCheck);
    EXPECT_EQ(link::reply_length, 5);
}

TEST_F(HidLink, PayloadByteDleIsSentOnce) {
    const uint8_t payload[] = {0x10, 0x10};
    ASSERT_EQ(link::link_send(h, 0x50, 2, payload), 0);
    const Bytes& r = hid_->set_reports[0];
    EXPECT_EQ(r[5], 0x10);
    EXPECT_EQ(r[6], 0x10);
    EXPECT_EQ(r[8], 0x10);
    EXPECT_EQ(r[9], 0x03);
}

TEST_F(HidLink, FailedReportReadsAreTriedThreeTimes) {
    struct Case {
        const char* what;
        bool fail_get;
        int wrong_ids;
        int16_t result;
    } cases[] = {
        {"get-feature fails every time", true, 0, link::kHidIo},
        {"two reports with another ID, then the reply", false, 2, 0},
    };
    for (const auto& c : cases) {
        forget();
        hid_->fail_get_feature = c.fail_get;
        reader().faults.wrong_report_id = c.wrong_ids;
        link::reply_length = 0;
        uint8_t text[256] = {};
        EXPECT_EQ(rf_get_status(h, text), c.result) << c.what;
        int gets = 0;
        for (const auto& call : vp().calls) gets += call.rfind("HidD_GetFeature", 0) == 0;
        EXPECT_EQ(gets, 3) << c.what;
        EXPECT_EQ(link::reply_length, c.result == 0 ? 16 : 0) << c.what;
        hid_->fail_get_feature = false;
    }
}
