// MIFARE Classic high-level operations: the mode byte, the exact command sequences, where
// each stops and what it has written by then, and whole transactions on the simulated card
// with value copies that agree and that disagree.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/mifare_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::value_block;
using State = kq::sim::MifareClassic::State;
namespace st = kq::sim::mifare_status;

namespace {
class MifareHighLevel : public test::MifareTest {
  protected:
    void SetUp() override {
        MifareTest::SetUp();
        for (unsigned char sector = 0; sector < 16; ++sector)
            ASSERT_EQ(rf_load_key(h, 0, sector, test::kTransportKey), 0);
        forget();
    }
    void put(int block, const Bytes& data) {
        std::copy(data.begin(), data.end(), card->block(block).begin());
    }
    Bytes get(int block) { return Bytes(card->block(block).begin(), card->block(block).end()); }
    // The block byte of every command received since forget() (0x45 and 0x41-0x43 aside).
    std::vector<std::pair<uint8_t, uint8_t>> commands() const {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        for (const auto& c : reader_->received)
            out.emplace_back(c.code, c.payload.empty() ? 0 : c.payload[0]);
        return out;
    }
    // Replies to the n-th read (0x46) of `block` from now on with `reply` instead.
    void replace_read(uint8_t block, int nth, Bytes reply) {
        auto real = reader().handler(0x46);
        auto count = std::make_shared<int>(0);
        reader().on(0x46, [=](sim::Reader& r, std::span<const uint8_t> p) {
            if (p.size() == 1 && p[0] == block && ++*count == nth) return sim::ok(reply);
            return real(r, p);
        });
    }
};
}  // namespace

TEST_F(MifareHighLevel, ModeByteChoosesRequestAnticollisionAndKey) {
    for (unsigned char mode : {1, 6, 7}) ASSERT_EQ(rf_load_key(h, mode, 1, test::kTransportKey), 0);
    struct Case {
        unsigned char mode;
        uint8_t request;
        bool anticollision;
        uint8_t auth_mode;
    } cases[] = {
        {0x00, 0x00, true, 0},  {0x1D, 0x01, true, 7}, {0x06, 0x00, false, 1},
        {0x80, 0x80, false, 0}, {0x60, 0x00, true, 0}, {0x19, 0x01, true, 6},
    };
    for (const auto& c : cases) {
        card->state = State::idle;
        forget();
        unsigned char data[20];
        kq_ulong out = 0;
        rf_HL_read(h, c.mode, 5, serial(), data, &out);
        const auto got = commands();
        ASSERT_GE(got.size(), 4u) << int(c.mode);
        EXPECT_EQ(reader().received[0].payload, Bytes{c.request}) << int(c.mode);
        EXPECT_EQ(got[1].first == 0x42, c.anticollision) << int(c.mode);
        const auto& auth = reader().received[c.anticollision ? 3 : 2];
        EXPECT_EQ(auth.code, 0x44);
        EXPECT_EQ(auth.payload, (Bytes{c.auth_mode, 1})) << int(c.mode);
    }
}

TEST_F(MifareHighLevel, DecrementSendsItsFourteenCommandsAndKeepsBothCopies) {
    put(5, value_block(100, 5));
    put(6, value_block(100, 6));
    kq_ulong value = 0, snr_out = 0;
    ASSERT_EQ(rf_HL_decrement(h, 0x00, 1, 30, 0, &value, &snr_out), 0);
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {
        {0x41, 0x00}, {0x42, 0x00}, {0x43, 0x11}, {0x44, 0x00}, {0x46, 5}, {0x46, 6}, {0x46, 5},
        {0x49, 5},    {0x4B, 5},    {0x4A, 5},    {0x4B, 6},    {0x46, 5}, {0x46, 6}, {0x45, 0x00}};
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(reader().received[3].payload, (Bytes{0x00, 0x01}));
    EXPECT_EQ(reader().received[7].payload, (Bytes{5, 30, 0, 0, 0}));
    EXPECT_EQ(value, 70u);
    EXPECT_EQ(snr_out, serial());
    EXPECT_EQ(get(5), value_block(70, 5));
    kq_ulong backup = 0;
    std::memcpy(&backup, get(6).data(), 4);
    EXPECT_EQ(backup, 70u);
    EXPECT_EQ(card->state, State::halted);

    // Increment the same way, selected by the serial number given (mode bit 1).
    card->state = State::idle;
    forget();
    ASSERT_EQ(rf_HL_increment(h, 0x02, 1, 1000, serial(), &value, &snr_out), 0);
    EXPECT_EQ(commands()[1].first, 0x43);
    EXPECT_EQ(commands()[6], (std::pair<uint8_t, uint8_t>{0x48, 5}));
    EXPECT_EQ(value, 1070u);
    kq_ulong work = 0;
    std::memcpy(&work, get(5).data(), 4);
    std::memcpy(&backup, get(6).data(), 4);
    EXPECT_EQ(work, 1070u);
    EXPECT_EQ(backup, 1070u);
}

