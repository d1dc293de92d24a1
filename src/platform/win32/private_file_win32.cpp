// Capture files on Windows: created with the folder's inherited permissions (a user's own
// folders are private to that user), binary.
#include <cstdio>

#include "platform/private_file.h"

namespace kq::platform {

std::FILE* create_private_file(const char* path, bool append) {
    return std::fopen(path, append ? "ab" : "wb");
}

}  // namespace kq::platform
