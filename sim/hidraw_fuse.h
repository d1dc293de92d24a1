// Serves the simulated reader as Linux hidraw devices: files DIR/hidraw0, DIR/hidraw1, ...
// of a FUSE file system that answer the hidraw ioctls through the kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader.h"

namespace kq::sim {

// One simulated hidraw device: the IDs it reports and its file mode.
struct HidrawDeviceSetup {
    uint16_t vendor_id = 0x10C4;
    uint16_t product_id = 0x82CD;
    unsigned mode = 0666;  // the file's permission bits
};

struct HidrawOptions {
    std::string dir;                        // the mount point; empty: no hidraw devices
    std::vector<HidrawDeviceSetup> devices;  // hidraw0, hidraw1, ...; empty: one reader
    // After this many commands the device vanishes in the middle of the next exchange: the
    // command's report is taken and the file system is unmounted before its reply (-1 never).
    int vanish_after_commands = -1;
    int failed_sets = 0;  // set-feature transfers that fail with EPIPE, a stall (-1 all)
    int failed_gets = 0;  // get-feature transfers that fail with EIO, a broken transfer
};

// "10C4:82CD,046D:C077@0600": devices in order, each VID:PID in hex with optional @MODE
// (octal); false with a message when malformed.
bool parse_hidraw_devices(const std::string& text, std::vector<HidrawDeviceSetup>* out,
                          std::string* error);

// Mounts the devices and serves them until `stop` (checked at least every 100 ms), a vanish
// fault or an unmount from outside; `ready` gets the first device's path once mounted and
// `between` runs after each wake-up. Returns the process's exit status: 0, or 1 with a
// message on standard error when FUSE is missing or the mount fails.
int serve_hidraw(Reader& reader, const HidrawOptions& options, const std::atomic<bool>& stop,
                 const std::function<void(const std::string&)>& ready,
                 const std::function<void()>& between);

}  // namespace kq::sim
