// Why a reader could not be opened, device by device, in words: from the library's record of
// its last open, completed by what the tool can find out about each device itself.
#pragma once

#include <string>
#include <vector>

#include "link/api.h"

namespace kq::tool {

struct DeviceReport {
    std::string kind;  // "usb" or "serial"
    std::string path;
    link::OpenOutcome outcome = link::OpenOutcome::kFailed;
    int os_error = 0;
    int holder_pid = 0;
    std::string holder_name;  // the holder's command name, when known
    std::string group;  // a denied device's group, when its bits grant access and it is not root
    std::string status_text;  // a usable reader's status text
    bool not_asked = false;   // opened only: nothing was sent to learn whether a reader is there
    bool replies_damaged = false;  // not answering: replies came, every one failed its checks
};

// What kovax says of a serial reader whose every reply failed its checks.
inline constexpr const char* kRepliesDamaged = "replies damaged: wrong baud rate or noise?";

// The reason in words, e.g. "permission denied (install the udev rules, or add yourself to
// the group that owns it: dialout)", "held by process 412 (kovax)", "no such device".
std::string reason_words(const DeviceReport& d);

// Fills in what the library does not record: the holder's name, the group owning the device.
void complete_report(DeviceReport& d);
// The device nodes of the HID readers the library's open would try: the list of
// KOVAX_QJ_HIDRAW when it is set, else those the system knows (by the vendor and product ID
// in /sys/class/hidraw/*/device/uevent), in numeric order, whether or not they can be opened.
std::vector<std::string> hid_reader_paths();
// Every serial port a reader could be on: <dev>/ttyUSB*, <dev>/ttyACM*, and the <dev>/ttyS*
// that have a port behind them (<sys_tty>/ttyS<N>/type not 0, as the kernel says of a UART
// it found), each kind in numeric order.
std::vector<std::string> serial_port_paths(const std::string& dev = "/dev",
                                           const std::string& sys_tty = "/sys/class/tty");
// What opening a device would meet, found out by the tool (nothing is sent): kUsable when it
// can be opened (whether a reader answers on it is not known then).
DeviceReport probe_serial(const std::string& path);
DeviceReport probe_hid(const std::string& path);

// The attempts of the library's last open (each completed with holder and group), or, when
// the library recorded none, the tool's own probes of the HID readers (when `hid`) and of the
// serial ports given. `open_status` is that open's result: an openable serial port after a
// failed open is one whose reader did not answer.
std::vector<DeviceReport> explain_open(int open_status, bool hid,
                                       const std::vector<std::string>& serial_paths);
// The device COM1 stands for: $KOVAX_QJ_COM1, else /dev/ttyS0.
std::string com1_path();
// One line per device: "  PATH: REASON".
std::string describe_devices(const std::vector<DeviceReport>& devices);

}  // namespace kq::tool
