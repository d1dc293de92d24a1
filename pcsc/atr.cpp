// Contactless answers to reset: the mappings of ATS, ATQB and storage cards onto an ATR.
#include "atr.h"

#include <algorithm>

namespace kq::pcsc {

namespace {
constexpr uint8_t kRid[] = {0xA0, 0x00, 0x00, 0x03, 0x06};
constexpr std::size_t kMaxHistorical = 15;

Atr with_historical(std::span<const uint8_t> historical) {
    Atr a;
    const std::size_t n = std::min(historical.size(), kMaxHistorical);
    a.bytes[0] = 0x3B;
    a.bytes[1] = static_cast<uint8_t>(0x80 | n);  // TD1 follows; n historical bytes
    a.bytes[2] = 0x80;                            // TD1: TD2 follows, T=0 field
    a.bytes[3] = 0x01;                            // TD2: T=1
    std::copy_n(historical.begin(), n, a.bytes + 4);
    a.bytes[4 + n] = atr_check({a.bytes, 4 + n});
    a.length = 5 + n;
    return a;
}
}  // namespace

uint8_t atr_check(std::span<const uint8_t> atr_without_tck) {
    uint8_t x = 0;
    for (std::size_t i = 1; i < atr_without_tck.size(); ++i) x ^= atr_without_tck[i];
    return x;
}

Atr atr_from_ats(std::span<const uint8_t> ats) {
    if (ats.size() < 2) return with_historical({});
    const std::size_t end = std::min<std::size_t>(ats[0], ats.size());
    const uint8_t t0 = ats[1];
    std::size_t at = 2;
    for (uint8_t bit : {0x10, 0x20, 0x40})
        if (t0 & bit) ++at;  // TA(1), TB(1), TC(1)
    if (at >= end) return with_historical({});
    return with_historical(ats.subspan(at, end - at));
}

Atr atr_from_atqb(std::span<const uint8_t> atqb, uint8_t mbli) {
    uint8_t h[8] = {};
    for (std::size_t i = 0; i < 7 && 5 + i < atqb.size(); ++i) h[i] = atqb[5 + i];
    h[7] = static_cast<uint8_t>((mbli & 0x0F) << 4);
    return with_historical(h);
}

Atr atr_storage(uint8_t standard, uint16_t name) {
    uint8_t h[15] = {0x80, 0x4F, 0x0C};  // category indicator; application identifier, 12 bytes
    std::copy(std::begin(kRid), std::end(kRid), h + 3);
    h[8] = standard;
    h[9] = static_cast<uint8_t>(name >> 8);
    h[10] = static_cast<uint8_t>(name);
    return with_historical(h);  // h[11..14]: RFU, zero
}

}  // namespace kq::pcsc
