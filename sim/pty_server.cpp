// The pseudo-terminal server behind kovax-sim and the end-to-end tests.
#include "pty_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace kq::sim {

PtyServer::PtyServer(Reader& reader) : reader_(reader), endpoint_(reader) {}

PtyServer::~PtyServer() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool PtyServer::open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return false;
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    const char* name = ptsname(master_);
    if (!name) return false;
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return false;
    // Raw from the start, so that nothing the host sends before it sets the line is echoed.
    termios t{};
    if (tcgetattr(slave_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    return true;
}

void PtyServer::serve(const std::atomic<bool>& stop) {
    uint8_t buf[512];
    while (!stop.load()) {
        pollfd p{master_, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return;
        if (r <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) continue;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) endpoint_.receive(buf[i]);
        while (!endpoint_.out.empty()) {
            uint8_t chunk[512];
            std::size_t k = 0;
            while (k < sizeof chunk && !endpoint_.out.empty()) {
                chunk[k++] = endpoint_.out.front();
                endpoint_.out.pop_front();
            }
            std::size_t done = 0;
            while (done < k) {
                const ssize_t w = write(master_, chunk + done, k - done);
                if (w < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    return;
                }
                done += static_cast<std::size_t>(w);
            }
        }
    }
    (void)reader_;
}

}  // namespace kq::sim
