// MIFARE Classic access conditions: the trailer rf_changeb3 builds, and the simulated card
// enforcing what a trailer allows for its data blocks, its keys and its access bits.
#include <gtest/gtest.h>

#include "support/mifare_fixture.h"

using namespace kq;
using kq::sim::Bytes;
namespace st = kq::sim::mifare_status;

namespace {
using MifareAccess = test::MifareTest;

const unsigned char kKeyA[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const unsigned char kKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
constexpr unsigned char kModeA = 0, kModeB = 4;

Bytes get(sim::MifareClassic& card, int block) {
    return Bytes(card.block(block).begin(), card.block(block).end());
}
}  // namespace

TEST_F(MifareAccess, TrailerLayoutAndAccessBitEncoding) {
    struct Case {
        unsigned char b0, b1, b2, b3;
        Bytes bits;
    } cases[] = {
        {0, 0, 0, 1, {0xFF, 0x07, 0x80}}, {4, 4, 4, 3, {0x78, 0x77, 0x88}},
        {0, 0, 0, 3, {0x7F, 0x07, 0x88}}, {1, 2, 4, 6, {0x53, 0xCE, 0x1A}},
        {7, 7, 7, 7, {0x00, 0xF0, 0xFF}}, {8, 9, 10, 11, {0x3F, 0x05, 0xAC}},
        {0, 1, 2, 3, {0x3F, 0x05, 0xAC}},
    };
    for (const auto& c : cases) {
        forget();
        reader().script(sim::ok());
        ASSERT_EQ(rf_changeb3(h, 1, kKeyA, c.b0, c.b1, c.b2, c.b3, 0x69, kKeyB), 0);
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, 0x47);
        Bytes expected = {7, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
        expected.insert(expected.end(), c.bits.begin(), c.bits.end());
        expected.insert(expected.end(), {0x69, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5});
        EXPECT_EQ(cmd.payload, expected) << int(c.b0) << int(c.b1) << int(c.b2) << int(c.b3);
    }
}

TEST_F(MifareAccess, TrailerBlockNumbersAndSectorsPastTheByte) {
    for (auto [sector, block] : {std::pair{0, 3}, {15, 63}, {63, 255}}) {
        forget();
        reader().script(sim::ok());
        rf_changeb3(h, static_cast<unsigned char>(sector), kKeyA, 0, 0, 0, 1, 0, kKeyB);
        EXPECT_EQ(only_command().payload[0], block) << sector;
    }
    forget();
    EXPECT_EQ(rf_changeb3(h, 64, kKeyA, 0, 0, 0, 1, 0, kKeyB), link::kRange);
    EXPECT_TRUE(reader().received.empty());
    // The reader's refusal comes back unchanged: here the sector is not authenticated.
    EXPECT_EQ(rf_changeb3(h, 1, kKeyA, 0, 0, 0, 1, 0, kKeyB), st::kNoCard);
}

TEST_F(MifareAccess, ReadOnlyForKeyAOnceTheNewTrailerIsWritten) {
    open_sector(1);
    const unsigned char data[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
    ASSERT_EQ(rf_write(h, 4, data), 0);
    // Block 0: read A|B, write B only (100); blocks 1, 2 transport; trailer 011 (keys and
    // access bits written with key B).
    ASSERT_EQ(rf_changeb3(h, 1, kKeyA, 4, 0, 0, 3, 0x69, kKeyB), 0);
    EXPECT_EQ(get(*card, 7), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x7E, 0x17, 0x88, 0x69,
                                    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));

    ASSERT_EQ(rf_load_key(h, kModeA, 1, kKeyA), 0);
    ASSERT_EQ(rf_load_key(h, kModeB, 1, kKeyB), 0);
    ASSERT_EQ(rf_HL_authentication(h, 1, 0, kModeA, 1), 0);
    const unsigned char other[16] = {};
    EXPECT_EQ(rf_write(h, 4, other), st::kAccessRefused);
    unsigned char back[16];
    ASSERT_EQ(rf_read(h, 4, back), 0);
    EXPECT_EQ(Bytes(back, back + 16), Bytes(data, data + 16));
    EXPECT_EQ(rf_write(h, 5, other), 0);  // block 1 keeps the transport conditions
    // Key A may no longer change the trailer; key B may.
    EXPECT_EQ(rf_changeb3(h, 1, kKeyA, 0, 0, 0, 1, 0x69, kKeyB), st::kAccessRefused);

    ASSERT_EQ(rf_HL_authentication(h, 1, 0, kModeB, 1), 0);
    ASSERT_EQ(rf_write(h, 4, other), 0);
    EXPECT_EQ(get(*card, 4), Bytes(16, 0));
    // Read back with key B: key A and key B hidden, the access bits and user byte shown.
    ASSERT_EQ(rf_read(h, 7, back), 0);
    EXPECT_EQ(Bytes(back, back + 16),
              (Bytes{0, 0, 0, 0, 0, 0, 0x7E, 0x17, 0x88, 0x69, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MifareAccess, TransportTrailerShowsKeyBAndRefusesKeyB) {
    ASSERT_EQ(rf_load_key(h, kModeB, 2, test::kTransportKey), 0);
    open_sector(2);
    unsigned char back[16];
    ASSERT_EQ(rf_read(h, 11, back), 0);
    EXPECT_EQ(Bytes(back, back + 16), (Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF}));
    // Where key B can be read it is data: after authenticating with it, every access fails.
    ASSERT_EQ(rf_HL_authentication(h, 1, 0, kModeB, 2), 0);
    EXPECT_EQ(rf_read(h, 8, back), st::kAccessRefused);
}

TEST_F(MifareAccess, DataBlockConditionsOfTheValueAndLockedForms) {
    open_sector(3);
    ASSERT_EQ(rf_load_key(h, kModeA, 3, kKeyA), 0);
    ASSERT_EQ(rf_load_key(h, kModeB, 3, kKeyB), 0);
    ASSERT_EQ(rf_initval(h, 12, 50), 0);
    ASSERT_EQ(rf_initval(h, 13, 50), 0);
    // Block 0 value block (110), block 1 decrement only (001), block 2 never (111),
    // trailer 011 so that key B is a key.
    ASSERT_EQ(rf_changeb3(h, 3, kKeyA, 6, 1, 7, 3, 0, kKeyB), 0);
    ASSERT_EQ(rf_HL_authentication(h, 1, 0, kModeA, 3), 0);
    EXPECT_EQ(rf_increment(h, 12, 1), st::kAccessRefused);  // increment needs key B
    EXPECT_EQ(rf_decrement(h, 12, 1), 0);
    EXPECT_EQ(rf_decrement(h, 13, 1), 0);
    EXPECT_EQ(rf_increment(h, 13, 1), st::kAccessRefused);
    unsigned char back[16];
    EXPECT_EQ(rf_read(h, 14, back), st::kAccessRefused);
    ASSERT_EQ(rf_HL_authentication(h, 1, 0, kModeB, 3), 0);
    EXPECT_EQ(rf_increment(h, 12, 10), 0);
    kq_ulong value = 0;
    ASSERT_EQ(rf_readval(h, 12, &value), 0);
    EXPECT_EQ(value, 59u);
    EXPECT_EQ(rf_read(h, 14, back), st::kAccessRefused);
}

TEST_F(MifareAccess, InconsistentAccessBitsAreNotWritten) {
    open_sector(1);
    const Bytes before = get(*card, 7);
    const unsigned char trailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                       0x81, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(rf_write(h, 7, trailer), st::kBadAccessBits);
    EXPECT_EQ(get(*card, 7), before);
    // The manufacturer block is never written.
    open_sector(0);
    const unsigned char zeros[16] = {};
    EXPECT_EQ(rf_write(h, 0, zeros), st::kAccessRefused);
}
