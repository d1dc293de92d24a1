// A card of ISO 14443-3 type A as the simulated reader's request, anticollision, select and
// halt see it: a serial number of 4, 7 or 10 bytes resolved through the cascade levels its
// ATQA announces, and its selection states.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field.h"

namespace kq::sim {

// Bytes in upper-case hex without separators, as the cards' descriptions show numbers.
inline std::string hex_text(std::span<const uint8_t> bytes) {
    std::string out;
    char b[3];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

class TypeACard : public Card {
  public:
    enum class State { idle, ready, active, halted };

    // A serial number of 4, 7 or 10 bytes; one of any other length keeps its first four.
    explicit TypeACard(std::vector<uint8_t> uid) : uid_(std::move(uid)) {
        if (uid_.size() != 7 && uid_.size() != 10) uid_.resize(4);
    }

    const std::vector<uint8_t>& uid() const { return uid_; }
    // The serial number in upper-case hex, as the cards' descriptions show it.
    std::string uid_text() const { return hex_text(uid_); }
    // 1, 2 or 3: a single, double or triple serial number.
    int cascade_levels() const { return uid_.size() == 4 ? 1 : uid_.size() == 7 ? 2 : 3; }
    // The answer to anticollision at `level` (1 to cascade_levels()), which a select of the
    // level sends back: before the last level the cascade tag 88 and the next three bytes of
    // the number, at the last level its last four bytes.
    std::array<uint8_t, 4> cascade_level(int level) const {
        const std::size_t from = 3 * static_cast<std::size_t>(level - 1);
        if (level == cascade_levels())
            return {uid_[from], uid_[from + 1], uid_[from + 2], uid_[from + 3]};
        return {kCascadeTag, uid_[from], uid_[from + 1], uid_[from + 2]};
    }
    // The 4 bytes of the last level: what anticollision without a level answers.
    std::array<uint8_t, 4> serial() const { return cascade_level(cascade_levels()); }
    // The ATQA as the card sends it; bits 7 and 8 of its first byte give the number's size.
    virtual std::array<uint8_t, 2> card_type() const = 0;
    virtual uint8_t sak() const = 0;
    // Whether the card answers the selection commands now.
    virtual bool takes_selection() const { return true; }
    // A request or a select starts the card's selection over: what it had opened is closed.
    virtual void restart() {}

    State state = State::idle;

    static constexpr uint8_t kCascadeTag = 0x88;
    static constexpr uint8_t kSakIncomplete = 0x04;  // a select of a level before the last

  protected:
    std::vector<uint8_t> uid_;
};

}  // namespace kq::sim
