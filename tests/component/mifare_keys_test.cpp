// MIFARE Classic keys and authentication: the key-load payload with the sector rows of the
// reader mode, argument checks, and authentication against the simulated card.
#include <gtest/gtest.h>

#include "firmware/key_rows.h"
#include "support/mifare_fixture.h"

using namespace kq;
using kq::sim::Bytes;
namespace st = kq::sim::mifare_status;

namespace {
using MifareKeys = test::MifareTest;

const unsigned char kKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

Bytes load_payload(uint8_t mode, uint8_t sector, const firmware::KeyRow& row) {
    Bytes p = {mode, sector};
    p.insert(p.end(), row.begin(), row.end());
    p.insert(p.end(), {0, 0});
    p.insert(p.end(), kKey, kKey + 6);
    p.insert(p.end(), {0, 0});
    return p;
}
}  // namespace

TEST_F(MifareKeys, LoadKeySendsTheRowOfTheReaderModesTable) {
    ASSERT_EQ(rf_load_key(h, 0, 3, kKey), 0);
    auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x4C);
    EXPECT_EQ(cmd.payload, load_payload(0, 3, firmware::kKeyRowTable0[3]));

    const unsigned wide = 0x101;  // a caller passing a wider value: the low byte counts
    EXPECT_EQ(Set_Reader_Mode(static_cast<unsigned char>(wide)), 1);
    EXPECT_EQ(mifare::reader_mode, 1);
    forget();
    ASSERT_EQ(rf_load_key(h, 0, 3, kKey), 0);
    EXPECT_EQ(only_command().payload, load_payload(0, 3, firmware::kKeyRowTable1[3]));
}

TEST_F(MifareKeys, SectorsFromSixteenOnGoWithTheRowOfZeros) {
    const firmware::KeyRow zeros{};
    for (uint8_t sector : {uint8_t{16}, uint8_t{17}, uint8_t{39}, uint8_t{255}}) {
        forget();
        rf_load_key(h, 4, sector, kKey);
        EXPECT_EQ(only_command().payload, load_payload(4, sector, zeros)) << int(sector);
    }
    // The reader's key store takes sector numbers up to 63, those of every block of a 4K
    // card (the blocks 4s to 4s + 3).
    forget();
    EXPECT_EQ(rf_load_key(h, 4, 63, kKey), 0);
    EXPECT_EQ(rf_load_key(h, 4, 64, kKey), sim::status::kBadParameter);
}

TEST_F(MifareKeys, AReaderModeWithoutATableSendsNothing) {
    EXPECT_EQ(Set_Reader_Mode(2), 2);
    EXPECT_EQ(rf_load_key(h, 0, 3, kKey), link::kRange);
    EXPECT_EQ(rf_load_key_hex(h, 0, 3, "FFFFFFFFFFFF"), link::kRange);
    EXPECT_TRUE(reader().received.empty());
}

TEST_F(MifareKeys, TheReaderRefusesARowNotOfItsTables) {
    firmware::KeyRow wrong = firmware::kKeyRowTable0[5];
    wrong[0] ^= 1;
    Bytes p = load_payload(0, 5, wrong);
    EXPECT_EQ(reader().execute(0x4C, p).status, st::kKeyRowRefused);
    p = load_payload(0, 5, firmware::kKeyRowTable1[5]);
    EXPECT_EQ(reader().execute(0x4C, p).status, st::kOk);
}

TEST_F(MifareKeys, LoadKeyHexSendsTheBytesItSpells) {
    ASSERT_EQ(rf_load_key_hex(h, 1, 2, "a0A1a2A3a4A5 and more"), 0);
    EXPECT_EQ(only_command().payload, load_payload(1, 2, firmware::kKeyRowTable0[2]));
    forget();
    EXPECT_EQ(rf_load_key_hex(h, 1, 2, "A0A1A2A3A4AG"), link::kRange);
    EXPECT_EQ(rf_load_key_hex(h, 1, 2, "A0A1A2A3A4A"), link::kRange);  // the NUL is no digit
    EXPECT_TRUE(reader().received.empty());
}

