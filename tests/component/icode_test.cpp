// I-CODE label exports through the virtual platform: payloads, argument checks, the time-slot
// count they share, the answer-byte checks, rf_config_mode, and a session with simulated
// labels.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "link/link.h"
#include "support/vicinity_field.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::bytes;
using kq::test::cat;

namespace {
using Icode = test::VicinityFieldTest;
// One block's worth of four distinct bytes. Tests pass it as write data and also as the serial
// number argument of rf_icode_halt, whose payload carries four bytes from that pointer.
const unsigned char kData[4] = {0x11, 0x22, 0x33, 0x44};
}  // namespace

TEST_F(Icode, EachExportSendsItsSubFunctionAndData) {
    unsigned char out[256];
    // No row below calls rf_icode_anticoll, so the shared slot count is still 1 and the write row
    // needs just one time-slot byte.
    const unsigned char field[1] = {0x0F};
    struct Case {
        const char* what;
        std::function<int16_t()> call;
        // The slot code sits in the top three bits of the byte after the sub-function: code 3
        // gives 0x60, and 0xFE with that code goes out as 0x7F. Bit 0 is set even for p = 0, hence
        // 0x01. The write row keeps only the low five bits of 0xE5, which leaves 0x05.
        Bytes payload;
    } cases[] = {
        {"config", [&] { return rf_icode_config(h, 0x0A, 0x0B); }, {0x01, 0x0A, 0x0B}},
        {"info", [&] { return rf_icode_get_info(h, out); }, {0x02}},
        {"set port", [&] { return rf_icode_set_port(h, 0x02); }, {0x03, 0x02}},
        {"get port", [&] { return rf_icode_get_port(h, out); }, {0x04}},
        {"read unselected 0 0",
         [&] { return rf_icode_read_unselected(h, 0x00, 0, 0, 1, out); },
         {0x05, 0x01, 0x00, 0x01}},
        {"read unselected 0xFE 3",
         [&] { return rf_icode_read_unselected(h, 0xFE, 3, 40, 200, out); },
         {0x05, 0x7F, 40, 200}},
        {"read 15 16", [&] { return rf_icode_read(h, 15, 16, out); }, {0x07, 0x0F, 0x10}},
        {"read 0 0", [&] { return rf_icode_read(h, 0, 0, out); }, {0x07, 0x00, 0x00}},
        {"write, one slot",
         [&] { return rf_icode_write(h, 0xE5, 15, kData, field, out); },
         {0x08, 0x05, 0x0F, 0x11, 0x22, 0x33, 0x44, 0x0F}},
        {"halt",
         [&] { return rf_icode_halt(h, 0xAB, kData, out); },
         {0x09, 0xAB, 0x11, 0x22, 0x33, 0x44}},
        {"reset quiet bit", [&] { return rf_reset_quiet_bit(h); }, {0x0A}},
        {"eas", [&] { return rf_eas(h, out); }, {0x0B}},
        {"config mode 0", [&] { return rf_config_mode(h, 0, 5); }, {0x01, 0x02, 0x05}},
    };
    for (auto& c : cases) {
        forget();
        reader().script(sim::ok({0x00}));
        // The result is ignored because the same 0x00 answer is wrong for some rows:
        // rf_icode_set_port with value 2 would report a failed acknowledgement. Only the bytes
        // sent are judged here.
        c.call();
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, 0x10) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
    }
}

