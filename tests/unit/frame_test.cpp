// Golden byte vectors of the frame builders and checks.
#include "link/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "link/link.h"

using namespace kq::link;
using Bytes = std::vector<uint8_t>;

namespace {

// The wire bytes exactly as link_send writes them.
Bytes serial_wire(uint8_t seq, uint8_t cmd, Bytes payload, uint8_t mode) {
    uint8_t wire[kSerialWireRoom];
    const auto w = build_serial_wire(seq, cmd, payload, mode, wire);
    return Bytes(wire, wire + w);
}

enum class Seen { kMore, kEnded, kFull };

// Feeds `wire` to a body reader until it stops asking for more; what it said last, the body
// it holds, and how many wire bytes it took.
struct Fed {
    Seen last = Seen::kMore;
    Bytes body;
    std::size_t taken = 0;
};
Fed feed(const Bytes& wire) {
    SerialBodyReader reader;
    Fed f;
    for (uint8_t b : wire) {
        ++f.taken;
        const auto step = reader.take(b);
        if (step == SerialBodyReader::Step::kMore) continue;
        f.last = step == SerialBodyReader::Step::kEnded ? Seen::kEnded : Seen::kFull;
        break;
    }
    f.body.assign(reader.body().begin(), reader.body().end());
    return f;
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

// The longest command frame: 255 payload bytes of DLE under CRC-16, every byte doubled.
TEST(SerialFrame, LongestFrameFitsTheWireRoom) {
    uint8_t wire[kSerialWireRoom];
    const Bytes payload(255, 0x10);
    const auto n = build_serial_wire(0x10, 0x10, payload, kCheckCrc16, wire);
    EXPECT_LE(n, kSerialWireRoom);
    EXPECT_EQ(wire[n - 2], 0x10);
    EXPECT_EQ(wire[n - 1], 0x03);
    // Unstuffed again it is the body: the reader of replies reads the writer's stuffing.
    const Fed f = feed(Bytes(wire, wire + n));
    EXPECT_EQ(f.last, Seen::kEnded);
    EXPECT_EQ(f.taken, n);
    EXPECT_EQ(f.body.size(), 3u + 255 + 2);
    EXPECT_TRUE(
        std::all_of(f.body.begin() + 3, f.body.begin() + 258, [](uint8_t b) { return b == 0x10; }));
}

TEST(SerialBodyReader, WireFormsOfAReplyBody) {
    const Bytes longest(kSerialReplyRoom, 0x41);
    Bytes longest_wire = longest;
    longest_wire.insert(longest_wire.end(), {0x10, 0x03});
    Bytes one_too_many(kSerialReplyRoom + 1, 0x41);
    Bytes dle_at_the_end(kSerialReplyRoom, 0x41);
    dle_at_the_end.insert(dle_at_the_end.end(), {0x10, 0x10});
    struct Case {
        const char* what;
        Bytes wire;
        Seen last;
        Bytes body;
        std::size_t taken;
    } cases[] = {
        {"plain bytes, DLE ETX",
         {0x07, 0x00, 0x00, 0x07, 0x10, 0x03},
         Seen::kEnded,
         {0x07, 0x00, 0x00, 0x07},
         6},
        {"DLE DLE stores one DLE", {0x10, 0x10, 0x41, 0x10, 0x03}, Seen::kEnded, {0x10, 0x41}, 5},
        {"DLE and any other byte ends", {0x41, 0x10, 0x55, 0x42}, Seen::kEnded, {0x41}, 3},
        {"no end yet", {0x41, 0x42, 0x10}, Seen::kMore, {0x41, 0x42}, 3},
        {"the longest body ends", longest_wire, Seen::kEnded, longest, kSerialReplyRoom + 2},
        {"one byte more is full", one_too_many, Seen::kFull, longest, kSerialReplyRoom + 1},
        {"a doubled DLE past the room is full", dle_at_the_end, Seen::kFull, longest,
         kSerialReplyRoom + 2},
    };
    for (const auto& c : cases) {
        const Fed f = feed(c.wire);
        EXPECT_EQ(f.last, c.last) << c.what;
        EXPECT_EQ(f.body, c.body) << c.what;
        EXPECT_EQ(f.taken, c.taken) << c.what;
    }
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
    // X = 07^41^02^10^81 = D5; send table A[5] = B3, send table B[5] = 43;
    // D5 + B3 + 43 = 1CB, so the check byte is CB.
    EXPECT_EQ(frame[6], 0xCB);
    EXPECT_EQ(frame[7], 0x10);
    EXPECT_EQ(frame[8], 0x03);
}

TEST(HidFrame, ReplyClassification) {
    // X = 03^00^02^AA^BB = 10; reply table A[0] = C4, reply table B[sequence 3] = A3;
    // 10 + C4 + A3 = 177, so the check byte is 77.
    uint8_t f[256] = {0x14, 0x03, 0x00, 0x02, 0xAA, 0xBB, 0x77};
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
