// The sysfs scan for the reader's hidraw nodes: no allocation, so that the library's open
// can run it as it is.
#include "platform/posix/hid_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/transport.h"

namespace kq::platform {

namespace {
constexpr std::size_t kMaxNodes = 64;
constexpr std::size_t kPathRoom = 256;
}  // namespace

bool uevent_names_reader(const char* uevent_path) {
    const int fd = open(uevent_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    // One byte is kept back for the terminator that strchr and sscanf rely on; a single read means
    // only the first 4095 bytes are searched.
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // strchr stops on the newline, which the next pass steps over. The first line that parses
    // decides: HID_ID=0003:00001234:0000ABCD gives vendor 0x1234 and product 0xABCD.
    for (const char* line = text; line && *line; line = std::strchr(line, '\n')) {
        if (*line == '\n') ++line;
        unsigned bus = 0, vendor = 0, product = 0;
        if (std::sscanf(line, "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3)
            return vendor == link::kReaderVendorId && product == link::kReaderProductId;
    }
    return false;
}

std::size_t scan_reader_nodes(const char* sysfs_root, const char* dev_root, std::size_t max,
                              void (*found)(const char* path, void* context), void* context) {
    int numbers[kMaxNodes];
    std::size_t count = 0;
    max = std::min(max, kMaxNodes);
    DIR* dir = opendir(sysfs_root);
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
        char* end = nullptr;
        const long number = std::strtol(e->d_name + 6, &end, 10);
        // Refuses names with no digits or with trailing text, such as hidraw3x, and numbers above
        // 1000000.
        if (end == e->d_name + 6 || *end != '\0' || number < 0 || number > 1000000) continue;
        char uevent[kPathRoom + 300];
        std::snprintf(uevent, sizeof uevent, "%s/%s/device/uevent", sysfs_root, e->d_name);
        // The count is tested first, which keeps numbers within its bounds and opens no more
        // uevent files once max is reached.
        if (count < max && uevent_names_reader(uevent)) numbers[count++] = static_cast<int>(number);
    }
    closedir(dir);
    // readdir promises no order; sorting the numbers puts hidraw2 before hidraw10, which sorting
    // names would not.
    std::sort(numbers, numbers + count);
    for (std::size_t i = 0; i < count; ++i) {
        char path[kPathRoom + 32];
        std::snprintf(path, sizeof path, "%s/hidraw%d", dev_root, numbers[i]);
        // The path lives in a buffer of this pass, so the callback must copy what it wants to
        // keep, as add_candidate does.
        found(path, context);
    }
    return count;
}

}  // namespace kq::platform
