// One reader as the driver keeps it: the library handle and the link framing it was opened
// with, the contactless field, the contact slots that answered at open, and the key slots
// of the storage-card commands. The caller serialises the calls of one reader; readers are
// independent of each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "apdu.h"
#include "atr.h"
#include "device.h"

namespace kq::pcsc {

// The reader's own slot numbers: the contactless field, SAM slots 0 to 3, the contact
// CPU-card slot. pcscd sees only those of them the reader has, numbered from 0 in this order.
inline constexpr unsigned kFieldSlot = 0;
inline constexpr unsigned kFirstSamSlot = 1;
inline constexpr unsigned kSamSlots = 4;
inline constexpr unsigned kContactSlot = kFirstSamSlot + kSamSlots;
inline constexpr unsigned kSlotCount = kContactSlot + 1;

// A reader's slots as a set of bits (bit n: slot n); the field is always among them.
using SlotSet = uint32_t;

// A slot list as configured ("0,3,5": the reader's slot numbers); nothing for an empty or
// malformed text. The field is added when it is missing.
std::optional<SlotSet> parse_slot_list(const char* text);

enum class Result { kOk, kAbsent, kPowerFailed, kCommunication, kNoDevice };

struct MifareSelection;  // what a selection of a type A card in the field gave

class Reader {
  public:
    // Opens the reader the device name gives; false when it cannot be opened or is silent.
    // `slots` is the configured set; without it, the contact slots whose card answers a
    // reset now are the reader's.
    bool open(const DeviceName& name, std::optional<SlotSet> slots = std::nullopt);
    // Opens a reader by the library's own search: HID first, else serial port `index`.
    bool open_index(int16_t index, std::optional<SlotSet> slots = std::nullopt);
    void close();
    bool is_open() const { return handle_ > 0; }

    // The slots pcscd sees, and the reader's slot behind pcscd's number `n`.
    unsigned slot_count() const;
    std::optional<unsigned> slot_at(unsigned n) const;

    Result presence(unsigned slot);
    // kAbsent when the reader says no card is there, kPowerFailed when one is there but
    // does not come up, kCommunication when the reader does not answer.
    Result power_up(unsigned slot);
    void power_down(unsigned slot);
    // One APDU; on kOk `*length` holds the answer's length in out (room `*length`).
    Result transmit(unsigned slot, std::span<const uint8_t> apdu, uint8_t* out,
                    std::size_t* length);

    const Atr& atr(unsigned slot) const;
    bool powered(unsigned slot) const;

  private:
    enum class Card { kNone, kCpuA, kCpuB, kMifare, kUltralight, kVicinity };
    struct Field {
        Card card = Card::kNone;
        Atr atr;
        uint8_t id[10] = {};
        std::size_t id_length = 0;
        uint8_t historical[15] = {};
        std::size_t historical_length = 0;
        uint32_t pupi = 0;  // type B: the identifier as the ATQB carried it (memory order)
        uint32_t snr = 0;   // MIFARE: the last cascade level's four bytes, as select takes them
        MifareSession mifare;
        // An exchange failed: the next presence check asks the card whether it is still there
        // (until then a card in session is not disturbed).
        bool suspect = false;
    };
    struct Contact {
        bool present = false;  // its card answered and has not failed since
        bool powered = false;
        bool lost = false;  // the session ended on a failed exchange
        Atr atr;
    };
    class MifareOps;

    // Keeps the handle an open gave and finds the slots; false, and closed again, when the
    // reader does not answer its status query.
    bool take(int32_t handle, std::optional<SlotSet> slots);
    // Runs one export of the library on this reader's handle (the library holds this
    // reader's own lock for it).
    template <class F, class... A>
    int16_t call(F f, A... a) const;
    bool select_mifare(MifareSelection& m, bool retry, std::optional<uint32_t> only);
    bool select_levels(MifareSelection& m, std::optional<uint32_t> only);
    std::size_t max_payload() const;
    bool detect_field();
    Result probe_field();
    bool field_still_there();
    bool reselect_mifare(bool authenticate_again);
    Result field_transmit(std::span<const uint8_t> apdu, uint8_t* out, std::size_t* length);
    Result contact_reset(unsigned slot, Atr& atr);
    Result contact_transmit(unsigned slot, std::span<const uint8_t> apdu, uint8_t* out,
                            std::size_t* length);
    std::size_t vicinity_command(std::span<const uint8_t> apdu, uint8_t* out);

    int32_t handle_ = 0;
    bool arm_sam_map_ = false;
    SlotSet slots_ = 1u << kFieldSlot;
    Field field_;
    Contact contacts_[kSamSlots + 1];
    KeySlots keys_;
};

}  // namespace kq::pcsc
