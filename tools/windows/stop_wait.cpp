// Stop requests of scan --wait on Windows: Ctrl-C and Ctrl-Break set an event that the wait
// between polls takes.
#include <windows.h>

#include "stop_wait.h"

namespace kq::tool {

namespace {
HANDLE g_stop = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    SetEvent(g_stop);
    return TRUE;
}
}  // namespace

void hold_stop_requests() {
    if (!g_stop) g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested_within(long ms) {
    if (!g_stop) {
        Sleep(static_cast<DWORD>(ms));
        return false;
    }
    return WaitForSingleObject(g_stop, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

}  // namespace kq::tool
