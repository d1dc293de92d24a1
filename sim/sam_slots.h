// The reader's contact slots: four selectable SAM slots (the fixed SAM slot is slot 0) and
// the user's CPU-card slot, each holding at most one contact card with an ATR and APDUs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "iso7816_files.h"

namespace kq::sim {

struct ContactCard {
    Bytes atr = {0x3B, 0x68, 0x00, 0x00, 'K', 'Q', '-', 'S', 'A', 'M', 0x90, 0x00};
    Iso7816Files files;
    bool powered = false;
    uint8_t reset_parameter = 0;
    std::array<uint8_t, 2> pps = {0, 0};
};

// Which command codes the reader's firmware gives the slots.
enum class SlotMap { kFirst, kArm };

struct SamSlots {
    static constexpr int kSlots = 4;
    SlotMap map = SlotMap::kFirst;
    std::array<std::optional<ContactCard>, kSlots> slots;
    std::optional<ContactCard> cpu_slot;  // the user's contact CPU card

    // Puts a card in slot `index` (0 to 3); an ATR that names the slot tells them apart.
    ContactCard& insert(int index);
};

}  // namespace kq::sim
