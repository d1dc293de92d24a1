// MIFARE Classic block and value operations: block and value formats byte by byte, the
// host-side checks that stop a command before it is sent, the short value block, and value
// transactions against the simulated card's value register and access conditions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/mifare_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::value_block;
namespace st = kq::sim::mifare_status;

namespace {
using MifareBlocks = test::MifareTest;

void put(sim::MifareClassic& card, int block, const Bytes& data) {
    std::copy(data.begin(), data.end(), card.block(block).begin());
}
Bytes get(sim::MifareClassic& card, int block) {
    return Bytes(card.block(block).begin(), card.block(block).end());
}
}  // namespace

TEST_F(MifareBlocks, BlocksAreWrittenAndReadBack) {
    open_sector(1);
    const unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(rf_write(h, 5, data), 0);
    auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x47);
    EXPECT_EQ(cmd.payload, (Bytes{5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    unsigned char back[17];
    std::memset(back, 0xEE, sizeof back);
    forget();
    ASSERT_EQ(rf_read(h, 5, back), 0);
    cmd = only_command();
    EXPECT_EQ(cmd.code, 0x46);
    EXPECT_EQ(cmd.payload, Bytes{5});
    EXPECT_EQ(std::memcmp(back, data, 16), 0);
    EXPECT_EQ(back[16], 0xEE);  // a block is 16 bytes, whatever the reply carries
    reader().script(sim::ok(Bytes(20, 0x77)));
    ASSERT_EQ(rf_read(h, 5, back), 0);
    EXPECT_EQ(back[15], 0x77);
    EXPECT_EQ(back[16], 0xEE);
}

TEST_F(MifareBlocks, HexTwinsConvertAndRefuseBadText) {
    open_sector(1);
    ASSERT_EQ(rf_write_hex(h, 4, "abCDef0123456789ABCDEF0123456789 trailing"), 0);
    EXPECT_EQ(get(*card, 4), (Bytes{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                                    0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}));
    char text[34];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(rf_read_hex(h, 4, text), 0);
    EXPECT_STREQ(text, "ABCDEF0123456789ABCDEF0123456789");
    forget();
    EXPECT_EQ(rf_write_hex(h, 4, "ABCDEF0123456789 BCDEF0123456789"), link::kRange);
    EXPECT_EQ(rf_write_hex(h, 4, "ABCD"), link::kRange);
    EXPECT_TRUE(reader().received.empty());
    // A failed read leaves the text alone.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(rf_read_hex(h, 8, text), st::kNotAuthenticated);
    EXPECT_EQ(text[0], 'x');
}

TEST_F(MifareBlocks, InitvalWritesTheValueBlockFormat) {
    struct Case {
        unsigned char block;
        kq_ulong value;
        Bytes written;
    } cases[] = {
        {5, 100, {0x64, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF, 0x64, 0, 0, 0, 0x05, 0xFA, 0x05, 0xFA}},
        {13,
         0xFFFFFFFE,
         {0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x0D, 0xF2, 0x0D, 0xF2}},
    };
    for (const auto& c : cases) {
        forget();
        reader().script(sim::ok());
        EXPECT_EQ(rf_initval(h, c.block, c.value), 0);
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, 0x47);
        EXPECT_EQ(cmd.payload[0], c.block);
        EXPECT_EQ(Bytes(cmd.payload.begin() + 1, cmd.payload.end()), c.written);
    }
    forget();
    EXPECT_EQ(rf_initval(h, 5, 0xFFFFFFFF), link::kForm);
    EXPECT_TRUE(reader().received.empty());
}

TEST_F(MifareBlocks, ReadvalChecksLooselyAndReportsReadFailures) {
    struct Case {
        const char* what;
        Bytes block;
        int16_t status;
        kq_ulong value;
    } cases[] = {
        {"zeros", Bytes(16, 0), 0, 0},
        {"complement changed",
         [] {
             auto b = value_block(1000, 5);
             b[5] ^= 0xFF;
             return b;
         }(),
         0, 1000},
        {"address complement not checked",
         [] {
             auto b = value_block(7, 5);
             b[13] = b[15] = 0;
             return b;
         }(),
         0, 7},
        {"byte 9 differs",
         [] {
             auto b = value_block(1000, 5);
             b[9] ^= 1;
             return b;
         }(),
         link::kForm, 0},
        {"byte 14 differs",
         [] {
             auto b = value_block(1000, 5);
             b[14] ^= 1;
             return b;
         }(),
         link::kForm, 0},
        {"byte 15 differs",
         [] {
             auto b = value_block(1000, 5);
             b[15] ^= 1;
             return b;
         }(),
         link::kForm, 0},
    };
    for (const auto& c : cases) {
        kq_ulong value = 0xABCD;
        reader().script(sim::ok(c.block));
        EXPECT_EQ(rf_readval(h, 5, &value), c.status) << c.what;
        EXPECT_EQ(value, c.status == 0 ? c.value : 0xABCD) << c.what;
    }
    reader().script(sim::fail(0x22));
    kq_ulong value = 0;
    EXPECT_EQ(rf_readval(h, 5, &value), link::kValueRead);
}

// A block read answered with status 0 but fewer than 16 bytes (none, or 15) hands back
// nothing and computes nothing: -49, or -64 from the value commands that take every failed
// read of the value as -64; the caller's buffer is left alone and nothing more is sent.
TEST_F(MifareBlocks, ShortBlockRepliesAreFailuresNotData) {
    const Bytes data(16, 0);  // what the zeros of a short reply would have matched
    const std::vector<sim::Reply> selection = {sim::ok({4, 0}), sim::ok({8}), sim::ok()};
    struct Case {
        const char* name;
        std::vector<sim::Reply> before;  // the replies of the steps before the read
        std::function<int16_t(unsigned char*)> call;
        int16_t status;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"rf_read", {}, [&](auto o) { return rf_read(h, 5, o); }, link::kForm, {0x46}},
        {"rf_read_hex", {}, [&](auto o) { return rf_read_hex(h, 5, reinterpret_cast<char*>(o)); },
         link::kForm, {0x46}},
        {"rf_readval", {},
         [&](auto o) { return rf_readval(h, 5, reinterpret_cast<kq_ulong*>(o)); }, link::kForm,
         {0x46}},
        {"rf_readval_ml", {},
         [&](auto o) { return rf_readval_ml(h, reinterpret_cast<unsigned short*>(o)); },
         link::kForm, {0x46}},
        {"rf_decrement_ml", {sim::fail(0x01)}, [&](auto) { return rf_decrement_ml(h, 1); },
         link::kForm, {0x55, 0x46}},
        {"rf_increment", {}, [&](auto) { return rf_increment(h, 5, 1); }, link::kValueRead,
         {0x46}},
        {"rf_decrement", {}, [&](auto) { return rf_decrement(h, 5, 0); }, link::kValueRead,
         {0x46}},
        {"rf_check_write", selection,
         [&](auto) { return rf_check_write(h, serial(), 0, 5, data.data()); }, link::kForm,
         {0x41, 0x43, 0x44, 0x46}},
    };
    for (const auto& c : cases) {
        for (std::size_t n : {0, 15}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
            forget();
            for (const auto& r : c.before) reader().script(r);
            reader().script(sim::ok(Bytes(n, 0)));
            alignas(8) unsigned char out[40];
            std::memset(out, 0xEE, sizeof out);
            EXPECT_EQ(c.call(out), c.status);
            EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0xEE));
            EXPECT_EQ(codes(), c.codes);
        }
    }
}

