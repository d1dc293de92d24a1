// What a failed open's errno means to a person looking for the reader: one mapping for the
// library's open report and for the tools that look at devices themselves (kovax devices).
#pragma once

#include "link/open_report.h"

namespace kq::platform {

// EACCES, EPERM: no permission; EBUSY: held; ENOENT, ENODEV, ENXIO, ENOTDIR: no such device
// (ENOTDIR: a path through a file, such as /etc/passwd/x); EISDIR, ENOTTY: not a serial port
// (for a HID device: not a reader); anything else: failed, with the errno kept beside it.
link::OpenOutcome open_outcome_of_errno(int error, link::DeviceKind kind);

}  // namespace kq::platform
