// Contactless CPU cards of the simulated field: an ISO 14443-4 type A card (ATS, PPS with a
// CID, block exchange, deselect) and an ISO 14443-3 type B card (REQB/ATQB, ATTRIB, HLTB),
// both answering APDUs from their own ISO 7816-4 file system.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field.h"
#include "iso7816_files.h"
#include "type_a_card.h"

namespace kq::sim {

// A card reached through the reader's transparent type B exchange (command 0x64). The
// reader offers each frame to the cards in two rounds: first to those that recognise it as
// addressed to them, then (`fallback`) to an active card that takes any other frame.
class TypeBAirCard : public Card {
  public:
    // True when the card answered; its answer is in `answer`.
    virtual bool on_frame(std::span<const uint8_t> frame, bool fallback, Bytes& answer) = 0;
    // The field is polled again (a type B request): deselected tags return to ready.
    virtual void on_poll() {}
};

// Reached through the reader's ISO 14443-4 commands, which do the type A activation
// themselves. A card with a 7- or 10-byte UID also answers the type A request,
// anticollision at its cascade levels, select and halt, as long as it is not in a protocol
// session (a card in session ignores frames that are no blocks of its protocol).
class CpuCard : public TypeACard {
  public:
    enum class Protocol { kIdle, kActive, kHalted };

    explicit CpuCard(std::vector<uint8_t> card_uid = {0xC1, 0x4A, 0x03, 0x9E})
        : TypeACard(std::move(card_uid)) {}
    std::string describe() const override;

    // ATQA: the serial number's size in bits 7 and 8, the bit frame anticollision bit; SAK:
    // compliant with ISO 14443-4.
    std::array<uint8_t, 2> card_type() const override {
        return {static_cast<uint8_t>((cascade_levels() - 1) << 6 | 0x04), 0x03};
    }
    uint8_t sak() const override { return 0x20; }
    // A 4-byte card stays out of the type A selection, as the field's CPU card always was:
    // only a longer UID needs it to be read whole.
    bool takes_selection() const override {
        return uid_.size() > 4 && protocol != Protocol::kActive;
    }

    // RATS with the card identifier `cid`: returns the ATS and makes the card active.
    Bytes activate(uint8_t cid);

    Bytes ats = {0x0A, 0x78, 0x80, 0x70, 0x02, 'K', 'Q', '-', 'C', 'P'};
    Protocol protocol = Protocol::kIdle;
    uint8_t cid = 0;
    uint8_t pps_parameter = 0;
    Iso7816Files files;
};

class TypeBCard : public TypeBAirCard {
  public:
    enum class State { kIdle, kReady, kActive, kHalted };

    explicit TypeBCard(std::array<uint8_t, 4> card_pupi = {0x78, 0x56, 0x34, 0x12})
        : pupi(card_pupi) {}
    std::string describe() const override;
    bool on_frame(std::span<const uint8_t> frame, bool fallback, Bytes& answer) override;

    // Answers a REQB (or, with `wakeup`, a WUPB) for `afi` with its ATQB; false when silent.
    bool request(uint8_t afi, bool wakeup, Bytes& atqb);

    std::array<uint8_t, 4> pupi;  // in the order the card sends it
    uint8_t afi = 0x00;
    State state = State::kIdle;
    uint8_t cid = 0;
    uint8_t attrib_params[4] = {};
    Iso7816Files files;
};

}  // namespace kq::sim
