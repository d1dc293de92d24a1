// HID devices on Windows: device-interface enumeration through SetupAPI and feature reports
// through the HID class driver (hid.dll).
// clang-format off
#include <windows.h>
#include <setupapi.h>
// mingw-w64's HID headers declare the hid.dll functions without C linkage.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "platform/win32/handles.h"

namespace kq::platform {

namespace {
// Room for the detail record: its size field plus the longest path a caller can take.
constexpr std::size_t kDetailRoom = 512;
}  // namespace

PathResult hid_device_path(uint32_t index, char* path, std::size_t room) {
    GUID hid_class;
    HidD_GetHidGuid(&hid_class);
    HDEVINFO set =
        SetupDiGetClassDevsA(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return PathResult::kNone;

    PathResult result = PathResult::kNone;
    SP_DEVICE_INTERFACE_DATA interface_data{};
    interface_data.cbSize = sizeof interface_data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &interface_data)) {
        // First the size the detail record needs, then the record with the path.
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, &needed, nullptr);
        alignas(8) unsigned char detail_bytes[kDetailRoom];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail_bytes);
        const std::size_t path_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        if (needed > path_offset && needed <= sizeof detail_bytes && needed - path_offset <= room) {
            // cbSize is the size of the fixed part as this header declares it (5 on 32-bit, 8 on
            // 64-bit Windows).
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, needed, nullptr,
                                                 nullptr)) {
                const std::size_t length = strnlen(detail->DevicePath, needed - path_offset);
                if (length < room) {
                    std::memcpy(path, detail->DevicePath, length);
                    path[length] = '\0';
                    result = PathResult::kOk;
                } else {
                    result = PathResult::kTooLong;
                }
            }
        } else if (needed > path_offset) {
            result = PathResult::kTooLong;  // a path the caller's buffer cannot hold is skipped
        }
    }
    // The set is made afresh for every index; releasing it keeps an open from leaking it.
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

Handle hid_open(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    return h == INVALID_HANDLE_VALUE ? kInvalidHandle : to_handle(h);
}

// The Windows platform records no HID open attempts, so none is looked up by path.
bool hid_handle_path(Handle, char* path, std::size_t room) {
    if (room > 0) path[0] = '\0';
    return false;
}

bool hid_get_attributes(Handle h, uint16_t* vendor_id, uint16_t* product_id) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(to_native(h), &attributes)) return false;
    *vendor_id = attributes.VendorID;
    *product_id = attributes.ProductID;
    return true;
}

bool hid_get_feature_length(Handle h, uint16_t* length) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(to_native(h), &preparsed)) return false;
    HIDP_CAPS caps{};
    const bool ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(preparsed);
    if (ok) *length = caps.FeatureReportByteLength;
    return ok;
}

bool hid_set_feature(Handle h, const uint8_t* report, uint32_t length) {
    // The class driver takes a non-const buffer but does not write to it on a set.
    return HidD_SetFeature(to_native(h), const_cast<uint8_t*>(report), length) != FALSE;
}

bool hid_get_feature(Handle h, uint8_t* report, uint32_t length) {
    return HidD_GetFeature(to_native(h), report, length) != FALSE;
}

}  // namespace kq::platform
