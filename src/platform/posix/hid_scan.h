// The reader's hidraw nodes as sysfs names them: one scan for the library's open and for the
// tools that list devices (kovax devices).
#pragma once

#include <cstddef>

namespace kq::platform {

// True when a uevent file's HID_ID line (bus:vendor:product in hex, any bus, either case)
// names the reader's vendor and product.
bool uevent_names_reader(const char* uevent_path);

// Calls `found(path, context)` with <dev_root>/hidraw<N> for each <sysfs_root>/hidraw<N>
// whose device/uevent names the reader, in numeric order, `max` of them at most; returns
// how many.
std::size_t scan_reader_nodes(const char* sysfs_root, const char* dev_root, std::size_t max,
                              void (*found)(const char* path, void* context), void* context);

}  // namespace kq::platform
