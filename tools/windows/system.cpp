// What kovax.exe says and does on Windows (see system.h): readers are on COM ports, which
// Device Manager lists, and there is no built-in simulated reader (it needs a pseudo-terminal).
#include "system.h"

#include <cctype>
#include <cstdlib>

#include "link/api.h"

namespace kq::tool {

const char* tool_summary() {
    return "Drives a kovax_qj contactless card reader.";
}

const char* port_option_help() {
    return "  --port COMn    use the serial reader on COM port n, as Device Manager names it\n"
           "                 under Ports (COM & LPT) (no USB reader is tried)\n";
}

const char* sim_option_help() {
    return "";
}

const char* default_open_help() {
    return "Without a command kovax runs info. Without --port the library's own open is\n"
           "used: a USB reader first, else the serial reader on COM1.\n";
}

const char* no_reader_advice(bool specific) {
    if (specific)
        return "Name the COM port the reader is on with --port COMn (Device Manager shows it "
               "under Ports (COM & LPT)).";
    return "Attach a USB reader, or name the COM port the reader is on with --port COMn "
           "(Device Manager shows it under Ports (COM & LPT)).";
}

const char* sim_refusal() {
    return "kovax.exe has no built-in simulated reader: run kovax-sim on Linux, or use a "
           "reader on a COM port or USB";
}

namespace {
// n of "COMn" or "\\.\COMn" (any case), or 0 for anything else.
long com_number(const std::string& path) {
    std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
    long n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 32767) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n <= 32767 ? n : 0;
}
}  // namespace

// The library's serial open of the COM port by its name.
ReaderHandle open_serial_device(const std::string& path) {
    const long n = com_number(path);
    if (n < 1)
        throw usage_error("--port takes a COM port: COM1, COM2, ... (not " + path +
                          "); Device Manager lists them under Ports (COM & LPT)");
    return link::open_serial(path.c_str(), 115200);
}

}  // namespace kq::tool
