// The reader's DES unit behind command 0xF0: its key and the textbook cipher it runs.
#pragma once

#include <array>
#include <cstdint>

namespace kq::sim {

struct DesUnit {
    // The key the reader holds for command 0xF0 (its own; the host never sends one).
    std::array<uint8_t, 8> key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
};

// Single DES of one block, bit by bit straight from the standard's tables: slow, and
// written apart from the library's table-driven cipher so that the two check each other.
std::array<uint8_t, 8> textbook_des(const std::array<uint8_t, 8>& key,
                                    const std::array<uint8_t, 8>& block, bool decrypt);

}  // namespace kq::sim
