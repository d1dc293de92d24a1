// One reader as the driver keeps it: the library handle and the link framing it was opened
// with, the contactless field (slot 0), the contact slots, and the key slots of the
// storage-card commands. Every function here runs under the library's export lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "apdu.h"
#include "atr.h"
#include "device.h"

namespace kq::pcsc {

// Slot numbers: the contactless field, SAM slots 0 to 3, the contact CPU-card slot.
inline constexpr unsigned kFieldSlot = 0;
inline constexpr unsigned kFirstSamSlot = 1;
inline constexpr unsigned kSamSlots = 4;
inline constexpr unsigned kContactSlot = kFirstSamSlot + kSamSlots;
inline constexpr unsigned kSlotCount = kContactSlot + 1;

enum class Result { kOk, kAbsent, kPowerFailed, kCommunication, kNoDevice };

class Reader {
  public:
    // Opens the reader the device name gives; false when it cannot be opened or is silent.
    bool open(const DeviceName& name);
    // Opens a reader by the library's own search: HID first, else serial port `index`.
    bool open_index(int16_t index);
    void close();
    bool is_open() const { return handle_ > 0; }

    Result presence(unsigned slot);
    Result power_up(unsigned slot);
    void power_down(unsigned slot);
    // One APDU; on kOk `*length` holds the answer's length in out (room `*length`).
    Result transmit(unsigned slot, std::span<const uint8_t> apdu, uint8_t* out,
                    std::size_t* length);

    const Atr& atr(unsigned slot) const;
    bool powered(unsigned slot) const;

  private:
    enum class Card { kNone, kCpuA, kCpuB, kMifare, kVicinity };
    struct Field {
        Card card = Card::kNone;
        Atr atr;
        uint8_t id[8] = {};
        std::size_t id_length = 0;
        uint8_t historical[15] = {};
        std::size_t historical_length = 0;
        uint32_t pupi = 0;  // type B: the identifier as the ATQB carried it (memory order)
        uint32_t snr = 0;   // MIFARE: the serial number as anticollision gave it
        MifareSession mifare;
    };
    struct Contact {
        bool powered = false;
        bool lost = false;  // the session ended on a failed exchange
        Atr atr;
    };
    class MifareOps;

    // Keeps the handle an open gave (0 or less: none) with the link it was opened on; false,
    // and closed again, when the reader does not answer its status query.
    bool take(int32_t handle);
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
    int32_t link_kind_ = 0;
    uint16_t hid_report_length_ = 0;
    bool arm_sam_map_ = false;
    Field field_;
    Contact contacts_[kSamSlots + 1];
    KeySlots keys_;
};

}  // namespace kq::pcsc