// The slot count set by an anticollision is kept between calls, and rf_icode_write has no slot
// argument, so it takes the length of its time-slot field from that count.
TEST_F(Icode, AnticollisionChoosesTheTimeSlotsOfLaterExchanges) {
    EXPECT_EQ(rf_get_timeslots(), 1);
    unsigned char out[256];
    // Slot code 2 means 8 slots of 8 bytes, hence 64 reply bytes. The expected request byte 0x43
    // is 2 << 5 combined with p = 3.
    reader().script(sim::ok(Bytes(64, 0x5E)));
    ASSERT_EQ(rf_icode_anticoll(h, 0x03, 2, out), 0);
    EXPECT_EQ(only_command().payload, (Bytes{0x06, 0x43}));
    EXPECT_EQ(rf_get_timeslots(), 8);
    EXPECT_EQ(bytes(out, 64), Bytes(64, 0x5E));

    struct Case {
        uint8_t code;
        int slots;
        // Code 0 is one slot, and a code n above it is 2^(n+1) slots, so 3 gives 16 and 7 gives
        // 256. The field holds one bit per slot in whole bytes: 16 slots need 2 bytes, while 1 and
        // 4 slots still need 1.
        std::size_t field_bytes;
    } cases[] = {{0, 1, 1}, {1, 4, 1}, {3, 16, 2}, {6, 128, 16}, {7, 256, 32}};
    // Sized for the 256-slot case, where the write takes all 32 bytes; a shorter array would be
    // read past its end.
    const unsigned char field[32] = {0xC3};
    for (const auto& c : cases) {
        reader().script(sim::ok());
        ASSERT_EQ(rf_icode_anticoll(h, 0, c.code, out), 0);
        EXPECT_EQ(rf_get_timeslots(), c.slots);
        // Drops the anticollision command, so that only_command() finds the write alone.
        forget();
        reader().script(sim::ok());
        ASSERT_EQ(rf_icode_write(h, 0x25, 3, kData, field, out), 0);
        const Bytes payload = only_command().payload;
        // The 7 bytes ahead of the field are the sub-function, the masked first argument, the
        // block number and four data bytes. This has to be an ASSERT, since the next check reads
        // eight bytes from the payload.
        ASSERT_EQ(payload.size(), 7 + c.field_bytes) << c.slots;
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8),
                  (Bytes{0x08, 0x05, 0x03, 0x11, 0x22, 0x33, 0x44, 0xC3}));
    }
}

TEST_F(Icode, ASlotCodeAboveSevenChangesNothingAndSendsNothing) {
    unsigned char out[16];
    // Moves the slot count from 1 to 4 first, so the last check can tell an unchanged count from
    // one that was reset to its starting value.
    reader().script(sim::ok());
    ASSERT_EQ(rf_icode_anticoll(h, 0, 1, out), 0);
    forget();
    EXPECT_EQ(rf_icode_anticoll(h, 0, 8, out), link::kRange);
    EXPECT_EQ(rf_icode_read_unselected(h, 0, 0xFF, 0, 1, out), link::kRange);
    // The first block may be 0 to 15 and the count up to 16, each checked by itself: a start of 15
    // with a count of 16 is sent in the payload test above.
    EXPECT_EQ(rf_icode_read(h, 16, 1, out), link::kRange);
    EXPECT_EQ(rf_icode_read(h, 0, 17, out), link::kRange);
    EXPECT_EQ(rf_icode_write(h, 0, 16, kData, kData, out), link::kRange);
    // Only modes 0 and 1 exist for rf_config_mode, and another mode gives kForm rather than the
    // kRange of the block and slot checks.
    EXPECT_EQ(rf_config_mode(h, 2, 5), link::kForm);
    EXPECT_EQ(rf_config_mode(h, 0xFF, 5), link::kForm);
    EXPECT_TRUE(reader().received.empty());
    EXPECT_EQ(rf_get_timeslots(), 4);
}

// The slot count changes even when no label data comes back. After the timeout with code 4 it is
// 32, so a following rf_icode_write would take a four-byte field.
TEST_F(Icode, AFailedAnticollisionHasStillChosenItsSlots) {
    unsigned char out[16];
    std::memset(out, 0xEE, sizeof out);
    reader().faults.silent = true;
    EXPECT_EQ(rf_icode_anticoll(h, 0, 4, out), link::kTimeout);
    EXPECT_EQ(rf_get_timeslots(), 32);
    reader().faults.silent = false;
    reader().script(sim::fail(0x0C));
    EXPECT_EQ(rf_icode_anticoll(h, 0, 5, out), 0x0C);
    EXPECT_EQ(rf_get_timeslots(), 64);
    for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
}

