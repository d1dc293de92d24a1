// kovax --sim on Windows: the built-in simulated reader is served on a pseudo-terminal, which
// Windows does not have, so the Windows build of the tool has the server's interface without
// its POSIX implementation, and --sim says that it is not available.
#include <cerrno>
#include <cstdio>

#include "pty_server.h"

namespace kq::sim {

PtyServer::PtyServer(Reader& reader) : reader_(reader), endpoint_(reader) {}
PtyServer::~PtyServer() = default;

bool PtyServer::open() {
    std::fprintf(stderr,
                 "kovax: the built-in simulated reader (--sim) is not available on Windows: "
                 "run kovax-sim on Linux, or use a reader on COM1 or USB.\n");
    errno = ENOSYS;
    return false;
}

void PtyServer::serve(const std::atomic<bool>&, const std::function<void()>&) {}

}  // namespace kq::sim
