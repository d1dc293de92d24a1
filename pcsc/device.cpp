// Device names of pcsc-lite (reader.conf DEVICENAME, hot-plug names) and the sysfs walk
// from a USB device node to its hidraw node.
#include "device.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kq::pcsc {

namespace {
constexpr const char* kUsbPrefix = "usb:10c4/82cd";

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// "/dev/bus/usb/BBB/DDD" -> bus, device.
bool usb_node_numbers(const std::string& node, int& bus, int& device) {
    unsigned b = 0, d = 0;
    char rest = 0;
    if (std::sscanf(node.c_str(), "/dev/bus/usb/%u/%u%c", &b, &d, &rest) != 2) return false;
    bus = static_cast<int>(b);
    device = static_cast<int>(d);
    return true;
}

int read_number(const std::string& file) {
    std::ifstream in(file);
    int n = -1;
    if (!(in >> n)) return -1;
    return n;
}
}  // namespace

std::optional<DeviceName> parse_device_name(const std::string& name) {
    DeviceName d;
    if (name.empty()) return std::nullopt;
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (starts_with(lower, "usb:")) {
        if (!starts_with(lower, kUsbPrefix)) return std::nullopt;
        d.kind = DeviceName::Kind::kUsb;
        const std::string rest = name.substr(std::strlen(kUsbPrefix));
        // ":libudev:<interface>:<device node>" or ":libusb-1.0:<bus>:<address>:<interface>";
        // another scheme is ignored (the first matching reader is taken).
        if (starts_with(rest, ":libudev:")) {
            const auto colon = rest.find(':', std::strlen(":libudev:"));
            if (colon != std::string::npos) {
                d.path = rest.substr(colon + 1);
                usb_node_numbers(d.path, d.bus, d.device);
            }
        } else if (starts_with(rest, ":libusb-1.0:")) {
            unsigned b = 0, a = 0;
            if (std::sscanf(rest.c_str() + std::strlen(":libusb-1.0:"), "%u:%u", &b, &a) == 2) {
                d.bus = static_cast<int>(b);
                d.device = static_cast<int>(a);
            }
        }
        return d;
    }
    d.path = name;
    // A hidraw node by its name (/dev/hidraw3, or a hidraw file served elsewhere); any other
    // path is a serial port.
    const auto slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    d.kind = starts_with(base, "hidraw") ? DeviceName::Kind::kHidPath : DeviceName::Kind::kSerial;
    return d;
}

std::string hidraw_of_usb_device(int bus, int device, const std::string& sys) {
    const std::string classdir = sys + "/class/hidraw";
    DIR* dir = opendir(classdir.c_str());
    if (!dir) return {};
    std::string found;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
        char real[PATH_MAX];
        const std::string link = classdir + "/" + e->d_name + "/device";
        if (!realpath(link.c_str(), real)) continue;
        // Up from the HID device to the USB device that carries busnum and devnum.
        std::string at = real;
        while (at.size() > sys.size()) {
            const int b = read_number(at + "/busnum");
            const int d = read_number(at + "/devnum");
            if (b >= 0 && d >= 0) {
                if (b == bus && d == device) found = std::string("/dev/") + e->d_name;
                break;
            }
            const auto slash = at.rfind('/');
            if (slash == std::string::npos) break;
            at.resize(slash);
        }
        if (!found.empty()) break;
    }
    closedir(dir);
    return found;
}

}  // namespace kq::pcsc
