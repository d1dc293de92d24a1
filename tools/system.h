// What kovax says and does differently on each system: the help and advice that name its
// devices, the built-in simulated reader, and the open of a reader on one named serial port.
// posix/system.cpp and windows/system.cpp hold the two versions.
#pragma once

#include <string>

#include "kovax.h"

namespace kq::tool {

// The help's first sentence.
const char* tool_summary();
// The help lines of --port and of --sim (none where there is no simulated reader).
const char* port_option_help();
const char* sim_option_help();
// The help paragraph on what the open tries without --port.
const char* default_open_help();
// The advice after "no reader found".
const char* no_reader_advice(bool specific);
// Why --sim cannot be used here, or "" where it can.
const char* sim_refusal();

// The reader on the serial device `path` only (no HID reader is tried): the library's serial
// open with its status query; the handle, or the library's status (<= 0). A `path` this
// system cannot name as a serial port throws a usage Failure.
ReaderHandle open_serial_device(const std::string& path);

}  // namespace kq::tool
