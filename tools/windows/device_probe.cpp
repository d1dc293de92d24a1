// What the tool finds out about a device by itself on Windows: whether its COM port opens.
// Windows keeps no list of a port's holders that a program may read, and HID readers are
// found only by the library's own enumeration, so those parts say nothing here.
#include <windows.h>

#include "devices.h"

namespace kq::tool {

using link::OpenOutcome;

void complete_report(DeviceReport&) {}

std::vector<std::string> hid_reader_paths() {
    return {};
}

// Serial ports are found by name on Windows (COM1 and --port): no listing of its own.
std::vector<std::string> serial_port_paths(const std::string&, const std::string&) {
    return {};
}

DeviceReport probe_serial(const std::string& path) {
    DeviceReport d;
    d.kind = "serial";
    d.path = path;
    const std::string name = path.rfind("\\\\.\\", 0) == 0 ? path : "\\\\.\\" + path;
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        d.outcome = OpenOutcome::kUsable;
        return d;
    }
    switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:  // a COM port another program has open
        case ERROR_SHARING_VIOLATION:
            d.outcome = OpenOutcome::kHeld;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            d.outcome = OpenOutcome::kNoDevice;
            break;
        default:
            d.outcome = OpenOutcome::kFailed;
            break;
    }
    return d;
}

DeviceReport probe_hid(const std::string& path) {
    DeviceReport d;
    d.kind = "usb";
    d.path = path;
    return d;
}

}  // namespace kq::tool
