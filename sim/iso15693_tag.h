// ISO 15693 vicinity tags in the simulated field: UID, DSFID, AFI, 28 blocks of 4 bytes with
// their lock status, EAS, and the ready / selected / quiet states; the ISO 15693 error codes
// they answer with; and the statuses of the reader's tag layer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "field.h"

namespace kq::sim {

using Uid = std::array<uint8_t, 8>;  // as the tag sends it: least significant byte first

// Error codes a tag answers with (ISO/IEC 15693-3).
namespace iso15693_error {
inline constexpr uint8_t kNotSupported = 0x01;
inline constexpr uint8_t kNotRecognised = 0x02;
inline constexpr uint8_t kUnknown = 0x0F;
inline constexpr uint8_t kBlockNotAvailable = 0x10;
inline constexpr uint8_t kAlreadyLocked = 0x11;
inline constexpr uint8_t kLocked = 0x12;  // locked: its content cannot be changed
}  // namespace iso15693_error

// Statuses of the reader's tag layer: the first reply byte, or one byte for a slot of a
// 16-slot inventory in which no tag or more than one tag answered.
namespace tag_layer {
inline constexpr uint8_t kNoTag = 0x01;
inline constexpr uint8_t kCollision = 0x02;
inline constexpr uint8_t kBadRequest = 0x03;  // select and address flags both set
// The longest reply one reply frame carries: its length byte holds 255 (a longer one is
// answered with status::kReplyTooLong).
inline constexpr std::size_t kMaxReply = 255;
}  // namespace tag_layer

class Iso15693Tag : public Card {
  public:
    static constexpr int kBlocks = 28;
    static constexpr int kBlockSize = 4;
    enum class State { kReady, kSelected, kQuiet };

    explicit Iso15693Tag(const Uid& uid_, uint8_t dsfid_ = 0, uint8_t afi_ = 0);
    std::string describe() const override;

    // The AFI rule of inventories: 0 asks every tag; otherwise a zero nibble of the
    // request matches any nibble of the tag's AFI.
    bool answers_afi(uint8_t requested) const;

    Uid uid;
    uint8_t dsfid;
    uint8_t afi;
    bool dsfid_locked = false;
    bool afi_locked = false;
    uint8_t ic_reference = 0x01;
    std::array<std::array<uint8_t, kBlockSize>, kBlocks> blocks{};
    std::array<bool, kBlocks> locked{};
    State state = State::kReady;
    bool eas = false;
    bool eas_locked = false;
    std::array<uint8_t, 32> eas_answer{};  // what an EAS alarm answers while EAS is set
};

// Parses 16 hex digits into a UID in the order written (least significant byte first).
bool parse_uid(const std::string& text, Uid& out);
std::string uid_text(const Uid& uid);

// The tags kovax-sim places by default: three tags in different inventory slots.
std::vector<Uid> default_iso15693_uids();

}  // namespace kq::sim
