// The serial framing through the virtual platform: wake handshake, stuffing, check modes,
// acknowledgements, retries and the faults a reader can commit.
#include <gtest/gtest.h>

#include <algorithm>

#include "checks.h"
#include "link/link.h"
#include "link/transport.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {

class SerialLink : public test::VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
    }

    // Sends a command, then lets the reader answer with exactly `wire` (its STX included):
    // the endpoint that took the command is swapped for an idle one holding those bytes.
    void answer_with(const Bytes& wire) {
        ASSERT_EQ(link::link_send(h, 0x55, 0, nullptr), 0);
        port_->endpoint = std::make_unique<sim::SerialEndpoint>(reader());
        port_->endpoint->out.assign(wire.begin(), wire.end());
        port_->written.clear();
    }
    ReaderHandle h = 0;
};

// STX, the body 0x07 (sequence), 0x00 (status), N, data and its check field, each DLE
// doubled, then DLE ETX.
Bytes reply_wire(const Bytes& data, uint8_t mode) {
    Bytes body{0x07, 0x00, static_cast<uint8_t>(data.size())};
    for (uint8_t d : data) body.push_back(d);
    sim::append_check(body, mode);
    Bytes wire{0x02};
    for (uint8_t b : body) {
        wire.push_back(b);
        if (b == 0x10) wire.push_back(0x10);
    }
    wire.push_back(0x10);
    wire.push_back(0x03);
    return wire;
}

}  // namespace

TEST_F(SerialLink, CommandFrameOnTheWire) {
    test::link_of(h).sequence = 5;
    const uint8_t payload[] = {0x01, 0x10};
    ASSERT_EQ(link::link_send(h, 0x52, 2, payload), 0);
    // STX wake, then the stuffed body with its XOR byte, DLE ETX, handed over in one write.
    EXPECT_EQ(port_->written, (Bytes{0x02, 0x05, 0x52, 0x02, 0x01, 0x10, 0x10, 0x44, 0x10, 0x03}));
    EXPECT_NE(
        std::find(vp().calls.begin(), vp().calls.end(), "WriteFile 05 52 02 01 10 10 44 10 03"),
        vp().calls.end());
    uint8_t reply[255];
    EXPECT_EQ(link::link_receive(h, reply), 0);
    EXPECT_EQ(test::link_of(h).sequence, 6);
}

TEST_F(SerialLink, ExchangeOrderOfPlatformCalls) {
    test::link_of(h).sequence = 0x21;
    uint8_t text[256] = {};
    ASSERT_EQ(rf_get_status(h, text), 0);
    const auto& c = vp().calls;
    ASSERT_GE(c.size(), 13u);
    EXPECT_EQ(c[0], "ClearCommError");
    EXPECT_EQ(c[1], "PurgeComm");
    EXPECT_EQ(c[2], "SetupComm 1024 1024");
    EXPECT_EQ(c[3], "SetCommTimeouts 20 0 20 0 20");
    EXPECT_EQ(c[4], "WriteFile 02");
    EXPECT_EQ(c[5], "ReadFile");
    EXPECT_EQ(c[6], "SetupComm 1024 1024");
    EXPECT_EQ(c[7], "SetCommTimeouts 2000 0 2000 0 700");
    // The frame in one write; then the acknowledgement, the reply's STX, the go-ahead, the
    // body and the acknowledgement of the reply, one byte at a time on the virtual port.
    EXPECT_EQ(c[8], "WriteFile 21 4F 00 6E 10 03");
    EXPECT_EQ(c[9], "ReadFile");
    EXPECT_EQ(c[10], "ReadFile");
    EXPECT_EQ(c[11], "WriteFile 10");
    EXPECT_EQ(c.back(), "WriteFile 10");
    // The reply carries no terminating zero: the cleared buffer provides it.
    EXPECT_STREQ(reinterpret_cast<char*>(text), "KOVA-QJ SIM V1.0");
}

TEST_F(SerialLink, ReplyDataWithDleArriveOnceAndAreCopied) {
    reader().script(sim::ok({0x10, 0x20, 0x10, 0x10}));
    link::Reply reply;
    ASSERT_EQ(link::command(h, 0x55, {}, reply), 0);
    EXPECT_EQ(Bytes(reply.bytes().begin(), reply.bytes().end()), (Bytes{0x10, 0x20, 0x10, 0x10}));
    EXPECT_EQ(link::reply_length, 4);
    EXPECT_EQ(port_->written.back(), 0x10);  // acknowledged with DLE
}

TEST_F(SerialLink, NonzeroStatusIsReturnedUncopiedAndAcknowledged) {
    link::reply_length = 77;
    reader().script(sim::Reply{0x05, {0xAA}});
    link::Reply reply;
    EXPECT_EQ(link::command(h, 0x55, {}, reply), 5);
    EXPECT_EQ(reply.status, 5);
    EXPECT_EQ(reply.count, 0u);
    EXPECT_EQ(link::reply_length, 77);
    EXPECT_EQ(port_->written.back(), 0x10);
}

