// MIFARE Classic access conditions: the trailer rf_changeb3 builds, and the simulated card
// enforcing what a trailer allows for its data blocks, its keys and its access bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "support/mifare_fixture.h"

using namespace kq;
using kq::sim::Bytes;
using kq::test::value_block;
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

// Sector s has its trailer at block 4s + 3. From 32 on that block is a 4K card's trailer
// only when s mod 4 is 3 (the last group of a sixteen-block sector); the other numbers, and
// those past 63, are refused before anything is sent.
TEST_F(MifareAccess, TrailerBlockNumbersAndSectorsPastTheByte) {
    for (auto [sector, block] :
         {std::pair{0, 3}, {15, 63}, {31, 127}, {35, 143}, {39, 159}, {63, 255}}) {
        forget();
        reader().script(sim::ok());
        rf_changeb3(h, static_cast<unsigned char>(sector), kKeyA, 0, 0, 0, 1, 0, kKeyB);
        EXPECT_EQ(only_command().payload[0], block) << sector;
    }
    for (int sector : {32, 33, 34, 36, 61, 62, 64, 255}) {
        forget();
        EXPECT_EQ(rf_changeb3(h, static_cast<unsigned char>(sector), kKeyA, 0, 0, 0, 1, 0, kKeyB),
                  link::kRange)
            << sector;
        EXPECT_TRUE(reader().received.empty());
    }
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

namespace {
using KeyType = sim::MifareClassic::KeyType;

// Whether an access condition cell ("A", "B", "AB" or "-") grants the key used.
bool grants(const char* cell, KeyType key) {
    return std::strchr(cell, key == KeyType::a ? 'A' : 'B') != nullptr;
}

sim::Key key_of(const unsigned char (&k)[6]) {
    sim::Key out;
    std::copy(k, k + 6, out.begin());
    return out;
}

class MifareAccessTable : public MifareAccess {
  protected:
    // Sector 1 back to its transport trailer, then the trailer that rf_changeb3 writes for
    // these access conditions (keys kKeyA and kKeyB, user byte 0x69).
    void condition(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3) {
        Bytes transport(16, 0xFF);
        transport[6] = 0xFF, transport[7] = 0x07, transport[8] = 0x80, transport[9] = 0x69;
        std::copy(transport.begin(), transport.end(), card->block(7).begin());
        open_sector(1);
        ASSERT_EQ(rf_changeb3(h, 1, kKeyA, b0, b1, b2, b3, 0x69, kKeyB), 0);
    }
    uint8_t authenticate(KeyType key) {
        return card->authenticate(1, key, key_of(key == KeyType::a ? kKeyA : kKeyB));
    }
};
}  // namespace

// The data block conditions of the MIFARE Classic datasheet, with a trailer (011) under
// which key B is a key: read, write, increment, and decrement / restore / transfer.
TEST_F(MifareAccessTable, DataBlocksFollowTheDatasheet) {
    struct Row {
        const char *read, *write, *increment, *decrement;
    } rows[8] = {
        {"AB", "AB", "AB", "AB"},  // 000
        {"AB", "-", "-", "AB"},    // 001
        {"AB", "-", "-", "-"},     // 010
        {"B", "B", "-", "-"},      // 011
        {"AB", "B", "-", "-"},     // 100
        {"B", "-", "-", "-"},      // 101
        {"AB", "B", "B", "AB"},    // 110
        {"-", "-", "-", "-"},      // 111
    };
    const unsigned char data[16] = {0x5A};
    for (unsigned char c = 0; c < 8; ++c) {
        for (KeyType key : {KeyType::a, KeyType::b}) {
            SCOPED_TRACE(testing::Message()
                         << "C1C2C3 " << int(c) << " key " << (key == KeyType::a ? 'A' : 'B'));
            condition(c, c, c, 3);
            for (int b = 4; b < 7; ++b) {
                const Bytes v = value_block(100, static_cast<uint8_t>(b));
                std::copy(v.begin(), v.end(), card->block(b).begin());
            }
            ASSERT_EQ(authenticate(key), st::kOk);
            const auto ok_if = [&](const char* cell) {
                return grants(cell, key) ? st::kOk : st::kAccessRefused;
            };
            std::array<uint8_t, 16> out{};
            EXPECT_EQ(card->read(4, out), ok_if(rows[c].read));
            EXPECT_EQ(card->increment(5, 1), ok_if(rows[c].increment));
            EXPECT_EQ(card->decrement(6, 1), ok_if(rows[c].decrement));
            if (grants(rows[c].decrement, key)) {
                EXPECT_EQ(card->transfer(6), st::kOk);
                EXPECT_EQ(card->restore(4), st::kOk);
                EXPECT_EQ(card->transfer(4), st::kOk);
            } else {
                EXPECT_EQ(card->restore(4), st::kAccessRefused);
            }
            EXPECT_EQ(card->write(5, data), ok_if(rows[c].write));
        }
    }
}

// The sector trailer conditions of the datasheet. Key A is never read; where key B can be
// read, authenticating with key B opens nothing. A trailer write changes only the parts its
// condition lets the key write.
TEST_F(MifareAccessTable, TrailersFollowTheDatasheet) {
    struct Row {
        const char *key_a_write, *bits_read, *bits_write, *key_b_read, *key_b_write;
    } rows[8] = {
        {"A", "A", "-", "A", "A"},   // 000
        {"A", "A", "A", "A", "A"},   // 001 transport configuration
        {"-", "A", "-", "A", "-"},   // 010
        {"B", "AB", "B", "-", "B"},  // 011
        {"B", "AB", "-", "-", "B"},  // 100
        {"-", "AB", "B", "-", "-"},  // 101
        {"-", "AB", "-", "-", "-"},  // 110
        {"-", "AB", "-", "-", "-"},  // 111
    };
    const Bytes new_a = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
    const Bytes new_b = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
    for (unsigned char c = 0; c < 8; ++c) {
        for (KeyType key : {KeyType::a, KeyType::b}) {
            SCOPED_TRACE(testing::Message()
                         << "C1C2C3 " << int(c) << " key " << (key == KeyType::a ? 'A' : 'B'));
            condition(0, 0, 0, c);
            const Bytes before = get(*card, 7);
            const Bytes bits(before.begin() + 6, before.begin() + 10);
            ASSERT_EQ(authenticate(key), st::kOk);
            const Row& r = rows[c];
            std::array<uint8_t, 16> out{};
            const uint8_t read = card->read(7, out);
            if (!grants(r.bits_read, key)) {
                EXPECT_EQ(read, st::kAccessRefused);
            } else {
                ASSERT_EQ(read, st::kOk);
                EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), Bytes(6, 0));
                EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 10), bits);
                EXPECT_EQ(Bytes(out.begin() + 10, out.end()),
                          grants(r.key_b_read, key) ? Bytes(kKeyB, kKeyB + 6) : Bytes(6, 0));
            }
            // The same access bits with another user byte: byte 9 goes with the access bits.
            Bytes trailer = new_a;
            trailer.insert(trailer.end(), bits.begin(), bits.end() - 1);
            trailer.push_back(0x96);
            trailer.insert(trailer.end(), new_b.begin(), new_b.end());
            const bool a = grants(r.key_a_write, key), w = grants(r.bits_write, key),
                       b = grants(r.key_b_write, key);
            EXPECT_EQ(card->write(7, std::span<const uint8_t, 16>(trailer.data(), 16)),
                      a || w || b ? st::kOk : st::kAccessRefused);
            const Bytes after = get(*card, 7);
            EXPECT_EQ(Bytes(after.begin(), after.begin() + 6),
                      a ? new_a : Bytes(before.begin(), before.begin() + 6));
            EXPECT_EQ(after[9], w ? 0x96 : 0x69);
            EXPECT_EQ(Bytes(after.begin() + 10, after.end()),
                      b ? new_b : Bytes(before.begin() + 10, before.end()));
        }
    }
}

