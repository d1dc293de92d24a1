// Replacing a file in one step on POSIX: rename(2), which also replaces a symlink at the
// target itself, never the file it points to.
#include <cstdio>

#include "mifare_dump.h"

namespace kq::dumps {

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace kq::dumps