TEST_F(MifareBlocks, IncrementAndDecrementStopOnTheHostBeforeTheCardCommand) {
    open_sector(1);
    // A sum of 0xFFFFFFFF, or one that carries past 2^32 (a caller's -16 on a value of
    // 0x20 would leave 0x10), is refused after the read.
    struct Refused {
        uint32_t stored, amount;
    } refused[] = {{0x10, 0xFFFFFFEF}, {0x20, 0xFFFFFFF0}, {1, 0xFFFFFFFF}, {0xFFFFFFFE, 2}};
    for (const auto& r : refused) {
        put(*card, 5, value_block(r.stored, 5));
        forget();
        EXPECT_EQ(rf_increment(h, 5, r.amount), link::kIncrement) << r.stored << " " << r.amount;
        EXPECT_EQ(codes(), std::vector<uint8_t>{0x46});
        EXPECT_EQ(get(*card, 5), value_block(r.stored, 5));
    }
    put(*card, 5, value_block(0x10, 5));
    forget();
    EXPECT_EQ(rf_decrement(h, 5, 0x11), link::kDecrement);
    EXPECT_EQ(codes(), std::vector<uint8_t>{0x46});
    forget();
    ASSERT_EQ(rf_decrement(h, 5, 0x10), 0);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x46, 0x49, 0x4B}));
    EXPECT_EQ(reader().received[1].payload, (Bytes{5, 0x10, 0, 0, 0}));
    EXPECT_EQ(reader().received[2].payload, Bytes{5});
    EXPECT_EQ(get(*card, 5), value_block(0, 5));
    forget();
    ASSERT_EQ(rf_increment(h, 5, 0x01020304), 0);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x46, 0x48, 0x4B}));
    EXPECT_EQ(reader().received[1].payload, (Bytes{5, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(get(*card, 5), value_block(0x01020304, 5));
    // Not a value block: -64 from both, nothing more sent.
    put(*card, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    forget();
    EXPECT_EQ(rf_increment(h, 6, 1), link::kValueRead);
    EXPECT_EQ(rf_decrement(h, 6, 1), link::kValueRead);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x46, 0x46}));
    // The host's check is looser than the card's: the card refuses what the host let by.
    put(*card, 6, Bytes(16, 0x5A));
    EXPECT_EQ(rf_increment(h, 6, 1), st::kNotValueBlock);
}