TEST_F(MifareHighLevel, ValueOperationsRefuseCopiesThatDisagree) {
    put(5, value_block(100, 5));
    put(6, value_block(99, 6));
    kq_ulong value = 0xAAAA, snr_out = 0xBBBB;
    EXPECT_EQ(rf_HL_decrement(h, 0, 1, 10, 0, &value, &snr_out), link::kVerify);
    for (const auto& c : reader().received) EXPECT_NE(c.code, 0x49);
    EXPECT_EQ(rf_HL_increment(h, 0, 1, 10, 0, &value, &snr_out), link::kVerify);
    for (const auto& c : reader().received) EXPECT_NE(c.code, 0x48);
    EXPECT_EQ(value, 0xAAAAu);
    EXPECT_EQ(snr_out, 0xBBBBu);
    EXPECT_EQ(reader().received.back().code, 0x46);  // no halt after a failure
    EXPECT_EQ(get(5), value_block(100, 5));
    // The initialisation writes both copies anew.
    kq_ulong snr = 0;
    ASSERT_EQ(rf_HL_initval(h, 0, 1, 100, &snr), 0);
    EXPECT_EQ(snr, serial());
    ASSERT_EQ(rf_HL_decrement(h, 1, 1, 10, 0, &value, &snr_out), 0);
    EXPECT_EQ(value, 90u);
}

TEST_F(MifareHighLevel, DecrementAboveTheValueStopsBeforeReadingTheBackup) {
    put(5, value_block(100, 5));
    put(6, value_block(100, 6));
    kq_ulong value = 0, snr_out = 0;
    EXPECT_EQ(rf_HL_decrement(h, 0, 1, 101, 0, &value, &snr_out), link::kDecrement);
    const auto got = commands();
    EXPECT_EQ(got.back(), (std::pair<uint8_t, uint8_t>{0x46, 5}));
    EXPECT_EQ(got.size(), 5u);
    // An increment to 0xFFFFFFFF, or one that carries past 2^32, stops after block 1's read.
    for (auto [stored, amount] : {std::pair<uint32_t, uint32_t>{0xFFFFFFF0, 0x0F},
                                  {0x20, 0xFFFFFFF0},
                                  {0xFFFFFFFF - 1, 5}}) {
        put(5, value_block(stored, 5));
        forget();
        EXPECT_EQ(rf_HL_increment(h, 0, 1, amount, 0, &value, &snr_out), link::kIncrement);
        EXPECT_EQ(commands().back(), (std::pair<uint8_t, uint8_t>{0x46, 5}));
        EXPECT_EQ(commands().size(), 5u);
        EXPECT_EQ(get(5), value_block(stored, 5));
    }
}

