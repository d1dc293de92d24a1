// A file only its owner may read: capture files hold a reader's traffic.
#pragma once

#include <cstdio>

namespace kq::platform {

// Opens `path` for binary writing, created readable and writable by its owner only; an
// existing regular file is emptied (or appended to, with `append`) and gets the same
// permissions. Symbolic links are not followed. A named pipe must have its reader already;
// writes to it never wait. nullptr (errno set) on failure.
std::FILE* create_private_file(const char* path, bool append);

}  // namespace kq::platform
