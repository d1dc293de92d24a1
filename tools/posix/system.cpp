// What kovax says and does on Linux (see system.h): devices are paths, COM1 is the device
// KOVAX_QJ_COM1 names, and the built-in simulated reader is there.
#include "system.h"

#include "link/api.h"

namespace kq::tool {

const char* tool_summary() {
    return "Drives a kovax_qj contactless card reader, or the built-in simulated one.";
}

const char* port_option_help() {
    return "  --port PATH    use the serial reader on device PATH (no USB reader is tried)\n";
}

const char* sim_option_help() {
    return "  --sim          start the built-in simulated reader and use it (its field\n"
           "                 holds kovax-sim's default cards and tags)\n"
           "  --sim=FILE     the same, with the MIFARE card of dump FILE (.mfd/.bin raw,\n"
           "                 proxmark3 .eml or JSON, kovax JSON) in place of the default card\n";
}

const char* default_open_help() {
    return "Without a command kovax runs info. Without --port or --sim the library's own\n"
           "open is used: a USB reader first, else COM1, which is the device named by\n"
           "KOVAX_QJ_COM1 (else /dev/ttyS0).\n";
}

const char* no_reader_advice(bool specific) {
    if (specific)
        return "Name the serial port the reader is on with --port PATH (or set "
               "KOVAX_QJ_COM1=PATH); kovax --sim uses a simulated reader.";
    return "Attach a USB reader, or name the serial port the reader is on with "
           "--port PATH (or set KOVAX_QJ_COM1=PATH); kovax --sim uses a simulated reader.";
}

const char* sim_refusal() {
    return "";
}


// The library's serial open of the device by its path.
ReaderHandle open_serial_device(const std::string& path) {
    return link::open_serial(path.c_str(), 115200);
}

}  // namespace kq::tool