TEST_F(SerialLink, CopyIsBoundedByTheRoomGiven) {
    reader().script(sim::ok({1, 2, 3, 4, 5, 6}));
    uint8_t reply[6] = {0, 0, 0, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(link::link_send(h, 0x55, 0, nullptr), 0);
    ASSERT_EQ(link::link_receive(h, reply, 3), 0);
    EXPECT_EQ(link::reply_length, 6);
    EXPECT_EQ(Bytes(reply, reply + 6), (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE}));
}

TEST_F(SerialLink, EachCheckModeRoundTrips) {
    for (uint8_t mode : {uint8_t{0x81}, uint8_t{0x01}, uint8_t{0x00}}) {
        ASSERT_EQ(rf_comm_check(h, mode), 0) << int(mode);
        EXPECT_EQ(test::link_of(h).check_mode.load(), mode);
        EXPECT_EQ(reader().check_mode, mode);
        uint8_t text[256] = {};
        EXPECT_EQ(rf_get_status(h, text), 0) << int(mode);
    }
}

TEST_F(SerialLink, DamagedRepliesAreNakedAndRetried) {
    reader().faults.damage_checks = 2;
    uint8_t text[256] = {};
    EXPECT_EQ(rf_get_status(h, text), 0);
    EXPECT_EQ(std::count(port_->written.begin(), port_->written.end(), 0x15), 2);
}

