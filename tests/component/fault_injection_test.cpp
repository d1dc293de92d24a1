// Fault injection on the virtual platform: a reader that hangs up in the middle of a frame,
// answers with NAKs only, damages every check, or sends a valid reply frame with one bit
// flipped or cut short. Each must give a failure status within the exchange's time-outs
// (on the virtual clock), copy nothing into the caller's buffer, and leave the library able
// to talk to the reader once it is healthy again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "link/frame.h"
#include "link/link.h"
#include "link/transport.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {

constexpr uint8_t kStatusQuery = 0x4F;
constexpr uint8_t kFill = 0x5A;

// The longest one serial exchange may take: the wake (20 ms), the acknowledgement (2000 ms)
// and three receive attempts that each end at their first silent read (2000 ms).
constexpr uint32_t kSerialExchangeMs = 20 + 2000 + 3 * 2000;

bool untouched(const uint8_t* buffer, std::size_t n) {
    return std::all_of(buffer, buffer + n, [](uint8_t b) { return b == kFill; });
}

class FaultInjection : public test::VirtualReaderTest {};

// Faults a reader commits on the next exchange; every one must end in a failure.
struct ReaderFault {
    const char* name;
    void (*commit)(sim::Reader&);
};

const ReaderFault kSerialFaults[] = {
    {"hang-up before the reply", [](sim::Reader& r) { r.faults.hangup_after_bytes = 2; }},
    {"hang-up in the reply frame", [](sim::Reader& r) { r.faults.hangup_after_bytes = 6; }},
    {"hang-up after the go-ahead", [](sim::Reader& r) { r.faults.hangup_after_bytes = 1; }},
    {"NAK storm", [](sim::Reader& r) { r.faults.nak_storm = true; }},
    {"every check damaged", [](sim::Reader& r) { r.faults.damage_checks = -1; }},
    {"every length a lie", [](sim::Reader& r) { r.faults.lie_length = -1; }},
    {"silent", [](sim::Reader& r) { r.faults.silent = true; }},
    {"noise, then a body without end",
     [](sim::Reader& r) {
         r.faults.noise = {0x55};
         r.faults.no_end = -1;
     }},
};

TEST_F(FaultInjection, SerialFaultsFailInTimeCopyNothingAndTheReaderIsUsableAfter) {
    for (const ReaderFault& fault : kSerialFaults) {
        SCOPED_TRACE(fault.name);
        vp().reset();
        link::reset_link_state_for_tests();
        ReaderHandle h = open_serial();
        fault.commit(reader());
        link::Reply reply;
        const uint32_t started = vp().now_ms;
        const int16_t status = link::command(h, kStatusQuery, {}, reply);  // rf_get_status's
        EXPECT_NE(status, 0);
        EXPECT_LE(vp().now_ms - started, kSerialExchangeMs);
        EXPECT_EQ(reply.count, 0u);  // a failed exchange carries no data

        // The reader is healthy again (plugged back in where it hung up): a new open works.
        reader().faults = {};
        if (port_->gone) {
            port_->gone = false;
            rf_usbclose(h);
            h = rf_usbopen();
            ASSERT_GT(h, 0);
        }
        uint8_t text[100] = {};
        EXPECT_EQ(rf_get_status(h, text), 0);
        const std::string& expected = reader().status_text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text), expected.size()), expected);
    }
}

TEST_F(FaultInjection, SerialLineThatHungUpRefusesEveryCallUntilItIsBack) {
    const ReaderHandle h = open_serial();
    reader().faults.hangup_after_bytes = 4;
    uint8_t text[100];
    EXPECT_NE(rf_get_status(h, text), 0);
    ASSERT_TRUE(port_->gone);
    const uint32_t started = vp().now_ms;
    for (int i = 0; i < 3; ++i) EXPECT_NE(rf_get_status(h, text), 0);
    EXPECT_LE(vp().now_ms - started, 3 * kSerialExchangeMs);
    rf_usbclose(h);
    EXPECT_LE(rf_usbopen(), 0);  // still gone: the open fails
    port_->gone = false;
    EXPECT_GT(rf_usbopen(), 0);
}

// One exchange of the status query on COM1, straight through the link, with the check mode
// given; returns the bytes the host read.
struct Exchange {
    link::Status status;
    Bytes read;
    uint32_t ms;  // on the virtual clock
};
Exchange status_exchange(uint8_t mode, const Bytes* incoming, uint8_t* reply, std::size_t room) {
    auto& vp = sim::virtual_platform();
    vp.reset();
    link::reset_link_state_for_tests();
    auto& port = vp.add_serial("COM1", incoming == nullptr);
    if (incoming) port.incoming.assign(incoming->begin(), incoming->end());
    if (port.reader) port.reader->check_mode = mode;
    platform::OpenError why{};
    const platform::Handle h = platform::serial_open("COM1", &why);
    platform::serial_set_timeouts(h, {2000, 0, 2000, 0, 700});
    link::register_link(h, link::kLinkSerial)->check_mode = mode;
    link::Status s = link::link_send(h, kStatusQuery, 0, nullptr);
    if (s == link::kOk) s = link::link_receive(h, reply, room);
    return {s, port.read, vp.now_ms};
}

