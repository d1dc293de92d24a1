// Golden byte vectors of the frame builders and checks.
#include "link/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/link.h"

using namespace kq::link;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes serial_wire(uint8_t seq, uint8_t cmd, Bytes payload, uint8_t mode) {
    uint8_t body[kSerialBodyRoom];
    uint8_t wire[kSerialWireRoom];
    const auto n = build_serial_body(seq, cmd, payload, mode, body);
    const auto w = stuff_serial({body, n}, wire);
    return Bytes(wire, wire + w);
}

}  // namespace

TEST(SerialFrame, CheckFieldOfEachMode) {
    struct Case {
        uint8_t mode;
        Bytes wire;
    } cases[] = {
        {kCheckXor, {0x00, 0x4F, 0x00, 0x4F, 0x10, 0x03}},
        {kCheckCrc8, {0x00, 0x4F, 0x00, 0x63, 0x10, 0x03}},
        {kCheckCrc16, {0x00, 0x4F, 0x00, 0xE0, 0x60, 0x10, 0x03}},
    };
    for (const auto& c : cases) EXPECT_EQ(serial_wire(0, 0x4F, {}, c.mode), c.wire) << int(c.mode);
}

TEST(SerialFrame, DleIsDoubledButClosingEtxIsNot) {
    EXPECT_EQ(serial_wire(0x05, 0x52, {0x01, 0x10}, kCheckXor),
              (Bytes{0x05, 0x52, 0x02, 0x01, 0x10, 0x10, 0x44, 0x10, 0x03}));
}

// A check field that happens to be DLE is stuffed like any body byte, in every mode.
TEST(SerialFrame, CheckFieldEqualToDleIsDoubled) {
    struct Case {
        uint8_t mode, payload;
        Bytes wire;
    } cases[] = {
        {kCheckXor, 0x41, {0x00, 0x50, 0x01, 0x41, 0x10, 0x10, 0x10, 0x03}},
        {kCheckCrc8, 0xB1, {0x00, 0x50, 0x01, 0xB1, 0x10, 0x10, 0x10, 0x03}},
        {kCheckCrc16, 0x0D, {0x00, 0x50, 0x01, 0x0D, 0x10, 0x10, 0xE0, 0x10, 0x03}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial_wire(0, 0x50, {c.payload}, c.mode), c.wire) << int(c.mode);
}

TEST(SerialFrame, ChecksOverBodyAndFieldGiveZero) {
    const uint8_t body[] = {0x00, 0x4F, 0x00};
    uint8_t crc[2];
    EXPECT_EQ(link_crc(0x81, 3, body, crc), 1);
    EXPECT_EQ(crc[0], 0x63);
    EXPECT_EQ(link_crc(0x01, 3, body, crc), 1);
    EXPECT_EQ(crc[0], 0xE0);
    EXPECT_EQ(crc[1], 0x60);
    const uint8_t with8[] = {0x00, 0x4F, 0x00, 0x63};
    EXPECT_EQ(link_crc(0x81, 4, with8, crc), 0);
    const uint8_t with16[] = {0x00, 0x4F, 0x00, 0xE0, 0x60};
    EXPECT_EQ(link_crc(0x01, 5, with16, crc), 0);
    // Any mode without both 0x80 and 0x01 is CRC-16.
    EXPECT_EQ(link_crc(0x80, 3, body, crc), 1);
    EXPECT_EQ(crc[0], 0xE0);
}

TEST(SerialFrame, ReplyValidity) {
    struct Case {
        Bytes body;
        uint8_t mode;
        bool valid;
    } cases[] = {
        {{0x00, 0x00, 0x01, 0x41, 0x40}, kCheckXor, true},
        {{0x00, 0x00, 0x01, 0x41, 0x41}, kCheckXor, false},  // wrong check
        {{0x00, 0x00, 0x05, 0x41, 0x44}, kCheckXor, false},  // length byte claims too much
        {{}, kCheckXor, false},                              // empty body passes XOR alone
        {{0x00, 0x00, 0x00, 0x63}, kCheckCrc8, false},
        {{0x00, 0x4F, 0x00, 0x63}, kCheckCrc8, true},
        {{0x00, 0x4F, 0x00, 0xE0, 0x60}, kCheckCrc16, true},
        {{0x00, 0x4F, 0x00, 0xE0, 0x61}, kCheckCrc16, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serial_body_valid(c.body, c.mode), c.valid) << ::testing::PrintToString(c.body);
}

TEST(HidFrame, LayoutAndNoStuffing) {
    uint8_t frame[kHidFrameRoom];
    const uint8_t payload[] = {0x10, 0x81};
    const auto n = build_hid_frame(0x07, 0x41, payload, frame);
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(Bytes(frame, frame + 4), (Bytes{0x14, 0x07, 0x41, 0x02}));
    EXPECT_EQ(frame[4], 0x10);  // sent once
    EXPECT_EQ(frame[5], 0x81);
    EXPECT_EQ(frame[6], hid_send_check(Bytes{0x07, 0x41, 0x02, 0x10, 0x81}));
    EXPECT_EQ(frame[7], 0x10);
    EXPECT_EQ(frame[8], 0x03);
}

TEST(HidFrame, ReplyClassification) {
    uint8_t f[256] = {0x14, 0x03, 0x00, 0x02, 0xAA, 0xBB};
    f[6] = hid_reply_check(std::span<const uint8_t>(f + 1, 5));
    std::span<const uint8_t, 256> s(f, 256);
    EXPECT_EQ(classify_hid_reply(s), HidReply::kWhole);
    f[6] ^= 1;
    EXPECT_EQ(classify_hid_reply(s), HidReply::kDamaged);
    f[0] = 0x15;
    EXPECT_EQ(classify_hid_reply(s), HidReply::kNoLead);
    f[0] = 0x14;
    f[3] = 252;  // the check byte would lie past the report
    EXPECT_EQ(classify_hid_reply(s), HidReply::kDamaged);
}
