// HID devices on Linux through hidraw. The candidates are the paths in $KOVAX_QJ_HIDRAW, or
// else the hidraw nodes whose sysfs HID_ID names the reader, in numeric order (as hidapi
// finds devices: other people's devices are never opened). Each candidate is opened and
// locked exclusively, and its IDs (HIDIOCGRAWINFO) and feature report length (the report
// descriptor) are still checked. Every attempt goes into the open report for the tools.
#include "platform/posix/hid_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/open_report.h"
#include "link/transport.h"
#include "platform/posix/hid_descriptor.h"
#include "platform/posix/hid_scan.h"
#include "platform/posix/open_reasons.h"
#include "platform/posix/posix_internal.h"

namespace kq::platform {


namespace {

using link::DeviceKind;
using link::OpenOutcome;

constexpr std::size_t kMaxCandidates = 64;  // the HID search looks at 64 interfaces at most
constexpr std::size_t kPathRoom = 256;
constexpr uint16_t kLongestReport = 300;  // the link's report buffer

struct Candidate {
    char path[kPathRoom];
    bool too_long;
};
Candidate g_candidates[kMaxCandidates];
std::size_t g_candidate_count = 0;

char g_sysfs_root[kPathRoom] = "/sys/class/hidraw";
char g_dev_root[kPathRoom] = "/dev";

void note_outcome(Handle h, OpenOutcome outcome) {
    char path[kPathRoom];
    if (descriptor_path(h, DescriptorKind::kHid, path, sizeof path))
        link::update_open_attempt(path, outcome);
}

void add_candidate(const char* path) {
    if (g_candidate_count >= kMaxCandidates) return;
    Candidate& c = g_candidates[g_candidate_count++];
    const int n = std::snprintf(c.path, sizeof c.path, "%s", path);
    c.too_long = n < 0 || static_cast<std::size_t>(n) >= sizeof c.path;
}

// $KOVAX_QJ_HIDRAW, read at every open: a path or a ':'-separated list, tried in order.
bool candidates_from_environment() {
    const char* env = std::getenv("KOVAX_QJ_HIDRAW");
    if (!env || !*env) return false;
    const char* at = env;
    for (;;) {
        const char* colon = std::strchr(at, ':');
        const std::size_t n = colon ? static_cast<std::size_t>(colon - at) : std::strlen(at);
        if (n > 0) {
            char path[kPathRoom + 1];
            const std::size_t keep = std::min(n, kPathRoom);  // kPathRoom bytes: too long
            std::memcpy(path, at, keep);
            path[keep] = '\0';
            add_candidate(path);
        }
        if (!colon) return true;
        at = colon + 1;
    }
}

// The hidraw nodes whose HID device is the reader, by number.
void candidates_from_sysfs() {
    scan_reader_nodes(g_sysfs_root, g_dev_root, kMaxCandidates,
                      [](const char* path, void*) { add_candidate(path); }, nullptr);
}

int feature_ioctl(Handle h, unsigned long request, uint8_t* report) {
    for (;;) {
        const int r = ioctl(h, request, report);
        if (r >= 0 || errno != EINTR) return r;
    }
}

}  // namespace

bool hid_owns(Handle h) {
    return h > 0 && owns_descriptor(h, DescriptorKind::kHid);
}

void hid_set_scan_roots(const char* sysfs_class, const char* dev) {
    std::snprintf(g_sysfs_root, sizeof g_sysfs_root, "%s",
                  sysfs_class ? sysfs_class : "/sys/class/hidraw");
    std::snprintf(g_dev_root, sizeof g_dev_root, "%s", dev ? dev : "/dev");
}

PathResult hid_device_path(uint32_t index, char* path, std::size_t room) {
    if (index == 0) {
        // The HID search is the first step of every open: the list is made once for it.
        g_candidate_count = 0;
        if (!candidates_from_environment()) candidates_from_sysfs();
    }
    if (index >= g_candidate_count) return PathResult::kNone;
    const Candidate& c = g_candidates[index];
    const std::size_t n = std::strlen(c.path);
    if (c.too_long || n >= room) {
        link::note_open_attempt(DeviceKind::kHid, c.path, OpenOutcome::kFailed, ENAMETOOLONG);
        return PathResult::kTooLong;
    }
    std::memcpy(path, c.path, n + 1);
    return PathResult::kOk;
}

Handle hid_open(const char* path) {
    const int fd = off_zero(open(path, O_RDWR | O_CLOEXEC));
    if (fd < 0) {
        const int e = errno;
        link::note_open_attempt(DeviceKind::kHid, path, open_outcome_of_errno(e, DeviceKind::kHid),
                                e);
        return kInvalidHandle;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // held by another program: skipped
        const int e = errno;
        if (e == EWOULDBLOCK)
            link::note_open_attempt(DeviceKind::kHid, path, OpenOutcome::kHeld, e, lock_holder(fd));
        else
            link::note_open_attempt(DeviceKind::kHid, path, OpenOutcome::kFailed, e);
        close(fd);
        return kInvalidHandle;
    }
    // The descriptor joins the platform's registry of our own (close_handle closes only
    // those), with its path for the open report.
    if (!register_descriptor(fd, DescriptorKind::kHid, path)) {
        link::note_open_attempt(DeviceKind::kHid, path, OpenOutcome::kFailed, ENOMEM);
        close(fd);
        return kInvalidHandle;
    }
    // Usable unless the checks that follow find another device.
    link::note_open_attempt(DeviceKind::kHid, path, OpenOutcome::kUsable);
    return fd;
}

bool hid_handle_path(Handle h, char* path, std::size_t room) {
    return descriptor_path(h, DescriptorKind::kHid, path, room);
}

bool hid_get_attributes(Handle h, uint16_t* vendor_id, uint16_t* product_id) {
    if (!hid_owns(h)) return false;
    hidraw_devinfo info{};
    if (ioctl(h, HIDIOCGRAWINFO, &info) < 0) {
        note_outcome(h, OpenOutcome::kFailed);
        return false;
    }
    *vendor_id = static_cast<uint16_t>(info.vendor);
    *product_id = static_cast<uint16_t>(info.product);
    if (*vendor_id != link::kReaderVendorId || *product_id != link::kReaderProductId)
        note_outcome(h, OpenOutcome::kOtherDevice);
    return true;
}

bool hid_get_feature_length(Handle h, uint16_t* length) {
    if (!hid_owns(h)) return false;
    int size = 0;
    hidraw_report_descriptor desc{};
    if (ioctl(h, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) {
        note_outcome(h, OpenOutcome::kFailed);
        return false;
    }
    desc.size = static_cast<uint32_t>(std::min(size, HID_MAX_DESCRIPTOR_SIZE));
    if (ioctl(h, HIDIOCGRDESC, &desc) < 0) {
        note_outcome(h, OpenOutcome::kFailed);
        return false;
    }
    *length =
        feature_report_length({desc.value, std::min<uint32_t>(desc.size, HID_MAX_DESCRIPTOR_SIZE)});
    if (*length == 0 || *length > kLongestReport) note_outcome(h, OpenOutcome::kOtherDevice);
    return true;
}

// Both transfers return the number of bytes moved (the report ID included) and fail with
// errno (EPIPE for a stalled request, EIO, ENODEV or ENOTCONN for a device that went away).
// A set-feature counts only when the whole report went; a get-feature that returned nothing
// carries no report ID and fails.
bool hid_set_feature(Handle h, const uint8_t* report, uint32_t length) {
    if (!hid_owns(h)) return false;
    uint8_t copy[kLongestReport];  // the ioctl's argument is not const
    if (length > sizeof copy) return false;
    std::memcpy(copy, report, length);
    return feature_ioctl(h, HIDIOCSFEATURE(length), copy) == static_cast<int>(length);
}

bool hid_get_feature(Handle h, uint8_t* report, uint32_t length) {
    if (!hid_owns(h)) return false;
    const int n = feature_ioctl(h, HIDIOCGFEATURE(length), report);
    if (n < 1) return false;
    if (static_cast<uint32_t>(n) < length) std::memset(report + n, 0, length - n);
    return true;
}

}  // namespace kq::platform
