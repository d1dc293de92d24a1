// setenv(3) and unsetenv(3) for the Windows build of kovax, and the name COM1 has there.
#include "posix_shim.h"

#include <cstdlib>

extern "C" int setenv(const char* name, const char* value, int overwrite) {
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
