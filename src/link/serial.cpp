// Serial port transport: opening and configuring a COM port for the reader, single-byte I/O
// under the port's time-outs, the wake handshake, and closing handles.
#include <cstdio>
#include <cstring>

#include "link/api.h"
#include "link/capture.h"
#include "link/commands.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/open_report.h"
#include "link/transport.h"
#include "platform/platform.h"

namespace kq::link {

namespace {
constexpr platform::SerialTimeouts kNormalTimeouts{2000, 0, 2000, 0, 700};
constexpr platform::SerialTimeouts kWakeTimeouts{20, 0, 20, 0, 20};
constexpr uint32_t kQueueBytes = 1024;
constexpr uint32_t kBaudRates[] = {1200, 9600, 14400, 19200, 28800, 38400, 57600, 115200};

uint32_t accepted_baud(uint32_t baud) {
    for (uint32_t b : kBaudRates)
        if (b == baud) return baud;
    return 9600;  // any other rate is replaced without error
}

// The newest open attempt gets `outcome` (the platform recorded it when it opened the port).
void note_newest_attempt(OpenOutcome outcome, bool replies_damaged) {
    if (const std::size_t n = open_attempt_count())
        update_open_attempt(open_attempt(n - 1).path, outcome, replies_damaged);
}
}  // namespace

uint32_t serial_reply_deadline_ms(const Link& link) {
    // Twice the wire time of the longest reply (every body byte doubled, then DLE ETX; ten
    // bits a byte), plus 100 ms, after the first byte's own time-out.
    const uint64_t bits = static_cast<uint64_t>(kSerialWireRoom) * 10;
    const uint32_t baud = link.baud ? link.baud : kSlowestBaud;
    const auto wire_ms = static_cast<uint32_t>((bits * 1000 + baud - 1) / baud);
    return kNormalTimeouts.read_total_constant + 2 * wire_ms + 100;
}

Status serial_query_status(ReaderHandle handle) {
    Reply reply;  // room for the whole status text; its content is not used
    return command(handle, kCmdGetStatus, {}, reply);
}

namespace {
// The name of COM<n>: COM1 to COM9, then \\.\COM10 and on (the form Windows needs past 9).
void com_port_name(unsigned n, char (&name)[24]) {
    std::snprintf(name, sizeof name, n < 10 ? "COM%u" : "\\\\.\\COM%u", n);
}
}  // namespace

bool com_port_path(unsigned n, char* path, std::size_t room) {
    char name[24];
    com_port_name(n, name);
    return platform::serial_port_path(name, path, room);
}

int32_t serial_open_port(int16_t index, uint32_t baud) {
    char name[24];
    com_port_name(static_cast<unsigned>(index + 1), name);
    char path[256];
    if (!platform::serial_port_path(name, path, sizeof path)) return kOpenFailed;
    return serial_open_path(path, baud, name);
}

int32_t serial_open_path(const char* path, uint32_t baud, const char* name) {
    platform::OpenError why = platform::OpenError::kNone;
    const platform::Handle h = platform::serial_open(path, &why);
    if (h == platform::kInvalidHandle)
        return why == platform::OpenError::kDenied ? kDenied : kOpenFailed;

    platform::serial_setup_queues(h, kQueueBytes, kQueueBytes);
    platform::serial_set_timeouts(h, kNormalTimeouts);

    platform::LineState state{};
    const uint32_t rate = accepted_baud(baud);
    if (!platform::serial_get_state(h, &state)) {
        platform::close_handle(h);
        return kGetState;
    }
    state.baud = rate;
    state.byte_size = 8;
    state.parity = 0;
    state.stop_bits = 0;
    state.binary = true;
    state.out_x = false;
    state.in_x = false;
    state.out_cts_flow = false;
    state.out_dsr_flow = false;
    state.dsr_sensitivity = false;
    state.dtr_control = platform::kControlEnable;
    state.rts_control = platform::kControlEnable;
    if (!platform::serial_set_state(h, state)) {
        platform::close_handle(h);
        return kSetState;
    }
    if (!platform::serial_set_event_mask_txempty(h)) {
        platform::close_handle(h);
        return kSetState;
    }

    Link* link = register_link(h, kLinkSerial);
    if (!link) {
        platform::close_handle(h);
        return kOpenFailed;
    }
    link->baud = rate;
    capture_attach(h, kLinkSerial, name ? name : path);
    // One status query: a port whose reader does not answer is never handed out.
    if (const Status query = serial_query_status(h); query != kOk) {
        note_newest_attempt(OpenOutcome::kNotAnswering, query == kCheck);
        link_close(h);
        return kOpenFailed;
    }
    return h;
}

Status serial_put_bytes(ReaderHandle handle, std::span<const uint8_t> bytes) {
    const int n = platform::serial_write_bytes(handle, bytes.data(), bytes.size());
    return n == static_cast<int>(bytes.size()) ? kOk : kTimeout;
}

Status serial_put_byte(ReaderHandle handle, uint8_t byte) {
    return serial_put_bytes(handle, {&byte, 1});
}

int serial_get_byte(ReaderHandle handle) {
    uint8_t byte = 0;
    return platform::serial_read(handle, &byte) == 1 ? byte : kTimeout;
}

int serial_get_byte_by(ReaderHandle handle, uint32_t deadline, bool& shortened) {
    const auto left = static_cast<int32_t>(deadline - platform::tick_ms());  // survives the wrap
    if (left <= 0) return kTimeout;
    const auto ms = static_cast<uint32_t>(left);
    // The port's own time-out is cut only when the deadline is nearer, so a reply that comes
    // at the reader's usual pace costs no extra call.
    if (ms < kNormalTimeouts.read_total_constant) {
        platform::serial_set_timeouts(handle, {ms, 0, ms, 0, kNormalTimeouts.write_total_constant});
        shortened = true;
    }
    return serial_get_byte(handle);
}

void serial_restore_timeouts(ReaderHandle handle) {
    platform::serial_set_timeouts(handle, kNormalTimeouts);
}

Status serial_wake(ReaderHandle handle) {
    platform::serial_setup_queues(handle, kQueueBytes, kQueueBytes);
    platform::serial_set_timeouts(handle, kWakeTimeouts);
    if (serial_put_byte(handle, kStx) != kOk) return kTimeout;
    if (serial_get_byte(handle) < 0) return kTimeout;  // the go-ahead's value is not examined
    platform::serial_setup_queues(handle, kQueueBytes, kQueueBytes);
    platform::serial_set_timeouts(handle, kNormalTimeouts);
    return kOk;
}

void serial_clear_and_purge(ReaderHandle handle) {
    platform::serial_clear_errors(handle);
    platform::serial_purge(handle);
}

Status link_close(ReaderHandle handle) {
    // Only handles of ours: a stale one may by now be a file of the application's.
    if (handle == platform::kInvalidHandle || !find_link(handle)) return kHidIo;
    if (capturing()) capture_detach(handle);
    forget_link(handle);
    return platform::close_handle(handle) ? kOk : kHidIo;
}

}  // namespace kq::link
