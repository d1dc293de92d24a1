// The simulated reader's side of MIFARE Classic: its key store, and the loading and saving
// of card dumps that kovax-sim offers.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "mifare_card.h"

namespace kq::sim {

class Reader;

// Keys loaded with command 0x4C, addressed by mode (0 to 7) and physical sector (0 to 39),
// the one that holds block 4s of the sector number s the command names (s itself below 32,
// 32 + (s - 32) / 4 from 32 to 63). Modes 0 to 3 are key A of key sets 0 to 3, modes 4 to 7
// key B of key sets 0 to 3.
struct MifareKeyStore {
    static constexpr int kModes = 8;
    static constexpr int kSectors = 40;
    std::array<std::array<std::optional<Key>, kSectors>, kModes> keys{};
};

inline MifareClassic::KeyType key_type_of_mode(uint8_t mode) {
    return mode & 4 ? MifareClassic::KeyType::b : MifareClassic::KeyType::a;
}

}  // namespace kq::sim
