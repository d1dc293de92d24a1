// Closing handles and the millisecond clock on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/handles.h"

namespace kq::platform {

bool close_handle(Handle h) {
    return CloseHandle(to_native(h)) != FALSE;
}

uint32_t tick_ms() {
    return GetTickCount();
}

// From the system's own clock: the C++ runtime's clocks come from winpthreads here.
uint64_t wall_clock_us() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return ticks / 10u - 11644473600000000ull;  // 100 ns since 1601 -> microseconds since 1970
}

// The HID waits re-check the tick counter after every sleep, so an oversleep by the system's
// scheduler granularity only lengthens a wait, never shortens it.
void sleep_ms(uint32_t ms) {
    Sleep(ms);
}

}  // namespace kq::platform
