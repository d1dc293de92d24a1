// Pure building, stuffing and checking of the serial and HID frames: no I/O, no globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kq::link {

inline constexpr uint8_t kStx = 0x02;
inline constexpr uint8_t kEtx = 0x03;
inline constexpr uint8_t kDle = 0x10;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kHidLead = 0x14;
inline constexpr uint8_t kHidBusy = 0x60;

inline constexpr uint8_t kCheckXor = 0x00;
inline constexpr uint8_t kCheckCrc16 = 0x01;
inline constexpr uint8_t kCheckCrc8 = 0x81;

// Room the builders need: a serial body with a CRC-16 field, its stuffed form, a HID frame.
inline constexpr std::size_t kSerialBodyRoom = 3 + 255 + 2;
inline constexpr std::size_t kSerialWireRoom = 2 * kSerialBodyRoom + 2;
inline constexpr std::size_t kHidFrameRoom = 255 + 7;
// A reply body as received (sequence, status, length, 255 data bytes, a CRC-16 field): the
// longest frame a reader can send must arrive, so the receive buffer holds exactly that.
inline constexpr std::size_t kSerialReplyRoom = kSerialBodyRoom;

uint8_t xor_of(std::span<const uint8_t> bytes);

// True for the three check modes the link knows (0, 1, 0x81).
bool is_check_mode(uint8_t mode);

// Bytes of the serial check field under `mode`: 2 for CRC-16, else 1.
std::size_t check_field_size(uint8_t mode);

// Sequence, command, length, payload and the check field of `mode`; returns the length.
std::size_t build_serial_body(uint8_t sequence, uint8_t command, std::span<const uint8_t> payload,
                              uint8_t mode, uint8_t* out);

// Each DLE doubled, then DLE ETX; returns the length.
std::size_t stuff_serial(std::span<const uint8_t> body, uint8_t* out);

// The wire bytes of a serial command frame: the body of build_serial_body stuffed, then
// DLE ETX (at most kSerialWireRoom); returns the length.
std::size_t build_serial_wire(uint8_t sequence, uint8_t command, std::span<const uint8_t> payload,
                              uint8_t mode, uint8_t* out);

// Takes a stuffed reply body one wire byte at a time: DLE DLE stores one 0x10, DLE followed
// by any other byte (normally ETX) ends the body, any other byte is stored as it is. A byte
// to store when kSerialReplyRoom bytes are held already makes the body full (no end in
// sight: the attempt fails).
class SerialBodyReader {
  public:
    enum class Step { kMore, kEnded, kFull };
    Step take(uint8_t wire_byte);
    std::span<const uint8_t> body() const { return {body_, count_}; }

  private:
    uint8_t body_[kSerialReplyRoom];
    std::size_t count_ = 0;
    bool after_dle_ = false;
};

// A received serial body (check field included) is whole: its check passes under `mode`
// and its length byte claims no more data than it holds.
bool serial_body_valid(std::span<const uint8_t> body, uint8_t mode);

// The HID check byte of a command frame over bytes 1..3+L, and of a reply frame over 1..3+N.
uint8_t hid_send_check(std::span<const uint8_t> covered);
uint8_t hid_reply_check(std::span<const uint8_t> covered);

// 0x14, sequence, command, L, payload, check, 0x10 0x03; returns L + 7.
std::size_t build_hid_frame(uint8_t sequence, uint8_t command, std::span<const uint8_t> payload,
                            uint8_t* out);

enum class HidReply { kNoLead, kDamaged, kWhole };

// Classifies the 256 data bytes of a reply report: no lead byte, damaged (wrong check byte,
// or a length byte claiming more than the report can carry), or whole.
HidReply classify_hid_reply(std::span<const uint8_t, 256> frame);

}  // namespace kq::link
