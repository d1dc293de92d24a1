// The link layer's contract with every command family: the reader handle, the status codes,
// the process-wide link state, link_send / link_receive and the command() helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/reply.h"

namespace kq::link {

using ReaderHandle = int32_t;
using Status = int16_t;

// The library's status codes.
inline constexpr Status kOk = 0;
inline constexpr Status kHidIo = -1;  // HID report not sent/read; close failed; bad hex digit
inline constexpr Status kWrongReportId = -2;  // HID report without report ID 6
inline constexpr Status kCheck = -16;         // HID reply check wrong; rf_config send failed
inline constexpr Status kTimeout = -17;       // serial byte not moved in time; HID busy too long
inline constexpr Status kOpenFailed = -32;    // serial port not opened or its reader silent
inline constexpr Status kGetState = -33;      // serial settings not read
inline constexpr Status kSetState = -34;      // serial settings or event mask not set
inline constexpr Status kDenied = -36;        // serial port in use
inline constexpr Status kNoHandle = -37;      // handle is 0
inline constexpr Status kRange = -48;         // argument out of range
inline constexpr Status kForm = -49;          // data or argument of the wrong form
inline constexpr Status kValueRead = -64;     // reading the needed value block failed
inline constexpr Status kAck = -65;           // acknowledgement byte not the expected one
inline constexpr Status kDecrement = -80;     // decrement larger than the value
inline constexpr Status kIncrement = -81;     // increment gives a value that is not allowed
inline constexpr Status kVerify = -82;        // read back differs from what was written
inline constexpr Status kIcodeSetPortAck = -83;
inline constexpr Status kDesfilePpsAck = -84;
inline constexpr Status kDesfileTrnAck = -85;
inline constexpr Status kSrixSelectAck = -86;
inline constexpr Status kAt080AuthenAck = -87;
inline constexpr Status kAt080WriteValAck = -88;
inline constexpr Status kAt080DecrementAck = -89;
inline constexpr Status kAt080CommitAck = -90;
inline constexpr Status kAt080HaltAck = -91;
inline constexpr Status kAt080IncrementAck = -92;
inline constexpr Status kAt080WriteKeyAck = -93;
inline constexpr Status kAt080WriteAfiAck = -94;
inline constexpr Status kTclPpsAck = -95;

// Largest payload of a command frame and largest data of a reply frame.
inline constexpr std::size_t kMaxPayload = 255;
inline constexpr std::size_t kMaxReplyData = 255;

// Process-wide link state (zero at load; see the header of each for who changes it).
extern int32_t link_kind;       // 0 serial framing, 1 HID framing; set at every open
extern uint8_t frame_sequence;  // sequence byte of the next frame, never reset
extern uint8_t check_mode;      // serial check field: 0 XOR, 1 CRC-16, 0x81 CRC-8
// Data length of the last reply with status 0, kept per thread: rf_get_datalen answers for
// the calling thread's last call.
extern thread_local uint8_t reply_length;

inline constexpr int32_t kLinkSerial = 0;
inline constexpr int32_t kLinkHid = 1;

// Sends one command frame on the link named by link_kind.
Status link_send(ReaderHandle handle, uint8_t command, uint8_t length, const uint8_t* payload);

// Receives the reply to the frame just sent. On status 0 copies the reply data to `reply`
// (at most `room` bytes of the N received; N is recorded in reply_length).
Status link_receive(ReaderHandle handle, uint8_t* reply, std::size_t room);

// Receives into a caller buffer that holds every byte a reply can carry (255).
inline Status link_receive(ReaderHandle handle, uint8_t* reply) {
    return link_receive(handle, reply, kMaxReplyData);
}

// Receives the reply to the frame just sent into `reply` (status, data, count); returns the
// status. On a nonzero status the reply holds no data (count 0).
Status link_receive(ReaderHandle handle, Reply& reply);

// One exchange into the reply type: payloads longer than 255 bytes give kRange before
// anything is sent; a failed send is returned at once; otherwise the reply is received once.
Status command(ReaderHandle handle, uint8_t code, std::span<const uint8_t> payload,
               Reply& reply);

// One exchange: payloads longer than 255 bytes give kRange before anything is sent;
// a failed send is returned at once; otherwise the reply is received exactly once.
// `reply` may be empty (data received, checked and dropped); at most reply.size() bytes are
// copied. When `received` is given it gets the reply's full data length N on success.
Status command(ReaderHandle handle, uint8_t code, std::span<const uint8_t> payload,
               std::span<uint8_t> reply = {}, std::size_t* received = nullptr);

// CRC of the serial link: mode with bits 0x80 and 0x01 both set is CRC-8 (one byte
// written), any other CRC-16 (high byte, then low byte). Returns 1 when the CRC is nonzero.
int link_crc(uint8_t mode, int16_t length, const uint8_t* data, uint8_t* out);

// Closes a serial or HID handle: 0, or kHidIo for the invalid handle value or a failed close.
Status link_close(ReaderHandle handle);

// Opens the reader: HID first, else the serial port `index` at `baud`.
ReaderHandle reader_open(int16_t index, uint32_t baud);

// Puts every process-wide value of the link back to its value at load (tests only).
void reset_link_state_for_tests();

}  // namespace kq::link
