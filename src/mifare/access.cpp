// MIFARE Classic access conditions: rf_changeb3 builds a sector trailer (keys, access bits,
// user byte) on the host and writes it to the sector's trailer block.
#include "mifare/mifare.h"

namespace kq::mifare {

// The three access bytes of a trailer from the access conditions C1 C2 C3 (bits 2, 1, 0)
// of blocks 0 to 3; each bit is stored once plainly and once inverted.
void encode_access_bits(const unsigned char access[4], uint8_t out[3]) {
    uint8_t c1 = 0, c2 = 0, c3 = 0;  // bit i: the bit of block i
    for (int i = 0; i < 4; ++i) {
        c1 |= static_cast<uint8_t>(((access[i] >> 2) & 1) << i);
        c2 |= static_cast<uint8_t>(((access[i] >> 1) & 1) << i);
        c3 |= static_cast<uint8_t>((access[i] & 1) << i);
    }
    out[0] = static_cast<uint8_t>((~c2 & 0x0F) << 4 | (~c1 & 0x0F));
    out[1] = static_cast<uint8_t>(c1 << 4 | (~c3 & 0x0F));
    out[2] = static_cast<uint8_t>(c3 << 4 | c2);
}

}  // namespace kq::mifare

extern "C" {

namespace mf = kq::mifare;

int16_t KQ_API rf_changeb3(ReaderHandle icdev, unsigned char sector, const unsigned char* keya,
                           unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                           unsigned char bk, const unsigned char* keyb) {
    const kq::link::ExportLock lock(icdev);
    if (!keya || !keyb) return kq::link::kRange;
    // Above sector 63 the trailer's block number does not fit its byte, and on a 4K card
    // block 4s + 3 of a sector number s from 32 on is a trailer only when s mod 4 is 3:
    // key bytes never go into a data block.
    if (!mf::trailer_of_group(sector)) return kq::link::kRange;
    uint8_t trailer[mf::kBlockSize] = {};
    std::memcpy(trailer, keya, 6);
    const unsigned char access[4] = {b0, b1, b2, b3};
    mf::encode_access_bits(access, trailer + 6);
    trailer[9] = bk;
    std::memcpy(trailer + 10, keyb, 6);
    return rf_write(icdev, static_cast<unsigned char>(4 * sector + 3), trailer);
}

}  // extern "C"
