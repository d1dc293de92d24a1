// Why a reader could not be opened, in words: the library's record of its last open, or the
// tool's own probes of the devices (device_probe.cpp) where the library recorded nothing.
#include "devices.h"

#include <cstdlib>
#include <cstring>

namespace kq::tool {

using link::OpenOutcome;

// Explains device by device why an open did not give a reader. explain_open builds one report per
// device, from the library's recorded attempts or else from probes, and describe_devices turns the
// list into text with reason_words. The outcome picks the sentence, and the other fields only
// refine it, so they matter just for the outcomes that read them.
std::string reason_words(const DeviceReport& d) {
    switch (d.outcome) {
        case OpenOutcome::kUsable:
            if (d.not_asked) return "can be opened (nothing sent; kovax --port " + d.path +
                                    " devices asks it for a reader)";
            return d.status_text.empty() ? "usable" : "usable, reader status " + d.status_text;
        case OpenOutcome::kNoPermission:
            // A group is named only where joining it grants access (never root).
            return d.group.empty() ? "permission denied (install the udev rules)"
                                   : "permission denied (install the udev rules, or add yourself "
                                     "to the group that owns it: " +
                                         d.group + ")";
        case OpenOutcome::kHeld:
            // Without a positive process ID the holder is left unnamed; the command name is added
            // only when it is known.
            if (d.holder_pid > 0)
                return "held by process " + std::to_string(d.holder_pid) +
                       (d.holder_name.empty() ? "" : " (" + d.holder_name + ")");
            return "held by another program";
        case OpenOutcome::kNoDevice:
            return "no such device";
        case OpenOutcome::kNotSerial:
            return "not a serial port";
        case OpenOutcome::kNotAnswering:
            return d.replies_damaged ? kRepliesDamaged : "no answer from the reader";
        case OpenOutcome::kOtherDevice:
            return "not a reader of this library";
        case OpenOutcome::kFailed:
            // Leaves the switch for the general wording below, which adds the system's error text
            // when an error number was recorded.
            break;
    }
    return d.os_error ? std::string("cannot be opened: ") + std::strerror(d.os_error)
                      : "cannot be opened";
}


// Reports keep the order of the attempts; in the fallback, HID readers come before the serial
// ports.
std::vector<DeviceReport> explain_open(int open_status, bool hid,
                                       const std::vector<std::string>& serial_paths) {
    std::vector<DeviceReport> out;
    for (std::size_t i = 0; i < link::open_attempt_count(); ++i) {
        const link::OpenAttempt& a = link::open_attempt(i);
        DeviceReport d;
        d.kind = a.kind == link::DeviceKind::kHid ? "usb" : "serial";
        d.path = a.path;
        d.outcome = a.outcome;
        d.os_error = a.os_error;
        d.holder_pid = a.holder_pid;
        d.replies_damaged = a.replies_damaged;
        // Comes after the recorded fields are copied, as it completes this same report with the
        // holder's name and the group.
        complete_report(d);
        out.push_back(d);
    }
    // A single recorded attempt is enough to skip the probes; hid and serial_paths are then not
    // used.
    if (!out.empty()) return out;
    // The library kept no record: look at the devices it would have tried.
    if (hid)
        for (const std::string& p : hid_reader_paths()) out.push_back(probe_hid(p));
    for (const std::string& p : serial_paths) {
        DeviceReport d = probe_serial(p);
        // The probe sends nothing, so kUsable means only that the port opens. When the library's
        // open gave no positive status, that port is reported as not answering; any other probe
        // outcome keeps its own reason.
        if (d.outcome == OpenOutcome::kUsable && open_status <= 0)
            d.outcome = OpenOutcome::kNotAnswering;
        out.push_back(d);
    }
    return out;
}

std::string com1_path() {
    char path[256];
    // The buffer is copied into the returned string; without a path the bare name COM1 is
    // returned.
    return link::com_port_path(1, path, sizeof path) ? path : "COM1";
}

std::string describe_devices(const std::vector<DeviceReport>& devices) {
    std::string out;
    // Each entry starts with a line break, so the result can be appended straight to a message,
    // and an empty list adds nothing.
    for (const DeviceReport& d : devices) out += "\n  " + d.path + ": " + reason_words(d);
    return out;
}

}  // namespace kq::tool

