// Answers to reset of the cards the driver offers to PC/SC: the contactless forms of the
// PC/SC storage and ISO 14443-4 mappings, built from what the reader reported. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kq::pcsc {

inline constexpr std::size_t kMaxAtr = 33;

// Standard byte of a storage card's ATR.
inline constexpr uint8_t kStandardIso14443A3 = 0x03;
inline constexpr uint8_t kStandardIso15693Part3 = 0x0B;

// Card names of a storage card's ATR.
inline constexpr uint16_t kNameNotGiven = 0x0000;
inline constexpr uint16_t kNameMifare1K = 0x0001;
inline constexpr uint16_t kNameMifare4K = 0x0002;
inline constexpr uint16_t kNameMifareUltralight = 0x0003;
inline constexpr uint16_t kNameMifareMini = 0x0026;

struct Atr {
    uint8_t bytes[kMaxAtr] = {};
    std::size_t length = 0;
};

// The check byte TCK: the XOR of every byte after TS.
uint8_t atr_check(std::span<const uint8_t> atr_without_tck);

// A type A ISO 14443-4 card: 3B 8n 80 01, the ATS historical bytes (n, at most 15), TCK.
// `ats` starts with its length byte TL; bytes past TL or past what arrived are not used.
Atr atr_from_ats(std::span<const uint8_t> ats);

// A type B ISO 14443-4 card: 3B 88 80 01, the ATQB's application data (4) and protocol
// info (3), the MBLI of the ATTRIB answer in the high half of the last byte, TCK.
// `atqb` is the whole ATQB: 0x50, PUPI (4), application data (4), protocol info (3).
Atr atr_from_atqb(std::span<const uint8_t> atqb, uint8_t mbli);

// A storage card: 3B 8F 80 01 80 4F 0C, the RID A0 00 00 03 06, standard, card name (2),
// four zero bytes, TCK.
Atr atr_storage(uint8_t standard, uint16_t name);

}  // namespace kq::pcsc
