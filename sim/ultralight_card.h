// The simulated MIFARE Ultralight: a 7-byte serial number, sixteen 4-byte pages read four at
// a time without authentication, the MIFARE Classic card's selection states.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mifare_card.h"

namespace kq::sim {

class MifareUltralight : public MifareClassic {
  public:
    static constexpr int kPages = 16;

    // Pages 0-2 hold the serial number and its two check bytes, page 3 the one-time bits;
    // the user pages 4-15 start zero.
    explicit MifareUltralight(std::vector<uint8_t> uid);

    std::string describe() const override;
    uint8_t sak() const override { return 0x00; }
    // No keys: every authentication is refused.
    uint8_t authenticate(int sector, KeyType type, const Key& key) override;
    // Pages `page` to `page + 3` (rolling over past the last); a page past the end is refused
    // and the card drops back to idle, as after a NAK.
    uint8_t read(int page, std::array<uint8_t, 16>& out) override;
    // The compatibility write: the first four bytes go to the page (4 to 15).
    uint8_t write(int page, std::span<const uint8_t, 16> data) override;

    std::span<uint8_t, 4> page(int n) { return std::span<uint8_t, 4>(pages_.data() + 4 * n, 4); }

  private:
    std::array<uint8_t, 4 * kPages> pages_{};
};

}  // namespace kq::sim