// Three failed attempts are a damaged reply (-16), whatever byte was read last: never a byte
// of the frame taken for the reader's status.
TEST_F(SerialLink, ThreeFailedAttemptsAreADamagedReply) {
    struct Case {
        const char* what;
        int damaged_checks;
        Bytes noise;
    } cases[] = {
        {"three damaged checks (last byte read: ETX)", 3, {}},
        {"three bytes in a row that are not STX", 0, {0x55, 0x66, 0x77}},
        {"three zero bytes", 0, {0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        reader().faults.damage_checks = c.damaged_checks;
        reader().faults.noise = c.noise;
        link::reply_length = 9;
        uint8_t text[256] = {};
        EXPECT_EQ(rf_get_status(h, text), link::kCheck) << c.what;
        EXPECT_EQ(link::reply_length, 9) << c.what;
    }
}

TEST_F(SerialLink, LyingLengthIsADamagedFrameNeverCopied) {
    reader().faults.lie_length = 3;
    reader().script(sim::ok({1, 2}));
    link::Reply reply;
    EXPECT_NE(link::command(h, 0x55, {}, reply), 0);
    EXPECT_EQ(reply.count, 0u);
    EXPECT_EQ(std::count(port_->written.begin(), port_->written.end(), 0x15), 3);
}

TEST_F(SerialLink, BodyWithoutEndFailsWithoutAnswer) {
    reader().faults.no_end = 1;
    link::Reply reply;
    // The endless body fills the receive buffer long before the frame's deadline and uses up
    // the first attempt; the two bytes after it are no STX, which ends the other two: a
    // damaged reply, with no NAK for a body that never ended.
    const uint32_t t0 = vp().now_ms;
    EXPECT_EQ(link::command(h, 0x55, {}, reply), link::kCheck);
    EXPECT_LT(vp().now_ms - t0, link::serial_reply_deadline_ms(test::link_of(h)));
    EXPECT_EQ(std::count(port_->written.begin(), port_->written.end(), 0x15), 0);
    EXPECT_EQ(reply.count, 0u);
}

TEST_F(SerialLink, NoiseBeforeTheReplyUsesUpAttempts) {
    reader().faults.noise = {0x55, 0x66};
    uint8_t text[256] = {};
    EXPECT_EQ(rf_get_status(h, text), 0);  // two noise bytes, then STX on the third attempt
}

TEST_F(SerialLink, SilentReaderFailsTheWakeWithinItsTimeOut) {
    reader().faults.silent = true;
    const uint8_t before = test::link_of(h).sequence;
    const uint32_t t0 = vp().now_ms;
    EXPECT_EQ(link::link_send(h, 0x4F, 0, nullptr), link::kTimeout);
    EXPECT_EQ(vp().now_ms - t0, 20u);
    EXPECT_EQ(test::link_of(h).sequence, uint8_t(before + 1));  // a failed wake uses up a number
    EXPECT_EQ(port_->written, (Bytes{0x02}));              // the frame itself is not sent
    // The port keeps the wake time-outs until the next handshake.
    EXPECT_EQ(port_->timeouts.read_total_constant, 20u);
}

TEST_F(SerialLink, SilentReplyTimesOutAfterTwoSeconds) {
    ASSERT_EQ(link::link_send(h, 0x4F, 0, nullptr), 0);
    port_->endpoint->out.clear();  // the reply is lost
    const uint32_t t0 = vp().now_ms;
    uint8_t reply[255];
    EXPECT_EQ(link::link_receive(h, reply), link::kTimeout);
    EXPECT_EQ(vp().now_ms - t0, 2000u);
}

TEST_F(SerialLink, HandleZeroIsRefusedWithoutIo) {
    const uint8_t before = test::link_of(h).sequence;
    uint8_t reply[255];
    EXPECT_EQ(link::link_send(0, 0x4F, 0, nullptr), link::kNoHandle);
    EXPECT_EQ(link::link_receive(0, reply), link::kNoHandle);
    EXPECT_EQ(test::link_of(h).sequence, before);
    EXPECT_TRUE(vp().calls.empty());
}

TEST_F(SerialLink, SequenceWrapsAndPayloadLimit) {
    test::link_of(h).sequence = 255;
    uint8_t text[256] = {};
    ASSERT_EQ(rf_get_status(h, text), 0);
    EXPECT_EQ(test::link_of(h).sequence, 0);
    EXPECT_EQ(port_->written[1], 0xFF);
    const Bytes big(256, 0);
    forget();
    link::Reply reply;
    EXPECT_EQ(link::command(h, 0x30, big, reply), link::kRange);
    EXPECT_TRUE(port_->written.empty());
}

TEST_F(SerialLink, LostAcknowledgementDoesNotDesynchronise) {
    uint8_t text[256] = {};
    ASSERT_EQ(link::link_send(h, 0x4F, 0, nullptr), 0);
    // The host gives up before taking the reply; the next wake must still be understood.
    ASSERT_EQ(rf_get_status(h, text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "KOVA-QJ SIM V1.0");
}

TEST_F(SerialLink, ReplyWireFormsThatAreAccepted) {
    struct Case {
        const char* what;
        uint8_t mode;
        Bytes data;
    } cases[] = {
        // DLE in the data, and a check field with a DLE of its own (stuffed on the wire).
        {"XOR, check byte 0x10", 0x00, {0x10, 0x05}},
        {"CRC-8, check byte 0x10", 0x81, {0x10, 0x2C}},
        {"CRC-16, check bytes 0xCE 0x10", 0x01, {0x10, 0x98}},
        {"159-byte body", 0x00, Bytes(155, 0x41)},
        {"160-byte body", 0x00, Bytes(156, 0x41)},
        // The longest frame: 255 data bytes under CRC-16, 260 body bytes.
        {"255 data bytes, CRC-16", 0x01, Bytes(255, 0x5A)},
        {"255 data bytes of DLE, each doubled on the wire", 0x81, Bytes(255, 0x10)},
    };
    for (const auto& c : cases) {
        test::link_of(h).check_mode = c.mode;
        answer_with(reply_wire(c.data, c.mode));
        uint8_t reply[255] = {};
        EXPECT_EQ(link::link_receive(h, reply), 0) << c.what;
        EXPECT_EQ(Bytes(reply, reply + c.data.size()), c.data) << c.what;
        EXPECT_EQ(link::reply_length, c.data.size()) << c.what;
        EXPECT_EQ(port_->written, (Bytes{0x10, 0x10})) << c.what;  // go-ahead, acknowledgement
    }
}

TEST_F(SerialLink, BodyLongerThanTheLongestFrameFailsWithoutAnswer) {
    // 261 body bytes fill the buffer before DLE ETX arrives: no answer, and the two bytes left
    // over use up the remaining attempts.
    link::reply_length = 9;
    Bytes wire{0x02};
    wire.insert(wire.end(), 261, 0x41);
    wire.insert(wire.end(), {0x10, 0x03});
    answer_with(wire);
    uint8_t reply[255] = {};
    EXPECT_EQ(link::link_receive(h, reply), link::kCheck);
    EXPECT_EQ(port_->written, (Bytes{0x10}));  // the go-ahead only: neither DLE nor NAK after
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(link::reply_length, 9);
}

// A line that drips its reply ends like a silent one once the attempt's deadline has passed
// (at 115200 baud: 2000 ms for the first byte, twice the longest frame's 46 ms, 100 ms),
// however slowly it drips, and the port has its normal time-outs again after.
TEST_F(SerialLink, DrippingReplyEndsAtTheAttemptDeadline) {
    struct Case {
        const char* what;
        uint32_t drip_ms;
        uint8_t body_byte;
    } cases[] = {
        {"a byte every 50 ms", 50, 0x41},
        {"DLE pairs, a byte every 50 ms", 50, 0x10},
        {"a byte every 1.9 s, under the time-out of one byte", 1900, 0x41},
    };
    for (const auto& c : cases) {
        Bytes wire{0x02};
        wire.insert(wire.end(), 600, c.body_byte);
        answer_with(wire);
        port_->drip_ms = c.drip_ms;
        const uint32_t t0 = vp().now_ms;
        uint8_t reply[255] = {};
        EXPECT_EQ(link::link_receive(h, reply), link::kTimeout) << c.what;
        EXPECT_EQ(vp().now_ms - t0, 2192u) << c.what;
        EXPECT_EQ(port_->written, (Bytes{0x10})) << c.what;  // the go-ahead, no answer after
        EXPECT_EQ(port_->timeouts.read_total_constant, 2000u) << c.what;
        port_->drip_ms = 0;
    }
}
