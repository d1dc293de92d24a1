// Which bytes of a command payload or of a reply carry key material: kovax --trace shows them
// masked, and a capture file stores them masked, by these same rules (the command table says
// which codes carry a key at all). Header-only and pure, so the simulator's replay masks a
// command exactly as the capture did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/commands.h"

namespace kq::link {

// True when some export sends `code` with key bytes in its payload.
constexpr bool command_carries_key(uint8_t code) {
    for (const CommandInfo& c : kCommandTable)
        if (c.code == code && c.carries_key) return true;
    return false;
}

// A MIFARE Classic sector trailer: the last block of a 4-block sector below block 128, of a
// 16-block sector above. It holds key A in bytes 0-5 and key B in bytes 10-15.
constexpr bool is_trailer_block(uint8_t block) {
    return block < 128 ? block % 4 == 3 : block % 16 == 15;
}
constexpr bool in_trailer_keys(std::size_t i) {
    return i < 6 || (i >= 10 && i < 16);
}

// Byte `i` of the payload of command `code` is key material.
constexpr bool is_key_byte(uint8_t code, std::span<const uint8_t> payload, std::size_t i) {
    if (!command_carries_key(code)) return false;
    switch (code) {
        case kCmdLoadKey:  // the key table row (2-7) and the key (10-15)
            return (i >= 2 && i < 8) || (i >= 10 && i < 16);
        case kCmdAuthenticationKey:  // mode, address, the key
            return i >= 2 && i < 8;
        case kCmdAt080Authen:  // w (2 bytes), b, the 8-byte key
            return i >= 3 && i < 11;
        case kCmdAt080WriteKey:  // b, the 4-byte key
            return i >= 1 && i < 5;
        case kCmdWrite:  // rf_write of a sector trailer: block, then the 16 bytes
            return !payload.empty() && is_trailer_block(payload[0]) && i >= 1 &&
                   in_trailer_keys(i - 1);
        default:
            return false;
    }
}

// Byte `i` of the reply data to command `code` with `command_payload` is key material: a card
// (or a simulator) may give the keys back when a sector trailer is read.
constexpr bool is_reply_key_byte(uint8_t code, std::span<const uint8_t> command_payload,
                                 std::size_t i) {
    return code == kCmdRead && !command_payload.empty() && is_trailer_block(command_payload[0]) &&
           in_trailer_keys(i);
}

}  // namespace kq::link