// A 4K card's sectors 32 to 39 have sixteen blocks: the conditions of "block" 0, 1 and 2
// each cover five of them (blocks 0-4, 5-9, 10-14), that of block 3 the trailer.
TEST_F(MifareAccessTable, FourKSectorsGroupTheirBlocksByFive) {
    condition(0, 2, 7, 1);  // the access bytes, borrowed from sector 1's new trailer
    const Bytes bits(card->block(7).begin() + 6, card->block(7).begin() + 10);
    use_4k_card();
    std::copy(bits.begin(), bits.end(), card->block(143).begin() + 6);  // sector 32's trailer
    ASSERT_EQ(rf_load_key(h, 0, 32, test::kTransportKey), 0);
    open_sector(32);
    const unsigned char data[16] = {0x32};
    std::array<uint8_t, 16> out{};
    for (int b = 128; b < 143; ++b) {
        const int group = (b - 128) / 5;
        EXPECT_EQ(card->read(b, out), group == 2 ? st::kAccessRefused : st::kOk) << b;
        EXPECT_EQ(card->write(b, data), group == 0 ? st::kOk : st::kAccessRefused) << b;
    }
    EXPECT_EQ(card->read(143, out), st::kOk);
}

// On a 4K card rf_changeb3 of sector 35 writes the trailer of the physical sector 32 that
// sector numbers 32 to 35 authenticate, and the new keys open it.
TEST_F(MifareAccess, FourKTrailersAreWrittenThroughTheLastGroupOfTheirSector) {
    use_4k_card();
    ASSERT_EQ(rf_load_key(h, 0, 33, test::kTransportKey), 0);
    open_sector(33);
    const Bytes data131 = get(*card, 131);
    ASSERT_EQ(rf_changeb3(h, 35, kKeyA, 0, 0, 0, 1, 0x69, kKeyB), 0);
    EXPECT_EQ(get(*card, 143), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07, 0x80, 0x69,
                                      0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));
    EXPECT_EQ(get(*card, 131), data131);
    EXPECT_EQ(rf_changeb3(h, 32, kKeyA, 0, 0, 0, 1, 0x69, kKeyB), link::kRange);
    EXPECT_EQ(get(*card, 131), data131);  // a data block on this card
    kq_ulong snr = 0;
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    ASSERT_EQ(rf_load_key(h, 0, 34, kKeyA), 0);
    // Another number of the same physical sector finds the key stored and the card takes it.
    ASSERT_EQ(rf_authentication(h, 0, 32), 0);
    const unsigned char block[16] = {0x32};
    EXPECT_EQ(rf_write(h, 129, block), 0);
}
