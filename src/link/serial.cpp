// Serial port transport: opening and configuring a COM port for the reader, single-byte I/O
// under the port's time-outs, the wake handshake, and closing handles.
#include <cstdio>
#include <cstring>

#include "kovax_qj.h"
#include "link/frame.h"
#include "link/link.h"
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
}  // namespace

int32_t serial_open_port(int16_t index, uint32_t baud) {
    char name[24];
    if (index < 9)
        std::snprintf(name, sizeof name, "COM%d", index + 1);
    else
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", index + 1);

    platform::OpenError why = platform::OpenError::kNone;
    const platform::Handle h = platform::serial_open(name, &why);
    if (h == platform::kInvalidHandle)
        return why == platform::OpenError::kDenied ? kDenied : kOpenFailed;

    platform::serial_setup_queues(h, kQueueBytes, kQueueBytes);
    platform::serial_set_timeouts(h, kNormalTimeouts);

    platform::LineState state{};
    if (!platform::serial_get_state(h, &state)) {
        platform::close_handle(h);
        return kGetState;
    }
    state.baud = accepted_baud(baud);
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

    // One status query: a port whose reader does not answer is never handed out.
    uint8_t status_text[256] = {};
    if (rf_get_status(h, status_text) != kOk) {
        link_close(h);
        return kOpenFailed;
    }
    return h;
}

Status serial_put_byte(ReaderHandle handle, uint8_t byte) {
    return platform::serial_write(handle, byte) == 1 ? kOk : kTimeout;
}

int serial_get_byte(ReaderHandle handle) {
    uint8_t byte = 0;
    return platform::serial_read(handle, &byte) == 1 ? byte : kTimeout;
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
    if (handle == platform::kInvalidHandle) return kHidIo;
    return platform::close_handle(handle) ? kOk : kHidIo;
}

}  // namespace kq::link
