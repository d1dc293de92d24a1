// Test fixture for the MIFARE Classic family: a serial reader with one fresh 1K card in its
// field, the reader mode at its load value, and helpers for command codes and transactions.
#pragma once

#include <vector>

#include "mifare/mifare.h"
#include "mifare_card.h"
#include "mifare_reader.h"
#include "support/virtual_reader.h"

namespace kq::test {

// A MIFARE Classic value block: the value, its complement, the value (low byte first), then
// the address byte, its complement, the address, its complement.
inline sim::Bytes value_block(uint32_t v, uint8_t a) {
    sim::Bytes b;
    for (uint32_t x : {v, ~v, v})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(x >> (8 * i)));
    b.insert(b.end(), {a, static_cast<uint8_t>(~a), a, static_cast<uint8_t>(~a)});
    return b;
}

inline const unsigned char kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class MifareTest : public VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        mifare::reader_mode = 0;
        h = open_serial();
        card =
            &reader().field.add<sim::MifareClassic>(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44});
    }
    void TearDown() override {
        mifare::reader_mode = 0;
        VirtualReaderTest::TearDown();
    }

    // The codes of the commands received since forget(), in order.
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> out;
        for (const auto& c : reader_->received) out.push_back(c.code);
        return out;
    }

    kq_ulong serial() const { return 0x44332211; }  // 11 22 33 44 in memory order

    // Puts a fresh 4K card with the same serial number in the field instead of the card.
    void use_4k_card() {
        reader().field.clear();
        card = &reader().field.add<sim::MifareClassic>(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44},
                                                       sim::MifareClassic::k4K);
    }

    // Selects the card and authenticates `sector` with key A (mode 0) of the transport key.
    void open_sector(int sector, unsigned char mode = 0, const unsigned char* key = kTransportKey) {
        kq_ulong snr = 0;
        ASSERT_EQ(rf_card(h, 1, &snr), 0);
        ASSERT_EQ(rf_load_key(h, mode, static_cast<unsigned char>(sector), key), 0);
        ASSERT_EQ(rf_authentication(h, mode, static_cast<unsigned char>(sector)), 0);
        forget();
    }

    ReaderHandle h = 0;
    sim::MifareClassic* card = nullptr;
};

}  // namespace kq::test
