// setenv(3) for the Windows build of kovax, and what naming a serial device means there.
#include "posix_shim.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    const std::string n = name;
    // kovax points the library's COM1 at the device of --port by this variable, which only
    // the POSIX platform reads: on Windows the library opens COM1 itself, so any other port
    // would be opened as COM1 under another name. The tool says so and stops (exit 2, a
    // usage error) instead.
    if (n == "KOVAX_QJ_COM1") {
        std::string port = value;
        for (char& c : port) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (port != "COM1" && port != "\\\\.\\COM1") {
            std::fprintf(stderr,
                         "kovax: on Windows the library reaches a serial reader on COM1 only, "
                         "not on %s.\nGive the reader's port the number COM1 (Device Manager, "
                         "Ports, the port's Properties, Port Settings, Advanced) and leave out "
                         "--port.\n",
                         value);
            std::exit(2);
        }
    }
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

extern "C" int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}

namespace {
// The library's COM1 on Windows is COM1 itself; the tool shows the port of a serial reader
// found by the library's own open under the name this variable gives.
const int kCom1Named = _putenv_s("KOVAX_QJ_COM1", "COM1");
}  // namespace
