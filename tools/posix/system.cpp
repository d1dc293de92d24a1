// What kovax says and does on Linux (see system.h): devices are paths, COM1 is the device
// KOVAX_QJ_COM1 names, and the built-in simulated reader is there.
#include "system.h"

#include <stdlib.h>

#include "link/link.h"
#include "link/open_report.h"
#include "link/transport.h"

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

namespace {
// COM1 names `path` while it lives, and what it named before afterwards.
class Com1Is {
  public:
    explicit Com1Is(const std::string& path) {
        const char* old = getenv("KOVAX_QJ_COM1");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("KOVAX_QJ_COM1", path.c_str(), 1);
    }
    ~Com1Is() {
        if (had_)
            setenv("KOVAX_QJ_COM1", old_.c_str(), 1);
        else
            unsetenv("KOVAX_QJ_COM1");
    }
    Com1Is(const Com1Is&) = delete;
    Com1Is& operator=(const Com1Is&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};
}  // namespace

// The library's serial open of COM1 with COM1 pointed at the device.
ReaderHandle open_serial_device(const std::string& path) {
    const Com1Is com1(path);
    link::link_kind = link::kLinkSerial;
    link::clear_open_attempts();
    return link::serial_open_port(0, 115200);
}

}  // namespace kq::tool
