// HID devices on Linux through hidraw: /dev/hidraw* in numeric order, exclusive locks,
// HIDIOCGRAWINFO for the IDs, the report descriptor for the feature report length.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/hid_descriptor.h"

namespace kq::platform {

int off_zero(int fd);  // serial_posix.cpp: never descriptor 0, the handle of no reader

PathResult hid_device_path(uint32_t index, char* path, std::size_t room) {
    int numbers[64];
    int count = 0;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* e = readdir(dir)) {
            if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
            char* end = nullptr;
            const long n = std::strtol(e->d_name + 6, &end, 10);
            if (end == e->d_name + 6 || *end != '\0' || n < 0) continue;
            if (count < 64) numbers[count++] = static_cast<int>(n);
        }
        closedir(dir);
    }
    std::sort(numbers, numbers + count);
    if (index >= static_cast<uint32_t>(count)) return PathResult::kNone;
    const int written = std::snprintf(path, room, "/dev/hidraw%d", numbers[index]);
    return written > 0 && static_cast<std::size_t>(written) < room ? PathResult::kOk
                                                                   : PathResult::kTooLong;
}

Handle hid_open(const char* path) {
    const int fd = off_zero(open(path, O_RDWR | O_CLOEXEC));
    if (fd < 0) return kInvalidHandle;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // held by another program: skipped
        close(fd);
        return kInvalidHandle;
    }
    return fd;
}

bool hid_get_attributes(Handle h, uint16_t* vendor_id, uint16_t* product_id) {
    hidraw_devinfo info{};
    if (ioctl(h, HIDIOCGRAWINFO, &info) < 0) return false;
    *vendor_id = static_cast<uint16_t>(info.vendor);
    *product_id = static_cast<uint16_t>(info.product);
    return true;
}

bool hid_get_feature_length(Handle h, uint16_t* length) {
    int size = 0;
    if (ioctl(h, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
    hidraw_report_descriptor desc{};
    desc.size = static_cast<uint32_t>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
    if (ioctl(h, HIDIOCGRDESC, &desc) < 0) return false;
    *length = feature_report_length({desc.value, desc.size});
    return true;
}

bool hid_set_feature(Handle h, const uint8_t* report, uint32_t length) {
    return ioctl(h, HIDIOCSFEATURE(length), report) >= 0;
}

bool hid_get_feature(Handle h, uint8_t* report, uint32_t length) {
    return ioctl(h, HIDIOCGFEATURE(length), report) >= 0;
}

}  // namespace kq::platform
