// What a pcsc-lite device name says about the reader to open: a serial device path, a
// hidraw path, or a USB reader named by pcscd's hot-plug ("usb:10c4/82cd:libudev:0:/dev/
// bus/usb/001/005").
#pragma once

#include <optional>
#include <string>

namespace kq::pcsc {

struct DeviceName {
    enum class Kind { kSerial, kHidPath, kUsb };
    Kind kind = Kind::kSerial;
    std::string path;  // serial or hidraw path; for kUsb the USB device node, may be empty
    int bus = -1;      // kUsb: bus and device numbers when the name gives them
    int device = -1;
    bool arm_sam_map = false;  // set by the caller: the name cannot carry it (see ifd_handler)
};

// Nothing for a name that names no device of this reader (an empty name, another USB
// vendor or product).
std::optional<DeviceName> parse_device_name(const std::string& name);

// The hidraw node (/dev/hidrawN) of the USB device bus/device, found through sysfs under
// `sys` (normally "/sys"); empty when there is none.
std::string hidraw_of_usb_device(int bus, int device, const std::string& sys = "/sys");

}  // namespace kq::pcsc
