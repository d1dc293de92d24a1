// The virtual platform: serial ports and HID devices with simulated readers behind them, a
// virtual millisecond clock, and a record of every platform call. Tests link it in place of
// the system's platform; `virtual_platform()` is the one instance they configure.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "endpoints.h"
#include "platform/platform.h"
#include "reader.h"

namespace kq::sim {

struct VirtualSerialPort {
    std::string name;             // the Windows name, "COM1"
    bool held_elsewhere = false;  // the open is refused as denied access
    bool fail_get_state = false;
    bool fail_set_state = false;
    bool fail_event_mask = false;
    std::unique_ptr<Reader> reader;  // null: a port with nothing attached
    std::unique_ptr<SerialEndpoint> endpoint;
    platform::Handle handle = platform::kInvalidHandle;  // while open
    platform::SerialTimeouts timeouts{};
    platform::LineState state{};
    Bytes written;  // every byte the host wrote, in order
    Bytes read;     // every byte the host's reads got, in order
    // Bytes the host's reads get before anything of the reader's (raw replies, fuzz input).
    std::deque<uint8_t> incoming;
    // A line that drips: each byte comes this many ms after its read began (a read whose
    // time-out is shorter gives up empty once it has run). 0: bytes come at once.
    uint32_t drip_ms = 0;
    // The device has gone (unplugged, line hung up): reads, writes and opens fail until the
    // test brings it back by clearing this.
    bool gone = false;
};

struct VirtualHidDevice {
    std::string path;
    uint16_t vendor_id = 0x10C4;
    uint16_t product_id = 0x82CD;
    uint16_t feature_length = 257;
    bool held_elsewhere = false;
    bool fail_set_feature = false;
    bool fail_get_feature = false;
    std::unique_ptr<Reader> reader;
    std::unique_ptr<HidEndpoint> endpoint;
    platform::Handle handle = platform::kInvalidHandle;
    std::vector<Bytes> set_reports;  // every set-feature report, whole
    int get_reports = 0;             // get-feature calls
    std::vector<Bytes> got_reports;  // every report the reader answered a get-feature with
    // Whole reports (report ID first) that get-feature returns before asking the reader;
    // shorter ones are padded with zeros (raw replies, fuzz input).
    std::deque<Bytes> incoming_reports;
    bool gone = false;  // unplugged: every transfer and open fails until cleared
};

class VirtualPlatform {
  public:
    // Back to an empty machine at time 0, with no call recorded.
    void reset();
    // A port; with_reader attaches a simulated reader (reachable as port.reader).
    VirtualSerialPort& add_serial(const std::string& name, bool with_reader = true);
    VirtualHidDevice& add_hid(uint16_t vendor_id = 0x10C4, uint16_t product_id = 0x82CD,
                              uint16_t feature_length = 257, bool with_reader = true);
    VirtualSerialPort* serial(const std::string& name);
    VirtualSerialPort* serial_by_handle(platform::Handle h);
    VirtualHidDevice* hid_by_handle(platform::Handle h);

    uint32_t now_ms = 0;
    std::vector<std::string> calls;  // "CreateFileA COM1", "PurgeComm", ... in order
    std::vector<std::unique_ptr<VirtualSerialPort>> ports;
    std::vector<std::unique_ptr<VirtualHidDevice>> hids;
    int open_handles() const;
    platform::Handle next_handle = 0x100;
};

VirtualPlatform& virtual_platform();

}  // namespace kq::sim
