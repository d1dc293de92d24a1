// What the last reader open tried and why each device failed: kept for the tools (kovax,
// the Python package), never changing an export's result. Filled by the platform code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kq::link {

enum class DeviceKind : uint8_t { kHid, kSerial };

enum class OpenOutcome : uint8_t {
    kUsable,        // opened (and, for a serial port, its reader answered)
    kNoPermission,  // permission denied (EACCES, EPERM)
    kHeld,          // held by another program (lock or exclusive open); holder_pid if known
    kNoDevice,      // no such device
    kNotSerial,     // exists but is not a serial port (regular file, directory, /dev/null)
    kNotAnswering,  // opened, but no reader answered
    kOtherDevice,   // a HID device of other vendor/product or report layout
    kFailed,        // any other failure; os_error says which
};

struct OpenAttempt {
    DeviceKind kind = DeviceKind::kSerial;
    OpenOutcome outcome = OpenOutcome::kFailed;
    int os_error = 0;              // errno / GetLastError of the failure, 0 if none
    int holder_pid = 0;            // the process holding the device, 0 when unknown
    bool replies_damaged = false;  // not answering: replies came, every one failed its checks
    char path[256] = {};
};

inline constexpr std::size_t kMaxOpenAttempts = 32;

// Forgets the attempts of the previous open (called at the start of each open).
void clear_open_attempts();
// Records one attempt (the path is cut to fit); past kMaxOpenAttempts nothing is kept.
void note_open_attempt(DeviceKind kind, const char* path, OpenOutcome outcome, int os_error = 0,
                       int holder_pid = 0);
// Replaces the outcome of the newest attempt on `path` (e.g. opened, then silent, or
// answering with replies that all failed their checks).
void update_open_attempt(const char* path, OpenOutcome outcome, bool replies_damaged = false);
// The attempts of the last open, in the order they were made.
std::size_t open_attempt_count();
const OpenAttempt& open_attempt(std::size_t i);
// The outcome's name: "usable", "denied", "held", "no_device", "not_serial",
// "not_answering", "other_device" or "failed".
const char* open_outcome_name(OpenOutcome outcome);

}  // namespace kq::link