TEST_F(MifareHighLevel, AFreshCardIsNoValueStore) {
    // Zeros pass the host's loose check; the card itself refuses to count on them.
    kq_ulong value = 0, snr_out = 0;
    EXPECT_EQ(rf_HL_increment(h, 0, 1, 5, 0, &value, &snr_out), st::kNotValueBlock);
    EXPECT_EQ(rf_HL_decrement(h, 0, 1, 1, 0, &value, &snr_out), link::kDecrement);
    EXPECT_EQ(get(5), Bytes(16, 0));
    // Reads and writes work on it, and an initialisation makes it one.
    unsigned char data[20];
    kq_ulong nsnr = 0;
    ASSERT_EQ(rf_HL_read(h, 0, 4, 0, data, &nsnr), 0);
    EXPECT_EQ(Bytes(data, data + 16), Bytes(16, 0));
    // Each success halts the card: a request without bit 0 then finds none.
    kq_ulong snr = 0;
    EXPECT_EQ(rf_HL_initval(h, 0, 1, 7, &snr), st::kNoCard);
    ASSERT_EQ(rf_HL_initval(h, 1, 1, 7, &snr), 0);
    ASSERT_EQ(rf_HL_increment(h, 1, 1, 5, 0, &value, &snr_out), 0);
    EXPECT_EQ(value, 12u);
}

TEST_F(MifareHighLevel, FinalComparisonFailsWithTheNewValueAlreadyWritten) {
    put(5, value_block(100, 5));
    put(6, value_block(100, 6));
    replace_read(6, 2, value_block(12345, 6));  // the read of block 6 after the copy
    kq_ulong value = 0, snr_out = 0xBBBB;
    EXPECT_EQ(rf_HL_decrement(h, 0, 1, 1, 0, &value, &snr_out), link::kVerify);
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(snr_out, 0xBBBBu);
    EXPECT_EQ(commands().size(), 13u);
}

TEST_F(MifareHighLevel, WriteSequenceWithAndWithoutAnticollision) {
    const unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    kq_ulong snr = 0;
    ASSERT_EQ(rf_HL_write(h, 0, 9, &snr, data), 0);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44, 0x47, 0x46, 0x45}));
    EXPECT_EQ(reader().received[3].payload, (Bytes{0, 2}));
    EXPECT_EQ(snr, serial());
    EXPECT_EQ(get(9), Bytes(data, data + 16));
    card->state = State::idle;
    forget();
    ASSERT_EQ(rf_HL_writehex(h, 0x02, 10, &snr, "0102030405060708090A0B0C0D0E0F10"), 0);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x43, 0x44, 0x47, 0x46, 0x45}));
    EXPECT_EQ(get(10), Bytes(data, data + 16));
    forget();
    EXPECT_EQ(rf_HL_writehex(h, 0, 10, &snr, "0102030405060708090A0B0C0D0E0F1"), link::kRange);
    EXPECT_TRUE(reader().received.empty());
}

TEST_F(MifareHighLevel, WriteWhoseAuthenticationFailsHasAlreadyHandedBackTheSerial) {
    const unsigned char data[16] = {};
    kq_ulong snr = 0x01010101;
    // No key is stored under mode 3 (bits 2 to 4 of 0x0C).
    EXPECT_EQ(rf_HL_write(h, 0x0C, 9, &snr, data), st::kNoKey);
    EXPECT_EQ(snr, serial());
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44}));
}

TEST_F(MifareHighLevel, WriteThatReadsBackOtherDataFails) {
    replace_read(9, 1, Bytes(16, 0x99));
    const unsigned char data[16] = {1};
    kq_ulong snr = 0;
    EXPECT_EQ(rf_HL_write(h, 0, 9, &snr, data), link::kVerify);
    EXPECT_EQ(codes().back(), 0x46);
}

TEST_F(MifareHighLevel, ReadHandsBackTheBlockAndTheSerial) {
    const Bytes block = {0xAB, 0xCD, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xEF};
    put(8, block);
    unsigned char data[21];
    std::memset(data, 0xEE, sizeof data);
    kq_ulong nsnr = 0;
    ASSERT_EQ(rf_HL_read(h, 0, 8, 0, data, &nsnr), 0);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44, 0x46, 0x46, 0x45}));
    EXPECT_EQ(Bytes(data, data + 16), block);
    EXPECT_EQ(Bytes(data + 16, data + 20), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(data[20], 0xEE);
    EXPECT_EQ(nsnr, serial());

    char text[40];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(rf_HL_readhex(h, 1, 8, 0, text, &nsnr), 0);
    EXPECT_STREQ(text, "ABCD030405060708090A0B0C0D0E0FEF");
    // Two reads that differ: nothing handed back.
    replace_read(8, 2, Bytes(16, 0));
    std::memset(data, 0xEE, sizeof data);
    nsnr = 0x5555;
    EXPECT_EQ(rf_HL_read(h, 1, 8, 0, data, &nsnr), link::kVerify);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(nsnr, 0x5555u);
}

