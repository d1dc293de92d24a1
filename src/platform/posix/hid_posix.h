// What the Linux HID code shares beyond the platform seam: the descriptors it owns, and the
// roots of its device scan (which tests point at a tree of their own).
#pragma once

#include "platform/platform.h"

namespace kq::platform {

// True for a descriptor that hid_open handed out and that has not been closed since; every
// HID operation refuses any other handle without a system call on it.
bool hid_owns(Handle h);

// The scan reads <sysfs_class>/hidraw<N>/device/uevent and opens <dev>/hidraw<N>. The
// defaults are /sys/class/hidraw and /dev; nullptr restores a default. Not exported from
// the shared library: only tests that link the platform's objects can move them.
void hid_set_scan_roots(const char* sysfs_class, const char* dev);

}  // namespace kq::platform
