// Contactless CPU cards of the simulated field: an ISO 14443-4 type A card (ATS, PPS with a
// CID, block exchange, deselect) and an ISO 14443-3 type B card (REQB/ATQB, ATTRIB, HLTB),
// both answering APDUs from their own ISO 7816-4 file system.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "field.h"
#include "iso7816_files.h"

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

// Reached only through the reader's ISO 14443-4 commands, which do the type A activation
// themselves; the MIFARE request, anticollision and select see MIFARE Classic cards only.
class CpuCard : public Card {
  public:
    enum class State { kIdle, kActive, kHalted };

    explicit CpuCard(std::array<uint8_t, 4> card_uid = {0xC1, 0x4A, 0x03, 0x9E}) : uid(card_uid) {}
    std::string describe() const override;

    // RATS with the card identifier `cid`: returns the ATS and makes the card active.
    Bytes activate(uint8_t cid);

    std::array<uint8_t, 4> uid;
    Bytes ats = {0x0A, 0x78, 0x80, 0x70, 0x02, 'K', 'Q', '-', 'C', 'P'};
    State state = State::kIdle;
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
