// The link layer's contract with every command family: the reader handle, the status codes,
// link_send / link_receive and the command() helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kovax_qj.h"
#include "link/reply.h"
#include "platform/lock.h"

namespace kq::link {

using ReaderHandle = int32_t;
using Status = int16_t;

// The library's status codes: the public header's KQ_E_* are the contract, so every name
// here takes its value from there.
inline constexpr Status kOk = KQ_OK;
inline constexpr Status kHidIo = KQ_E_HID_IO;
inline constexpr Status kWrongReportId = KQ_E_REPORT_ID;
inline constexpr Status kCheck = KQ_E_CHECK;
inline constexpr Status kTimeout = KQ_E_TIMEOUT;
inline constexpr Status kOpenFailed = KQ_E_OPEN;
inline constexpr Status kGetState = KQ_E_GET_STATE;
inline constexpr Status kSetState = KQ_E_SET_STATE;
inline constexpr Status kDenied = KQ_E_DENIED;
inline constexpr Status kNoHandle = KQ_E_NO_HANDLE;
inline constexpr Status kRange = KQ_E_RANGE;
inline constexpr Status kForm = KQ_E_FORM;
inline constexpr Status kValueRead = KQ_E_VALUE_READ;
inline constexpr Status kAck = KQ_E_ACK;
inline constexpr Status kDecrement = KQ_E_DECREMENT;
inline constexpr Status kIncrement = KQ_E_INCREMENT;
inline constexpr Status kVerify = KQ_E_VERIFY;
inline constexpr Status kIcodeSetPortAck = KQ_E_ICODE_PORT_ACK;
inline constexpr Status kDesfilePpsAck = KQ_E_PPS_ACK;
inline constexpr Status kDesfileTrnAck = KQ_E_TRN_ACK;
inline constexpr Status kSrixSelectAck = KQ_E_SRIX_SELECT_ACK;
inline constexpr Status kAt080AuthenAck = KQ_E_AT080_AUTHEN_ACK;
inline constexpr Status kAt080WriteValAck = KQ_E_AT080_WRITE_VAL_ACK;
inline constexpr Status kAt080DecrementAck = KQ_E_AT080_DECREMENT_ACK;
inline constexpr Status kAt080CommitAck = KQ_E_AT080_COMMIT_ACK;
inline constexpr Status kAt080HaltAck = KQ_E_AT080_HALT_ACK;
inline constexpr Status kAt080IncrementAck = KQ_E_AT080_INCREMENT_ACK;
inline constexpr Status kAt080WriteKeyAck = KQ_E_AT080_WRITE_KEY_ACK;
inline constexpr Status kAt080WriteAfiAck = KQ_E_AT080_WRITE_AFI_ACK;
inline constexpr Status kTclPpsAck = KQ_E_TCL_PPS_ACK;

// Largest payload of a command frame and largest data of a reply frame.
inline constexpr std::size_t kMaxPayload = 255;
inline constexpr std::size_t kMaxReplyData = 255;

// The state of each reader's link lives in its Link (link/registry.h).
// Data length of the last reply with status 0, kept per thread: rf_get_datalen answers for
// the calling thread's last call.
extern platform::ThreadByte reply_length;

inline constexpr int32_t kLinkSerial = 0;
inline constexpr int32_t kLinkHid = 1;

// Sends one command frame on the link of `handle` (serial or HID framing, as it was opened);
// a handle with no link gives kTimeout without touching it.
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


// CRC of the serial link: mode with bits 0x80 and 0x01 both set is CRC-8 (one byte
// written), any other CRC-16 (high byte, then low byte). Returns 1 when the CRC is nonzero.
int link_crc(uint8_t mode, int16_t length, const uint8_t* data, uint8_t* out);

// Closes a serial or HID handle: 0, or kHidIo for the invalid handle value or a failed close.
Status link_close(ReaderHandle handle);

// Opens the reader: HID first, else the serial port `index` at `baud`.
ReaderHandle reader_open(int16_t index, uint32_t baud);

// The card state of one reader (for a handle with no link: the value new links start from).
// Setting it sets the value new links start from too.
uint8_t tcl_cid(ReaderHandle handle);
void set_tcl_cid(ReaderHandle handle, uint8_t cid);
uint16_t icode_timeslots(ReaderHandle handle);
void set_icode_timeslots(ReaderHandle handle, uint16_t slots);
// The last slot count any reader's anticollision chose: what rf_get_timeslots, which names no
// reader, answers.
uint16_t last_icode_timeslots();

// kLinkSerial or kLinkHid for an open reader; -1 for a handle with no link.
int32_t link_kind_of(ReaderHandle handle);

// Forgets every link and puts every process-wide value of the link back to its value at
// load (tests only).
void reset_link_state_for_tests();

}  // namespace kq::link
