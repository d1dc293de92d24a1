// The outcome of a failed open, from its errno.
#include "platform/posix/open_reasons.h"

#include <cerrno>

namespace kq::platform {

// EWOULDBLOCK from the HID file lock does not come through here: hid_open reports that as kHeld
// itself.
link::OpenOutcome open_outcome_of_errno(int error, link::DeviceKind kind) {
    switch (error) {
        case EACCES:
        case EPERM:
            return link::OpenOutcome::kNoPermission;
        case EBUSY:
            return link::OpenOutcome::kHeld;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            return link::OpenOutcome::kNoDevice;
        case EISDIR:
        case ENOTTY:
            // The same errno depends on the kind: ENOTTY gives kNotSerial for a serial port and
            // kOtherDevice for a HID node.
            return kind == link::DeviceKind::kSerial ? link::OpenOutcome::kNotSerial
                                                     : link::OpenOutcome::kOtherDevice;
        default:
            return link::OpenOutcome::kFailed;
    }
}

}  // namespace kq::platform
