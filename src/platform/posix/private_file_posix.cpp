// Owner-only files on POSIX: created 0600, and an existing file of ours set back to 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_file.h"

namespace kq::platform {

std::FILE* create_private_file(const char* path, bool append) {
    // O_NONBLOCK: a named pipe nobody reads fails at once (ENXIO) instead of holding up the
    // open, and one whose reader falls behind loses frames instead of stalling exchanges.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK |
                      (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A pipe or terminal (a live capture read by another program) keeps its mode.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600 &&
        fchmod(fd, 0600) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, append ? "ab" : "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

}  // namespace kq::platform
