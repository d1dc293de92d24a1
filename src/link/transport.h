// The transports' operations as the frame exchange and the reader connection use them.
#pragma once

#include <cstdint>
#include <span>

#include "link/link.h"
#include "link/registry.h"

namespace kq::link {

// Serial port transport. The port of index n is COM<n+1>; the open by path configures the
// port, registers its link and asks the reader's status once.
int32_t serial_open_port(int16_t index, uint32_t baud);
// `name` is the port's name where it has one (COM<n>), for the capture; else the path names it.
int32_t serial_open_path(const char* path, uint32_t baud, const char* name = nullptr);
// Bytes written without waiting for an answer in between, as one write; kTimeout unless all
// of them went out.
Status serial_put_bytes(ReaderHandle handle, std::span<const uint8_t> bytes);
Status serial_put_byte(ReaderHandle handle, uint8_t byte);  // a lone control byte
int serial_get_byte(ReaderHandle handle);                   // the byte, or kTimeout
// The byte, or kTimeout when none came before the tick `deadline`; sets `shortened` when it
// cut the port's read time-out to meet the deadline (serial_restore_timeouts puts it back).
int serial_get_byte_by(ReaderHandle handle, uint32_t deadline, bool& shortened);
void serial_restore_timeouts(ReaderHandle handle);
// How long one receive attempt may take, from its start to the end of the reply frame: the
// first byte's time-out plus twice the wire time of the longest frame at the port's rate,
// plus 100 ms.
uint32_t serial_reply_deadline_ms(const Link& link);
Status serial_wake(ReaderHandle handle);
void serial_clear_and_purge(ReaderHandle handle);
// The reader's status query (command 0x4F), its reply checked and dropped.
Status serial_query_status(ReaderHandle handle);

// HID transport.
inline constexpr uint16_t kReaderVendorId = 0x10C4;
inline constexpr uint16_t kReaderProductId = 0x82CD;
inline constexpr uint8_t kHidReportId = 6;

// The HID scan: the first present reader, opened and registered; 0 when none.
ReaderHandle hid_find_reader();
// The HID reader at `path`, opened and registered; 0 when it is not one.
ReaderHandle hid_open_reader(const char* path);
// Records in the open report that the HID reader `handle` was opened but did not answer.
void hid_note_not_answering(ReaderHandle handle);
Status hid_put_frame(const Link& link, const uint8_t* frame, std::size_t length);
Status hid_get_frame(const Link& link, uint8_t* destination);  // 256 bytes

}  // namespace kq::link