TEST_F(MifareBlocks, RestoreAndTransferCopyAValueBlock) {
    open_sector(2);
    ASSERT_EQ(rf_initval(h, 9, 500), 0);
    ASSERT_EQ(rf_restore(h, 9), 0);
    ASSERT_EQ(rf_transfer(h, 10), 0);
    kq_ulong copy = 0;
    ASSERT_EQ(rf_readval(h, 10, &copy), 0);
    EXPECT_EQ(copy, 500u);
    ASSERT_EQ(rf_decrement_transfer(h, 10, 0x123), 0);
    EXPECT_EQ(reader().received.back().code, 0x57);
    EXPECT_EQ(reader().received.back().payload, (Bytes{10, 0x23, 0x01, 0, 0}));
    ASSERT_EQ(rf_readval(h, 10, &copy), 0);
    EXPECT_EQ(copy, 500u - 0x123);
    // The card's own rules: a transfer needs a value in the register, a value command a
    // value block, and both stay inside the authenticated sector.
    EXPECT_EQ(rf_transfer(h, 10), st::kNoValue);
    EXPECT_EQ(rf_restore(h, 8), st::kNotValueBlock);
    EXPECT_EQ(rf_restore(h, 5), st::kNotAuthenticated);
    EXPECT_EQ(rf_restore(h, 11), st::kAccessRefused);  // the trailer
}

