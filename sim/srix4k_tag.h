// A simulated SRIX4K tag: chip ID, 128 blocks of 4 bytes (blocks 5 and 6 count down only),
// an 8-byte UID, and the inventory / selected / deactivated states.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "field.h"

namespace kq::sim {

class Srix4kTag : public Card {
  public:
    enum class State { kReady, kInventory, kSelected, kDeactivated };
    static constexpr int kBlocks = 128;

    explicit Srix4kTag(uint8_t chip_id = 0x5A, std::array<uint8_t, 8> uid = {
                                                   0x11, 0x22, 0x33, 0x44, 0x55, 0x0C, 0x02, 0xD0});
    std::string describe() const override;

    uint8_t chip_id;
    std::array<uint8_t, 8> uid;  // least significant byte first, as the tag sends it
    std::array<std::array<uint8_t, 4>, kBlocks> blocks{};
    State state = State::kReady;
};

}  // namespace kq::sim
