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

// The HID waits re-check the tick counter after every sleep, so an oversleep by the system's
// scheduler granularity only lengthens a wait, never shortens it.
void sleep_ms(uint32_t ms) {
    Sleep(ms);
}

}  // namespace kq::platform
