// Replacing a file in one step on Windows, where rename() refuses an existing target.
#include <windows.h>

#include <cerrno>

#include "mifare_dump.h"

namespace kq::dumps {

bool replace_file(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}

}  // namespace kq::dumps
