// The transports' operations as the frame exchange and the reader connection use them.
#pragma once

#include <cstdint>

#include "link/link.h"

namespace kq::link {

// Serial port transport.
int32_t serial_open_port(int16_t index, uint32_t baud);
Status serial_put_byte(ReaderHandle handle, uint8_t byte);
int serial_get_byte(ReaderHandle handle);  // the byte, or kTimeout
Status serial_wake(ReaderHandle handle);
void serial_clear_and_purge(ReaderHandle handle);

// HID transport.
extern uint16_t hid_report_length;
extern uint32_t hid_reply_timeout;
extern uint32_t hid_poll_interval;
inline constexpr uint16_t kReaderVendorId = 0x10C4;
inline constexpr uint16_t kReaderProductId = 0x82CD;
inline constexpr uint8_t kHidReportId = 6;
inline constexpr uint32_t kDefaultReplyTimeout = 5000;
inline constexpr uint32_t kDefaultPollInterval = 10;

ReaderHandle hid_find_reader();
Status hid_put_frame(ReaderHandle handle, const uint8_t* frame, std::size_t length);
Status hid_get_frame(ReaderHandle handle, uint8_t* destination);  // 256 bytes

}  // namespace kq::link