TEST_F(FaultInjection, EveryBitFlipAndEveryTruncationOfASerialReplyIsRejected) {
    for (const uint8_t mode : {link::kCheckXor, link::kCheckCrc16, link::kCheckCrc8}) {
        SCOPED_TRACE("check mode " + std::to_string(mode));
        uint8_t reply[255];
        const Exchange good = status_exchange(mode, nullptr, reply, sizeof reply);
        ASSERT_EQ(good.status, 0);
        // The go-ahead, the acknowledgement, then the reply frame from its STX.
        ASSERT_GT(good.read.size(), 2u);
        ASSERT_EQ(good.read[2], 0x02);
        const std::size_t frame = 2;

        int tried = 0;
        auto rejected = [&](const Bytes& bad, const std::string& what) {
            ++tried;
            std::memset(reply, kFill, sizeof reply);
            const Exchange e = status_exchange(mode, &bad, reply, sizeof reply);
            EXPECT_NE(e.status, 0) << what;
            EXPECT_TRUE(untouched(reply, sizeof reply)) << what;
            EXPECT_EQ(link::reply_length, 0) << what;
            EXPECT_LE(e.ms, kSerialExchangeMs) << what;
        };
        // The last byte, the ETX after the closing DLE, is outside the checked body and not
        // examined: a reply whose closing DLE is followed by another byte is accepted as it
        // always has been. Its data are still the intact body's.
        const std::size_t etx = good.read.size() - 1;
        ASSERT_EQ(good.read[etx], 0x03);
        for (int bit = 0; bit < 8; ++bit) {
            Bytes other = good.read;
            other[etx] ^= static_cast<uint8_t>(1 << bit);
            uint8_t copy[255];
            ASSERT_EQ(status_exchange(mode, &other, copy, sizeof copy).status, 0);
            EXPECT_EQ(std::memcmp(copy, reply, link::reply_length), 0);
        }
        for (std::size_t i = frame; i < etx; ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes bad = good.read;
                bad[i] ^= static_cast<uint8_t>(1 << bit);
                rejected(bad, "bit " + std::to_string(bit) + " of byte " + std::to_string(i));
            }
        }
        for (std::size_t n = frame; n < good.read.size(); ++n)
            rejected(Bytes(good.read.begin(), good.read.begin() + static_cast<long>(n)),
                     "cut to " + std::to_string(n) + " bytes");
        EXPECT_EQ(tried, static_cast<int>(8 * (etx - frame) + (good.read.size() - frame)));
    }
}

TEST_F(FaultInjection, EveryBitFlipOfAHidReplyReportIsRejected) {
    // A valid reply report of the status query, as the simulated reader answers it.
    auto& d = vp().add_hid();
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    d.got_reports.clear();
    uint8_t text[100];
    ASSERT_EQ(rf_get_status(h, text), 0);
    ASSERT_FALSE(d.got_reports.empty());
    const Bytes good = d.got_reports.back();
    // Report ID, lead, sequence, status, length, the data and the check byte.
    const std::size_t frame = 6 + good[4];
    ASSERT_LE(frame, good.size());

    for (std::size_t i = 0; i < frame; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("bit " + std::to_string(bit) + " of byte " + std::to_string(i));
            vp().reset();
            link::reset_link_state_for_tests();
            // Nothing behind the device but these reports: the open's own status query gets
            // the report unchanged, the next query the flipped one.
            auto& dev = vp().add_hid(0x10C4, 0x82CD, static_cast<uint16_t>(good.size()), false);
            dev.incoming_reports.push_back(good);
            Bytes bad = good;
            bad[i] ^= static_cast<uint8_t>(1 << bit);
            dev.incoming_reports.push_back(bad);
            const ReaderHandle hh = rf_usbopen();
            ASSERT_GT(hh, 0);
            const uint8_t length_before = link::reply_length;
            link::Reply reply;
            const uint32_t started = vp().now_ms;
            EXPECT_NE(link::command(hh, kStatusQuery, {}, reply), 0);
            EXPECT_EQ(reply.count, 0u);
            EXPECT_EQ(link::reply_length, length_before);
            // Three polling periods of the default 5000 ms reply time-out, at most.
            EXPECT_LE(vp().now_ms - started, 3u * (5000 + 2 * 10));
        }
    }
}

}  // namespace
