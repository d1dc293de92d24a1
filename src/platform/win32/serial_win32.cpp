// Serial ports on Windows: the Win32 communications API, one synchronous byte per call.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/win32/handles.h"

namespace kq::platform {

static_assert(sizeof(DCB) <= sizeof(LineState::native), "the DCB must fit the line state");
static_assert(kControlEnable == DTR_CONTROL_ENABLE && kControlEnable == RTS_CONTROL_ENABLE);

// A Windows name is the port's own path.
bool serial_port_path(const char* name, char* path, std::size_t room) {
    const std::size_t n = std::strlen(name);
    if (n >= room) return false;
    std::memcpy(path, name, n + 1);
    return true;
}

Handle serial_open(const char* path, OpenError* error) {
    HANDLE h =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError() == ERROR_ACCESS_DENIED ? OpenError::kDenied : OpenError::kOther;
        return kInvalidHandle;
    }
    *error = OpenError::kNone;
    return to_handle(h);
}

void serial_setup_queues(Handle h, uint32_t in_bytes, uint32_t out_bytes) {
    SetupComm(to_native(h), in_bytes, out_bytes);
}

void serial_set_timeouts(Handle h, const SerialTimeouts& t) {
    COMMTIMEOUTS c{};
    c.ReadIntervalTimeout = t.read_interval;
    c.ReadTotalTimeoutMultiplier = t.read_total_multiplier;
    c.ReadTotalTimeoutConstant = t.read_total_constant;
    c.WriteTotalTimeoutMultiplier = t.write_total_multiplier;
    c.WriteTotalTimeoutConstant = t.write_total_constant;
    SetCommTimeouts(to_native(h), &c);
}

bool serial_get_state(Handle h, LineState* state) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(to_native(h), &dcb)) return false;
    std::memcpy(state->native, &dcb, sizeof dcb);
    state->baud = dcb.BaudRate;
    state->byte_size = dcb.ByteSize;
    state->parity = dcb.Parity;
    state->stop_bits = dcb.StopBits;
    state->binary = dcb.fBinary;
    state->out_x = dcb.fOutX;
    state->in_x = dcb.fInX;
    state->out_cts_flow = dcb.fOutxCtsFlow;
    state->out_dsr_flow = dcb.fOutxDsrFlow;
    state->dsr_sensitivity = dcb.fDsrSensitivity;
    state->dtr_control = static_cast<uint8_t>(dcb.fDtrControl);
    state->rts_control = static_cast<uint8_t>(dcb.fRtsControl);
    return true;
}

bool serial_set_state(Handle h, const LineState& state) {
    // The record the port gave, so that every field not set here goes back unchanged.
    DCB dcb;
    std::memcpy(&dcb, state.native, sizeof dcb);
    dcb.BaudRate = state.baud;
    dcb.ByteSize = state.byte_size;
    dcb.Parity = state.parity;
    dcb.StopBits = state.stop_bits;
    dcb.fBinary = state.binary;
    dcb.fOutX = state.out_x;
    dcb.fInX = state.in_x;
    dcb.fOutxCtsFlow = state.out_cts_flow;
    dcb.fOutxDsrFlow = state.out_dsr_flow;
    dcb.fDsrSensitivity = state.dsr_sensitivity;
    // The seam's control values are the Windows ones (kControlEnable = *_CONTROL_ENABLE).
    dcb.fDtrControl = state.dtr_control;
    dcb.fRtsControl = state.rts_control;
    return SetCommState(to_native(h), &dcb) != FALSE;
}

bool serial_set_event_mask_txempty(Handle h) {
    return SetCommMask(to_native(h), EV_TXEMPTY) != FALSE;
}

void serial_clear_errors(Handle h) {
    DWORD errors = 0;
    COMSTAT stat{};
    ClearCommError(to_native(h), &errors, &stat);
}

void serial_purge(Handle h) {
    PurgeComm(to_native(h), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

void serial_reply_settled(Handle) {}  // PurgeComm runs before every frame all the same

int serial_write(Handle h, uint8_t byte) {
    DWORD moved = 0;
    if (!WriteFile(to_native(h), &byte, 1, &moved, nullptr)) return -1;
    return static_cast<int>(moved);
}

// One WriteFile per byte, as the link has always written to a COM port; stops at the first
// byte that does not go out.
int serial_write_bytes(Handle h, const uint8_t* bytes, std::size_t count) {
    std::size_t written = 0;
    while (written < count) {
        const int moved = serial_write(h, bytes[written]);
        if (moved < 0) return written ? static_cast<int>(written) : -1;
        if (moved == 0) break;
        ++written;
    }
    return static_cast<int>(written);
}

int serial_read(Handle h, uint8_t* byte) {
    DWORD moved = 0;
    if (!ReadFile(to_native(h), byte, 1, &moved, nullptr)) return -1;
    return static_cast<int>(moved);  // 0 when the time-out expired without a byte
}

}  // namespace kq::platform
