// Capture of every frame on the line to a pcapng file (see pcapng.h for its layout): for
// kovax --capture, and for any program when KOVAX_QJ_CAPTURE names a file at an open. Key
// bytes are stored masked unless a program linking the core asks otherwise. Internal.
//
// The transports call the hooks below behind `capturing()`, so a link that captures nothing
// pays one comparison per frame.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/link.h"

namespace kq::link {

// Number of open handles whose frames are captured.
extern std::atomic<int> capture_handles;
inline bool capturing() {
    return capture_handles.load(std::memory_order_relaxed) != 0;
}

// Every later open captures to `path` (created 0600, or emptied), instead of what
// KOVAX_QJ_CAPTURE names; with `show_keys` key bytes are stored as they are. False (errno
// set) when the file cannot be created. capture_stop() closes it once no handle uses it.
bool capture_start(const char* path, bool show_keys);
void capture_stop();

// At an open: starts capturing `handle` (link kind `kind`, the port's or device's `name`) when
// capture_start chose a file or KOVAX_QJ_CAPTURE (read here, once per open) names one. A
// file that cannot be created leaves the reader uncaptured; the open goes on.
void capture_attach(ReaderHandle handle, int32_t kind, const char* name);
// At a close: the handle's frames are no longer captured; the file is closed after its last.
void capture_detach(ReaderHandle handle);

// A serial command frame as written (stuffed, DLE ETX closing it).
void capture_serial_command(ReaderHandle handle, std::span<const uint8_t> wire);
// A serial reply body as received (unstuffed, check field included): stored stuffed again.
void capture_serial_reply(ReaderHandle handle, std::span<const uint8_t> body);
// A whole HID feature report, report ID first.
void capture_hid_report(ReaderHandle handle, bool from_reader, std::span<const uint8_t> report);

// Masking, pure (for the hooks and their tests). The command's code and payload name the key
// bytes of a command and of the reply to it. Key bytes and the frame's check field, which
// would give them away, are set to 0; true when anything was masked.
bool mask_serial_body(std::span<uint8_t> body, bool from_reader, uint8_t command,
                      std::span<const uint8_t> command_payload);
bool mask_hid_report(std::span<uint8_t> report, bool from_reader, uint8_t command,
                     std::span<const uint8_t> command_payload);

}  // namespace kq::link