TEST_F(Icode, AnswerBytesDecideTheCheckedExports) {
    struct Case {
        Bytes reply;
        // These two return the answer byte itself, so 0 is success and 0x35 comes back as 0x35.
        int16_t config;      // rf_icode_config and rf_reset_quiet_bit
        // The port write succeeds only if the first answer byte equals the value written. The
        // reply 0x02 0x00 therefore passes for value 2 and fails for value 0.
        int16_t set_port_2;  // rf_icode_set_port with value 2
        int16_t set_port_0;  // ... with value 0
    } cases[] = {
        {{0x00}, 0, link::kIcodeSetPortAck, 0},
        {{0x02, 0x00}, 2, 0, link::kIcodeSetPortAck},
        {{0x35}, 0x35, link::kIcodeSetPortAck, link::kIcodeSetPortAck},
        // A byte that did not arrive acknowledges nothing, not even 0.
        {{}, link::kAck, link::kIcodeSetPortAck, link::kIcodeSetPortAck},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.reply);
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_icode_config(h, 1, 2), c.config) << what;
        // A scripted reply serves one exchange, so it is queued again before each call.
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_reset_quiet_bit(h), c.config) << what;
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_icode_set_port(h, 2), c.set_port_2) << what;
        reader().script(sim::ok(c.reply));
        EXPECT_EQ(rf_icode_set_port(h, 0), c.set_port_0) << what;
        reader().script(sim::ok(c.reply));
        // Mode 0 goes out as the I-CODE configuration sub-function, and its answer byte is judged
        // the same way as for rf_icode_config.
        EXPECT_EQ(rf_config_mode(h, 0, 7), c.config) << what;
    }
}

TEST_F(Icode, CopiedExportsHandOverTheWholeReply) {
    // Each copied export gets every byte that arrived, also past the size of a full answer
    // for its slots; rf_get_datalen tells how many.
    const unsigned char field[1] = {0x01};
    std::array<unsigned char, 256> out;
    struct Case {
        const char* what;
        std::function<int16_t()> call;
    } cases[] = {
        {"info", [&] { return rf_icode_get_info(h, out.data()); }},
        {"eas", [&] { return rf_eas(h, out.data()); }},
        {"halt", [&] { return rf_icode_halt(h, 0, kData, out.data()); }},
        {"write", [&] { return rf_icode_write(h, 0, 1, kData, field, out.data()); }},
        {"read", [&] { return rf_icode_read(h, 0, 1, out.data()); }},
        {"read unselected", [&] { return rf_icode_read_unselected(h, 0, 0, 0, 1, out.data()); }},
        {"anticoll", [&] { return rf_icode_anticoll(h, 0, 0, out.data()); }},
    };
    // The anticollision row asks for one slot, which keeps the shared count at 1 as the write
    // row's one-byte field requires.
    for (auto& c : cases) {
        for (std::size_t n : {std::size_t{0}, std::size_t{6}, std::size_t{150}}) {
            out.fill(0xEE);
            Bytes reply(n);
            // The values run from 1 to at most 150, below the 0xEE filler, so the check of out[n]
            // can't be satisfied by a reply byte copied too far.
            for (std::size_t i = 0; i < n; ++i) reply[i] = static_cast<uint8_t>(i + 1);
            reader().script(sim::ok(reply));
            ASSERT_EQ(c.call(), 0) << c.what << n;
            EXPECT_EQ(rf_get_datalen(), static_cast<int>(n)) << c.what;
            EXPECT_EQ(bytes(out.data(), n), reply) << c.what;
            EXPECT_EQ(out[n], 0xEE) << c.what << n;
        }
        out.fill(0xEE);
        reader().script(sim::fail(0x0C));
        EXPECT_EQ(c.call(), 0x0C) << c.what;
        EXPECT_EQ(out[0], 0xEE) << c.what;
    }
}

TEST_F(Icode, PortByteNeedsAReplyByte) {
    unsigned char out[2] = {0xEE, 0xEE};
    reader().script(sim::ok({0x42, 0x43}));
    ASSERT_EQ(rf_icode_get_port(h, out), 0);
    // A longer reply still yields one byte: 0x43 is dropped and the filler behind the port byte
    // stays.
    EXPECT_EQ(bytes(out, 2), (Bytes{0x42, 0xEE}));
    reader().script(sim::ok({}));
    EXPECT_EQ(rf_icode_get_port(h, out), link::kForm);
    // The value left by the previous successful call is still there, because the empty reply
    // writes nothing.
    EXPECT_EQ(out[0], 0x42);
}