TEST_F(MifareHighLevel, InitvalWritesBothCopiesWithTheirOwnAddresses) {
    kq_ulong snr = 0;
    ASSERT_EQ(rf_HL_initval(h, 0, 2, 0x01020304, &snr), 0);
    EXPECT_EQ(codes(),
              (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44, 0x47, 0x47, 0x46, 0x46, 0x45}));
    const auto& w9 = reader().received[4].payload;
    const auto& w10 = reader().received[5].payload;
    EXPECT_EQ(w9[0], 9);
    EXPECT_EQ(Bytes(w9.begin() + 13, w9.end()), (Bytes{0x09, 0xF6, 0x09, 0xF6}));
    EXPECT_EQ(w10[0], 10);
    EXPECT_EQ(Bytes(w10.begin() + 13, w10.end()), (Bytes{0x0A, 0xF5, 0x0A, 0xF5}));
    EXPECT_EQ(get(9), value_block(0x01020304, 9));
    EXPECT_EQ(get(10), value_block(0x01020304, 10));
}

// A block read answered with status 0 but fewer than 16 bytes is -49 wherever the sequence
// reads (the block itself, a read-back, a value copy): nothing is handed back, the card is
// not halted, and the zeros that a short reply is not are never taken for data.
TEST_F(MifareHighLevel, ShortBlockRepliesAreFailuresNotData) {
    put(5, value_block(0, 5));
    put(6, value_block(0, 6));
    const unsigned char zeros[16] = {};
    const auto read = reader().handler(0x46);
    struct Case {
        const char* name;
        uint8_t block;
        int nth;  // which read of the block is short
        std::function<int16_t(unsigned char* out, kq_ulong* snr)> call;
        std::size_t reads;  // commands up to the short read
    } cases[] = {
        {"read, first", 8, 1, [&](auto o, auto n) { return rf_HL_read(h, 0, 8, 0, o, n); }, 5},
        {"read, second", 8, 2, [&](auto o, auto n) { return rf_HL_read(h, 0, 8, 0, o, n); }, 6},
        {"readhex", 8, 1,
         [&](auto o, auto n) { return rf_HL_readhex(h, 0, 8, 0, reinterpret_cast<char*>(o), n); },
         5},
        {"write's read-back", 9, 1,
         [&](auto, auto) {
             kq_ulong snr = 0;
             return rf_HL_write(h, 0, 9, &snr, zeros);
         },
         6},
        {"decrement, working copy", 5, 1,
         [&](auto o, auto n) {
             return rf_HL_decrement(h, 0, 1, 0, 0, reinterpret_cast<kq_ulong*>(o), n);
         },
         5},
        {"increment, backup", 6, 1,
         [&](auto o, auto n) {
             return rf_HL_increment(h, 0, 1, 1, 0, reinterpret_cast<kq_ulong*>(o), n);
         },
         6},
        {"initval, backup", 6, 1,
         [&](auto, auto) {
             kq_ulong snr = 0;
             return rf_HL_initval(h, 0, 1, 0, &snr);
         },
         8},
    };
    for (const auto& c : cases) {
        for (std::size_t n : {0, 15}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
            card->state = State::idle;
            forget();
            replace_read(c.block, c.nth, Bytes(n, 0));
            alignas(8) unsigned char out[40];
            std::memset(out, 0xEE, sizeof out);
            kq_ulong snr_out = 0xBBBB;
            EXPECT_EQ(c.call(out, &snr_out), link::kForm);
            EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(sizeof out, 0xEE));
            EXPECT_EQ(snr_out, 0xBBBBu);
            EXPECT_EQ(commands().size(), c.reads);
            EXPECT_EQ(commands().back(), (std::pair<uint8_t, uint8_t>{0x46, c.block}));
            reader().on(0x46, read);
        }
    }
}