TEST_F(MifareKeys, AuthenticationModesAboveSevenAreRefusedBeforeSending) {
    EXPECT_EQ(rf_authentication(h, 8, 1), link::kRange);
    EXPECT_EQ(rf_authentication_key(h, 8, 1, kKey), link::kRange);
    EXPECT_TRUE(reader().received.empty());

    rf_authentication(h, 7, 9);
    auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x44);
    EXPECT_EQ(cmd.payload, (Bytes{0x07, 0x09}));
    forget();
    rf_authentication_key(h, 7, 9, kKey);
    cmd = only_command();
    EXPECT_EQ(cmd.code, 0x5F);
    EXPECT_EQ(cmd.payload, (Bytes{0x07, 0x09, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    forget();
    rf_authentication_2(h, 0x61, 0x02, 0x0B);
    cmd = only_command();
    EXPECT_EQ(cmd.code, 0x56);
    EXPECT_EQ(cmd.payload, (Bytes{0x61, 0x02, 0x0B}));
}

TEST_F(MifareKeys, StoredKeysAuthenticateAgainstTheCard) {
    kq_ulong snr = 0;
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    EXPECT_EQ(rf_authentication(h, 0, 1), st::kNoKey);  // nothing stored yet
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    ASSERT_EQ(rf_load_key(h, 0, 1, test::kTransportKey), 0);
    ASSERT_EQ(rf_load_key(h, 1, 1, kKey), 0);
    EXPECT_EQ(rf_authentication(h, 1, 1), st::kAuthFailed);
    // A failed authentication leaves the card idle: it has to be selected again.
    EXPECT_EQ(rf_authentication(h, 0, 1), st::kNoCard);
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    EXPECT_EQ(rf_authentication(h, 0, 1), 0);
    unsigned char block[16];
    EXPECT_EQ(rf_read(h, 4, block), 0);
    EXPECT_EQ(rf_read(h, 8, block), st::kNotAuthenticated);
}

TEST_F(MifareKeys, KeyInTheCommandAndKeyOfAnotherSector) {
    kq_ulong snr = 0;
    unsigned char block[16];
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    ASSERT_EQ(rf_authentication_key(h, 0, 2, test::kTransportKey), 0);
    EXPECT_EQ(rf_read(h, 9, block), 0);
    // Mode 0, the key stored for sector 0, the card's block 13 (sector 3).
    ASSERT_EQ(rf_load_key(h, 0, 0, test::kTransportKey), 0);
    ASSERT_EQ(rf_authentication_2(h, 0, 0, 13), 0);
    EXPECT_EQ(rf_read(h, 13, block), 0);
    EXPECT_EQ(rf_read(h, 9, block), st::kNotAuthenticated);

    // On a 4K card the sector numbers of both name the blocks 4s to 4s + 3: number 37 opens
    // the physical sector of block 148 (blocks 144 to 159); a key stored under number 60 is
    // the key of number 61 too (both in the sector of blocks 240 to 255).
    use_4k_card();
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    ASSERT_EQ(rf_authentication_key(h, 0, 37, test::kTransportKey), 0);
    EXPECT_EQ(rf_read(h, 148, block), 0);
    EXPECT_EQ(rf_read(h, 144, block), 0);
    EXPECT_EQ(rf_read(h, 143, block), st::kNotAuthenticated);
    ASSERT_EQ(rf_load_key(h, 0, 60, test::kTransportKey), 0);
    ASSERT_EQ(rf_authentication_2(h, 0, 61, 250), 0);
    EXPECT_EQ(rf_read(h, 240, block), 0);
}

TEST_F(MifareKeys, HlAuthenticationSkipsTheAnticollisionWhenBitOneOrSevenIsSet) {
    ASSERT_EQ(rf_load_key(h, 0, 1, test::kTransportKey), 0);
    struct Case {
        unsigned char mode;
        std::vector<uint8_t> codes;
        uint8_t request;
    } cases[] = {
        {0x00, {0x41, 0x42, 0x43, 0x44}, 0x00},
        {0x01, {0x41, 0x42, 0x43, 0x44}, 0x01},
        {0x02, {0x41, 0x43, 0x44}, 0x00},
        {0x80, {0x41, 0x43, 0x44}, 0x80},
    };
    for (const auto& c : cases) {
        card->state = sim::MifareClassic::State::idle;  // a request without bit 0 wakes it
        forget();
        // The serial given is right for the selects without anticollision.
        EXPECT_EQ(rf_HL_authentication(h, c.mode, serial(), 0, 1), 0) << int(c.mode);
        EXPECT_EQ(codes(), c.codes) << int(c.mode);
        EXPECT_EQ(reader().received[0].payload, Bytes{c.request}) << int(c.mode);
        EXPECT_EQ(reader().received[c.codes.size() - 2].payload, (Bytes{0x11, 0x22, 0x33, 0x44}));
    }
    // With the anticollision the serial given does not matter.
    ASSERT_EQ(rf_halt(h), 0);
    EXPECT_EQ(rf_HL_authentication(h, 1, 0xDEADBEEF, 0, 1), 0);
    // The mode check comes last: request, anticollision and select are sent first.
    forget();
    EXPECT_EQ(rf_HL_authentication(h, 1, 0, 8, 1), link::kRange);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x41, 0x42, 0x43}));
}
