// The HID framing and transport through the virtual platform, timed on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>

#include "checks.h"
#include "endpoints.h"
#include "kovax_qj.h"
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

// A frame is L + 7 bytes and goes beside the report ID in one report: on a report of n bytes
// a payload of at most n - 8 bytes. A longer one is refused before anything is sent.
TEST_F(HidLink, AFrameThatDoesNotFitOneReportIsRefusedBeforeSending) {
    struct Case {
        uint16_t report;
        std::size_t payload;
        int16_t result;
    } cases[] = {
        {257, 249, 0}, {257, 250, link::kRange}, {257, 255, link::kRange},
        {65, 57, 0},   {65, 58, link::kRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.report << "-byte report, payload " << c.payload);
        ASSERT_EQ(rf_usbclose(h), 0);
        vp().reset();
        hid_ = &vp().add_hid(0x10C4, 0x82CD, c.report);
        reader_ = hid_->reader.get();
        h = rf_usbopen();
        ASSERT_GT(h, 0);
        forget();
        uint8_t payload[255];
        std::memset(payload, 0x5A, sizeof payload);
        EXPECT_EQ(link::link_send(h, 0x50, static_cast<uint8_t>(c.payload), payload), c.result);
        if (c.result != 0) {
            EXPECT_TRUE(hid_->set_reports.empty());
            for (const auto& call : vp().calls) EXPECT_NE(call.rfind("HidD_SetFeature", 0), 0u);
            continue;
        }
        ASSERT_EQ(hid_->set_reports.size(), 1u);
        const Bytes& r = hid_->set_reports[0];
        ASSERT_EQ(r.size(), c.report);
        EXPECT_EQ(r[c.report - 2], 0x10);  // the whole trailer made it into the report
        EXPECT_EQ(r[c.report - 1], 0x03);
    }
}

// The transparent exchange on the 257-byte report: 4 header bytes and the data, 245 data
// bytes at most. The reader takes the longest that fits; one more is refused unsent.
TEST_F(HidLink, LongestTransparentExchangeFitsAndOneMoreIsRefused) {
    uint8_t data[251];
    std::memset(data, 0x10, sizeof data);  // DLE bytes are sent once on HID
    uint8_t reply[255];
    reader().script(sim::ok({0x90, 0x00}));
    EXPECT_EQ(rf_apdu_trn(h, 0, 0, 0, 245, data, reply), 0);
    EXPECT_EQ(only_command().payload.size(), 249u);
    for (uint8_t length : {uint8_t{246}, uint8_t{250}, uint8_t{251}}) {
        forget();
        EXPECT_EQ(rf_apdu_trn(h, 0, 0, 0, length, data, reply), link::kRange) << int(length);
        EXPECT_TRUE(hid_->set_reports.empty()) << int(length);
        EXPECT_TRUE(reader().received.empty()) << int(length);
    }
}

// The reader's side: a frame whose check byte or trailer did not reach it (cut by the end of
// the report) or is wrong is refused with the bad-frame status, never executed.
TEST_F(HidLink, TheReaderRefusesAFrameWithoutItsCheckBytes) {
    // A frame of command 0x50 with `l` payload bytes, as many of its bytes as one 257-byte
    // report holds beside the report ID.
    auto report_of = [](std::size_t l, uint8_t last) {
        Bytes frame = {0x14, 0x21, 0x50, static_cast<uint8_t>(l)};
        frame.insert(frame.end(), l, 0x5A);
        frame.push_back(sim::hid_command_check(std::span<const uint8_t>(frame).subspan(1, 3 + l)));
        frame.insert(frame.end(), {0x10, last});
        Bytes r(257, 0x00);
        r[0] = 6;
        std::copy_n(frame.begin(), std::min<std::size_t>(frame.size(), 256), r.begin() + 1);
        return r;
    };
    struct Case {
        const char* what;
        Bytes report;
        bool executed;
    } cases[] = {
        {"whole frame", report_of(0, 0x03), true},
        {"the longest whole frame", report_of(249, 0x03), true},
        {"ETX cut off", report_of(250, 0x03), false},
        {"trailer cut off", report_of(251, 0x03), false},
        {"check byte cut off", report_of(252, 0x03), false},
        {"wrong trailer", report_of(0, 0x04), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forget();
        sim::HidEndpoint endpoint(reader());
        endpoint.set_feature(c.report);
        Bytes got(257, 0);
        endpoint.get_feature(got);
        EXPECT_EQ(got[1], 0x14);
        EXPECT_EQ(got[3] == sim::status::kBadFrame, !c.executed);
        EXPECT_EQ(reader().received.size(), c.executed ? 1u : 0u);
    }
}

// On a 257-byte report a reply frame carries at most 251 data bytes (lead byte, sequence,
// status, length and check beside them); the reader refuses a longer reply with its frame
// status rather than send one the report cuts.
TEST_F(HidLink, TheReaderAnswersUpToTheLongestReplyAReportCarries) {
    struct Case {
        std::size_t data;
        int16_t result;
    } cases[] = {{251, 0}, {252, 0x0D}, {255, 0x0D}};
    const uint8_t apdu[1] = {0x00};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        uint8_t reply[255] = {};
        reader().script(sim::ok(Bytes(c.data, 0x77)));
        EXPECT_EQ(rf_apdu_trn(h, 0, 0, 0, 1, apdu, reply), c.result);
        if (c.result == 0) {
            EXPECT_EQ(rf_get_datalen(), static_cast<int>(c.data));
            EXPECT_EQ(reply[c.data - 1], 0x77);
        }
    }
}
