// Reader statuses of the simulated card families beyond ISO 14443A (CPU and type B cards,
// contact slots, SRIX4K, AT88RF020 and AT080 tags).
#pragma once

#include <cstdint>

namespace kq::sim::card_status {
inline constexpr uint8_t kNoCard = 0x01;      // no card or tag in the field answered
inline constexpr uint8_t kSlotEmpty = 0x02;   // no card in the contact slot
inline constexpr uint8_t kSlotOff = 0x03;     // the slot's card is not powered (no reset yet)
inline constexpr uint8_t kTagRefused = 0x04;  // the tag refused the operation
}  // namespace kq::sim::card_status