TEST_F(Icode, ConfigModeOneIsTheReadersConfigurationCommand) {
    ASSERT_EQ(rf_config_mode(h, 1, 5), 0);
    const auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x1A);
    EXPECT_EQ(cmd.payload, (Bytes{0x01, 0x05}));
    // No reply was scripted, so the simulated reader carried out the command and its I-CODE unit
    // holds the value.
    EXPECT_EQ(reader().part<sim::IcodeUnit>().config_mode_value, 5);
    reader().script(sim::fail(0x0C));
    EXPECT_EQ(rf_config_mode(h, 1, 5), 0x0C);
    reader().faults.silent = true;
    EXPECT_EQ(rf_config_mode(h, 1, 5), link::kTimeout);
}

// ---- a session with simulated labels ----

TEST_F(Icode, SixteenSlotAnticollisionThenReadWriteAndHalt) {
    const sim::Uid snr_a = sim::default_icode_serials()[0];                   // slot 12 with p = 0
    const sim::Uid snr_b = {0x45, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};  // slot 5
    auto& a = reader().field.add<sim::IcodeLabel>(snr_a);
    auto& b = reader().field.add<sim::IcodeLabel>(snr_b);
    a.blocks[2] = {0xA2, 0xA2, 0xA2, 0xA2};
    b.blocks[2] = {0xB2, 0xB2, 0xB2, 0xB2};

    unsigned char out[256];
    ASSERT_EQ(rf_icode_anticoll(h, 0, 3, out), 0);
    // 16 slots of 8 bytes each; the entry for slot k starts at 8 * k, so slot 12 is at offset 96.
    ASSERT_EQ(rf_get_datalen(), 128);
    EXPECT_EQ(bytes(out + 8 * 12, 8), Bytes(snr_a.begin(), snr_a.end()));
    EXPECT_EQ(bytes(out + 8 * 5, 8), Bytes(snr_b.begin(), snr_b.end()));
    EXPECT_EQ(bytes(out, 8), Bytes(8, 0x00));  // an empty slot

    // Blocks 1 and 2 in every slot: a status byte, then 8 bytes.
    ASSERT_EQ(rf_icode_read(h, 1, 2, out), 0);
    ASSERT_EQ(rf_get_datalen(), 16 * 9);
    // Block 1 holds the second half of the serial number, which is why bytes 4 to 7 of snr_a come
    // before the 0xA2 filler of block 2.
    EXPECT_EQ(bytes(out + 9 * 12, 9),
              cat({{0x00}, Bytes(snr_a.begin() + 4, snr_a.end()), Bytes(4, 0xA2)}));
    // Slot 5 starts at 45; the further 5 bytes skipped are its status and block 1.
    EXPECT_EQ(bytes(out + 9 * 5 + 5, 4), Bytes(4, 0xB2));
    EXPECT_EQ(out[0], 0x01);  // empty

    // Write block 6 only in slot 12 (bit 4 of the second byte).
    const unsigned char field[2] = {0x00, 0x10};
    ASSERT_EQ(rf_icode_write(h, 0, 6, kData, field, out), 0);
    ASSERT_EQ(rf_get_datalen(), 16);
    EXPECT_EQ(out[12], 0x00);
    // Label b sits in slot 5, but its bit was not set in the field, so the slot reports the same
    // status as an empty one.
    EXPECT_EQ(out[5], 0x01);
    EXPECT_EQ(a.blocks[6], (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(b.blocks[6], (std::array<uint8_t, 4>{}));
    // Slot 5 is bit 5 of the first byte, 0x20.
    const unsigned char serial_slot[2] = {0x20, 0x00};
    ASSERT_EQ(rf_icode_write(h, 0, 0, kData, serial_slot, out), 0);
    EXPECT_EQ(out[5], 0x03);  // the serial number is read-only

    // Halt label a; it stays out of anticollisions until the quiet bits are reset.
    ASSERT_EQ(rf_icode_halt(h, 0, snr_a.data(), out), 0);
    EXPECT_EQ(out[12], 0x00);
    ASSERT_EQ(rf_icode_anticoll(h, 0, 3, out), 0);
    EXPECT_EQ(bytes(out + 8 * 12, 8), Bytes(8, 0x00));
    EXPECT_EQ(bytes(out + 8 * 5, 8), Bytes(snr_b.begin(), snr_b.end()));
    ASSERT_EQ(rf_reset_quiet_bit(h), 0);
    ASSERT_EQ(rf_icode_anticoll(h, 0, 3, out), 0);
    EXPECT_EQ(bytes(out + 8 * 12, 8), Bytes(snr_a.begin(), snr_a.end()));

    // p's low bits move the labels: with p = 1 in four slots they answer in slots 1 and 2.
    ASSERT_EQ(rf_icode_anticoll(h, 0x01, 1, out), 0);
    // Four slots of 8 bytes. The positions follow from 12 mod 4 + 1 = 1 for label a and 5 mod 4 +
    // 1 = 2 for label b.
    ASSERT_EQ(rf_get_datalen(), 32);
    EXPECT_EQ(bytes(out + 8 * 1, 8), Bytes(snr_a.begin(), snr_a.end()));
    EXPECT_EQ(bytes(out + 8 * 2, 8), Bytes(snr_b.begin(), snr_b.end()));
    ASSERT_EQ(rf_icode_anticoll(h, 0, 0, out), 0);  // one slot: they collide
    EXPECT_EQ(bytes(out, 8), Bytes(8, 0xFF));

    // A single byte is enough only because the reader answers with one; rf_eas copies as many
    // bytes as arrive.
    unsigned char eas = 0xEE;
    ASSERT_EQ(rf_eas(h, &eas), 0);
    EXPECT_EQ(eas, 0);
    b.eas = true;
    ASSERT_EQ(rf_eas(h, &eas), 0);
    EXPECT_EQ(eas, 1);
}

// The reader's slot replies go up to the longest reply frame (255 data bytes), on either
// link; only what no frame carries is refused with its frame status (0x0D).
TEST_F(Icode, SlotRepliesGoUpToTheLongestFrame) {
    struct Case {
        const char* what;
        std::function<int16_t(unsigned char*)> call;
        int16_t result;
        // A read gives 1 + 4 * blocks bytes per slot: 3 blocks in 16 slots make 208, which fits,
        // and 4 blocks make 272, which does not. A value of -1 skips the length check.
        int length;  // rf_get_datalen afterwards
    } cases[] = {
        {"16-slot anticollision", [&](auto o) { return rf_icode_anticoll(h, 0, 3, o); }, 0, 128},
        {"read of 3 blocks in 16 slots", [&](auto o) { return rf_icode_read(h, 0, 3, o); }, 0,
         16 * 13},
        {"unselected read of 3 blocks in 16 slots",
         [&](auto o) { return rf_icode_read_unselected(h, 0, 3, 0, 3, o); }, 0, 16 * 13},
        {"unselected read of 4 blocks in 16 slots (272 bytes)",
         [&](auto o) { return rf_icode_read_unselected(h, 0, 3, 0, 4, o); }, 0x0D, -1},
        {"32-slot anticollision (256 bytes)",
         [&](auto o) { return rf_icode_anticoll(h, 0, 4, o); }, 0x0D, -1},
    };
    for (const bool hid : {false, true}) {
        vp().reset();
        link::reset_link_state_for_tests();
        h = hid ? open_hid() : open_serial();
        reader().field.add<sim::IcodeLabel>(sim::default_icode_serials()[0]);
        // The order of the rows matters: the plain read carries no slot code and gets its 16 slots
        // from the anticollision in the first row.
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (hid ? ", HID" : ", serial"));
            unsigned char out[256];
            // Clears the length of the previous reply, so a stale value can't pass the check
            // below.
            link::reply_length = 0;
            EXPECT_EQ(c.call(out), c.result);
            if (c.length >= 0) {
                EXPECT_EQ(rf_get_datalen(), c.length);
            }
        }
    }
}