TEST_F(MifareBlocks, ShortValueBlockInBlockFour) {
    open_sector(1);
    ASSERT_EQ(rf_initval_ml(h, 0x1234), 0);
    EXPECT_EQ(get(*card, 4), (Bytes{0x34, 0x12, 0xCB, 0xED, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    unsigned short value = 0;
    ASSERT_EQ(rf_readval_ml(h, &value), 0);
    EXPECT_EQ(value, 0x1234);

    put(*card, 4, {0, 0, 0, 0, 0x78, 0x56, 0x87, 0xA9, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(rf_readval_ml(h, &value), 0);
    EXPECT_EQ(value, 0x5678);
    put(*card, 4, {0, 0, 0, 0, 0x78, 0x56, 0x87, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0});
    value = 0x4242;
    EXPECT_EQ(rf_readval_ml(h, &value), link::kRange);
    EXPECT_EQ(value, 0x4242);
    reader().script(sim::fail(0x21));
    EXPECT_EQ(rf_readval_ml(h, &value), link::kValueRead);
}

// The port query decides by its status alone: an answer with or without a port byte.
TEST_F(MifareBlocks, DecrementMlUsesTheOneCommandWhenThePortQueryIsAnswered) {
    for (const Bytes& port : {Bytes{0}, Bytes{}}) {
        forget();
        reader().script(sim::ok(port));
        reader().script(sim::ok());
        ASSERT_EQ(rf_decrement_ml(h, 0x0102), 0);
        ASSERT_EQ(reader().received.size(), 2u);
        EXPECT_EQ(reader().received[0].code, 0x55);
        EXPECT_TRUE(reader().received[0].payload.empty());
        EXPECT_EQ(reader().received[1].code, 0x57);
        EXPECT_EQ(reader().received[1].payload, (Bytes{0x04, 0x02, 0x01, 0x00, 0x00}));
    }
}

TEST_F(MifareBlocks, DecrementMlOtherwiseDecrementsTheValidCopyWithoutTransfer) {
    struct Case {
        Bytes block4;
        int16_t status;
        uint8_t address;
    } cases[] = {
        {{0x34, 0x12, 0xCB, 0xED, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 4},
        {{0, 0, 0, 0, 0x78, 0x56, 0x87, 0xA9, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 5},
        {Bytes(16, 0), link::kRange, 0},
    };
    for (const auto& c : cases) {
        forget();
        reader().script(sim::fail(0x01));  // no answer to the port query
        reader().script(sim::ok(c.block4));
        if (c.status == 0) reader().script(sim::ok());
        EXPECT_EQ(rf_decrement_ml(h, 0x0102), c.status);
        if (c.status != 0) {
            EXPECT_EQ(codes(), (std::vector<uint8_t>{0x55, 0x46}));
            continue;
        }
        EXPECT_EQ(codes(), (std::vector<uint8_t>{0x55, 0x46, 0x49}));
        EXPECT_EQ(reader().received[1].payload, Bytes{4});
        EXPECT_EQ(reader().received[2].payload, (Bytes{c.address, 0x02, 0x01, 0x00, 0x00}));
    }
    forget();
    reader().script(sim::fail(0x01));
    reader().script(sim::fail(0x02));
    EXPECT_EQ(rf_decrement_ml(h, 1), link::kValueRead);
}

TEST_F(MifareBlocks, CheckWriteVerifiesWithoutWriting) {
    ASSERT_EQ(rf_load_key(h, 0, 1, test::kTransportKey), 0);
    const Bytes data = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    put(*card, 6, data);
    forget();
    EXPECT_EQ(rf_check_write(h, serial(), 0, 6, data.data()), 0);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x43, 0x44, 0x46}));
    EXPECT_EQ(reader().received[0].payload, Bytes{0x01});
    EXPECT_EQ(reader().received[1].payload, (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(reader().received[2].payload, (Bytes{0x00, 0x01}));
    EXPECT_EQ(reader().received[3].payload, Bytes{6});
    Bytes other = data;
    other[15] ^= 1;
    EXPECT_EQ(rf_check_write(h, serial(), 0, 6, other.data()), link::kVerify);
    EXPECT_EQ(rf_check_writehex(h, serial(), 0, 6, "09080706050403020100010203040506"), 0);
    forget();
    EXPECT_EQ(rf_check_writehex(h, serial(), 0, 6, "0908070605040302010001020304050G"),
              link::kRange);
    EXPECT_TRUE(reader().received.empty());
    EXPECT_EQ(rf_check_write(h, serial(), 8, 6, data.data()), link::kRange);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x43}));
    EXPECT_EQ(rf_check_write(h, 0x01020304, 0, 6, data.data()), st::kNoCard);
    for (const auto& c : reader().received) EXPECT_NE(c.code, 0x47);
}

// A sector number s names the blocks 4s to 4s + 3 on a 4K card too: the reader
// authenticates the sixteen-block sector that holds block 4s, so numbers 32 to 35 open
// physical sector 32 (blocks 128 to 143), ..., 60 to 63 physical sector 39 (240 to 255).
TEST_F(MifareBlocks, FourKSectorNumbersNameGroupsOfFourBlocks) {
    use_4k_card();
    const unsigned char data[16] = {0x39};
    for (int s : {0, 31, 32, 35, 36, 50, 60, 63}) {
        SCOPED_TRACE(s);
        const int first = s < 32 ? 4 * s : 128 + 16 * ((s - 32) / 4);  // of the physical sector
        const int last = s < 32 ? first + 3 : first + 15;
        ASSERT_EQ(rf_load_key(h, 0, static_cast<unsigned char>(s), test::kTransportKey), 0);
        open_sector(s);
        // Every block of the group is inside the authenticated sector, and so is the rest of
        // its physical sector; the block before it is not.
        for (int b = std::max(4 * s, 1); b < 4 * s + 3; ++b)  // block 0 is read-only
            EXPECT_EQ(rf_write(h, static_cast<unsigned char>(b), data), 0) << b;
        if (4 * s + 3 != last) {  // not a trailer: a data block like the others
            EXPECT_EQ(rf_write(h, static_cast<unsigned char>(4 * s + 3), data), 0);
        }
        if (first > 0) {
            EXPECT_EQ(rf_write(h, static_cast<unsigned char>(first - 1), data),
                      st::kNotAuthenticated);
        }
        unsigned char back[16];
        ASSERT_EQ(rf_read(h, static_cast<unsigned char>(last), back), 0);  // the trailer
        EXPECT_EQ(Bytes(back + 6, back + 10), (Bytes{0xFF, 0x07, 0x80, 0x69}));
        EXPECT_EQ(get(*card, 4 * s + 1)[0], 0x39);
    }
}