// The initialisation reads both copies back and compares each with the value written: a
// card that kept neither write (both copies still agree with each other) fails.
TEST_F(MifareHighLevel, InitvalComparesBothCopiesWithTheValueWritten) {
    put(9, value_block(7, 9));
    put(10, value_block(7, 10));
    const auto write = reader().handler(0x47);
    struct Case {
        const char* name;
        std::vector<uint8_t> dropped;  // blocks whose write the card answers but does not keep
        int16_t status;
    } cases[] = {
        {"neither kept", {9, 10}, link::kVerify},
        {"backup not kept", {10}, link::kVerify},
        {"both kept", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card->state = State::idle;
        forget();
        reader().on(0x47, [&](sim::Reader& r, std::span<const uint8_t> p) {
            if (std::find(c.dropped.begin(), c.dropped.end(), p[0]) != c.dropped.end())
                return sim::ok();
            return write(r, p);
        });
        kq_ulong snr = 0;
        EXPECT_EQ(rf_HL_initval(h, 0, 2, 100, &snr), c.status);
        EXPECT_EQ(codes().back(), c.status == 0 ? 0x45 : 0x46);
    }
    reader().on(0x47, write);
}

// On a 4K card the sector of block b is the group b / 4 that the reader authenticates in
// the physical sector holding it: block 140 lies in the sixteen-block sector 32.
TEST_F(MifareHighLevel, FourKBlocksAreFoundThroughTheirGroupOfFour) {
    use_4k_card();
    ASSERT_EQ(rf_load_key(h, 0, 35, test::kTransportKey), 0);
    forget();
    const unsigned char data[16] = {0x14, 0x00};
    kq_ulong snr = 0;
    ASSERT_EQ(rf_HL_write(h, 0, 140, &snr, data), 0);
    EXPECT_EQ(reader().received[3].payload, (Bytes{0, 35}));
    EXPECT_EQ(get(140), Bytes(data, data + 16));
    // The value operations of sector number 33 keep their copies in blocks 133 and 134.
    ASSERT_EQ(rf_load_key(h, 0, 33, test::kTransportKey), 0);
    ASSERT_EQ(rf_HL_initval(h, 1, 33, 50, &snr), 0);
    kq_ulong value = 0, snr_out = 0;
    ASSERT_EQ(rf_HL_decrement(h, 1, 33, 8, 0, &value, &snr_out), 0);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(get(133), value_block(42, 133));
    EXPECT_EQ(get(134), value_block(42, 133));  // the copy keeps the working block's address
}

TEST_F(MifareHighLevel, ArgumentsRefusedBeforeAnythingIsSent) {
    kq_ulong snr = 0, value = 0, out = 0;
    EXPECT_EQ(rf_HL_initval(h, 0, 1, 0xFFFFFFFF, &snr), link::kForm);
    EXPECT_EQ(rf_HL_initval(h, 0, 64, 1, &snr), link::kRange);
    EXPECT_EQ(rf_HL_decrement(h, 0, 64, 1, 0, &value, &out), link::kRange);
    EXPECT_EQ(rf_HL_increment(h, 0, 200, 1, 0, &value, &out), link::kRange);
    EXPECT_TRUE(reader().received.empty());
    // Sector 63 is the last whose value blocks have block numbers (253 and 254).
    reader().field.clear();
    EXPECT_EQ(rf_HL_initval(h, 0, 63, 1, &snr), st::kNoCard);
}

TEST_F(MifareHighLevel, ValueTransactionOverAHidReader) {
    auto& hid = vp().add_hid();
    hid.reader->field.add<sim::MifareClassic>(std::vector<uint8_t>{0x99, 0x88, 0x77, 0x66});
    const ReaderHandle hh = rf_usbopen();
    ASSERT_EQ(hh, hid.handle);
    ASSERT_EQ(rf_load_key_hex(hh, 0, 3, "FFFFFFFFFFFF"), 0);
    kq_ulong snr = 0, value = 0, out = 0;
    ASSERT_EQ(rf_HL_initval(hh, 1, 3, 40, &snr), 0);
    EXPECT_EQ(snr, 0x66778899u);
    ASSERT_EQ(rf_HL_decrement(hh, 1, 3, 15, 0, &value, &out), 0);
    EXPECT_EQ(value, 25u);
    EXPECT_EQ(out, snr);
}
