// The operating-system seam: serial ports, HID devices and a millisecond clock, at the level
// the serial and HID logic needs. posix/ and win32/ implement it; tests link the simulator's
// virtual platform instead. Exactly one implementation is linked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::platform {

// The system's handle of an open port or device, as a 32-bit value.
using Handle = int32_t;
inline constexpr Handle kInvalidHandle = -1;  // all bits set

enum class OpenError { kNone, kDenied, kOther };

// Time-outs in ms, in the order of the fields of the Windows time-out record.
struct SerialTimeouts {
    uint32_t read_interval;
    uint32_t read_total_multiplier;
    uint32_t read_total_constant;
    uint32_t write_total_multiplier;
    uint32_t write_total_constant;
};

inline constexpr uint8_t kControlEnable = 1;  // DTR_CONTROL_ENABLE / RTS_CONTROL_ENABLE

// The port's line state. serial_get_state fills every field (and keeps the system's own
// record in `native`, so that fields not named here are written back as the port gave them).
struct LineState {
    uint32_t baud;
    uint8_t byte_size;  // data bits
    uint8_t parity;     // 0 none
    uint8_t stop_bits;  // 0 one stop bit
    bool binary;
    bool out_x;  // XON/XOFF on output
    bool in_x;   // XON/XOFF on input
    bool out_cts_flow;
    bool out_dsr_flow;
    bool dsr_sensitivity;
    uint8_t dtr_control;
    uint8_t rts_control;
    alignas(8) unsigned char native[128];
};

// ---- Serial ports ----
// The device path of the port of a Windows name ("COM1", "\\.\COM10"); false when the name
// names no port or the path does not fit `room`.
bool serial_port_path(const char* name, char* path, std::size_t room);
// Opens the port at `path` (a Windows name is its own path): read/write, exclusive, existing
// only, synchronous. On failure returns kInvalidHandle and sets *error.
Handle serial_open(const char* path, OpenError* error);
void serial_setup_queues(Handle h, uint32_t in_bytes, uint32_t out_bytes);
void serial_set_timeouts(Handle h, const SerialTimeouts& t);
bool serial_get_state(Handle h, LineState* state);
bool serial_set_state(Handle h, const LineState& state);
bool serial_set_event_mask_txempty(Handle h);
void serial_clear_errors(Handle h);
// Drops both queues and aborts pending transfers.
void serial_purge(Handle h);
// The link has taken a whole reply and acknowledged it: the reader owes nothing more until
// the next frame, so the next purge may leave out a flush that would find nothing.
void serial_reply_settled(Handle h);
// One byte each: the number of bytes moved (0 when the time-out expired), or -1 on failure.
int serial_write(Handle h, uint8_t byte);
int serial_read(Handle h, uint8_t* byte);
// Bytes the link writes without waiting for an answer in between (a whole stuffed frame, or
// one control byte), handed over as one write where the system allows it; the wire carries
// them in this order. The number written (fewer when the write time-out expired), or -1 on
// failure.
int serial_write_bytes(Handle h, const uint8_t* bytes, std::size_t count);

// ---- HID devices ----
enum class PathResult { kOk, kNone, kTooLong };
// The device path of HID interface `index` among the present HID interfaces.
PathResult hid_device_path(uint32_t index, char* path, std::size_t room);
// Opens a path read/write, exclusive, existing, overlapped; kInvalidHandle on failure.
Handle hid_open(const char* path);
bool hid_get_attributes(Handle h, uint16_t* vendor_id, uint16_t* product_id);
// FeatureReportByteLength of the device's HID capabilities (report ID byte included).
bool hid_get_feature_length(Handle h, uint16_t* length);
// One feature report of `length` bytes; byte 0 is the report ID.
bool hid_set_feature(Handle h, const uint8_t* report, uint32_t length);
bool hid_get_feature(Handle h, uint8_t* report, uint32_t length);
// The path HID handle `h` of ours was opened by, for the open report; "" (and false) when it
// is not known or does not fit in `room`.
bool hid_handle_path(Handle h, char* path, std::size_t room);

// ---- Handles and time ----
bool close_handle(Handle h);
// A millisecond counter; callers take differences unsigned, so a wrap-around is harmless.
uint32_t tick_ms();
void sleep_ms(uint32_t ms);
// Wall-clock time in microseconds since 1970 (for the time stamps of captured frames).
uint64_t wall_clock_us();

}  // namespace kq::platform
