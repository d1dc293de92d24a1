// I-CODE labels in the simulated field (16 blocks of 4 bytes, the first two the serial
// number), and the state of the reader's I-CODE unit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "field.h"
#include "iso15693_tag.h"

namespace kq::sim {

class IcodeLabel : public Card {
  public:
    static constexpr int kBlocks = 16;
    static constexpr int kSerialBlocks = 2;  // blocks 0 and 1 hold the serial number

    explicit IcodeLabel(const Uid& serial);
    std::string describe() const override;
    Uid serial() const;
    // The slot the label answers in for a parameter's hash bits among `slots` slots.
    int slot_for(uint8_t hash, int slots) const;

    std::array<std::array<uint8_t, 4>, kBlocks> blocks{};
    bool halted = false;
    bool eas = false;
    int slot = -1;  // the slot it answered in at the last anticollision, -1 before any
};

// Per-slot statuses in read and write replies.
namespace icode_slot {
inline constexpr uint8_t kAnswered = 0x00;
inline constexpr uint8_t kEmpty = 0x01;
inline constexpr uint8_t kCollision = 0x02;
inline constexpr uint8_t kReadOnly = 0x03;  // a write to a serial-number block
}  // namespace icode_slot

struct IcodeUnit {
    uint8_t config[2] = {0, 0};
    uint8_t port = 0;
    int slots = 1;                  // the slot count of the last anticollision
    uint8_t config_mode_value = 0;  // the value of the last command 0x1A
};

std::vector<Uid> default_icode_serials();

}  // namespace kq::sim
