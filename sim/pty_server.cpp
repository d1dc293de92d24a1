// The pseudo-terminal server behind kovax-sim and the end-to-end tests.
#include "pty_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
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
            if (reader_.faults.hangup_after_bytes == 0) {
                hang_up();
                return;
            }
            uint8_t chunk[512];
            std::size_t k = 0;
            const int budget = reader_.faults.hangup_after_bytes;
            while (k < sizeof chunk && !endpoint_.out.empty() &&
                   (budget < 0 || k < static_cast<std::size_t>(budget))) {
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
            if (budget > 0) reader_.faults.hangup_after_bytes = budget - static_cast<int>(k);
        }
    }
}

void PtyServer::hang_up() {
    // Let the host read the bytes already written (a hang-up would drop them), then close
    // both sides: the host's end sees a hang-up, as when a USB serial adapter is pulled.
    for (int waited = 0; slave_ >= 0 && waited < 2000; waited += 5) {
        int pending = 0;
        if (ioctl(slave_, FIONREAD, &pending) != 0 || pending == 0) break;
        usleep(5000);
    }
    if (slave_ >= 0) close(slave_);
    close(master_);
    slave_ = -1;
    master_ = -1;
}

}  // namespace kq::sim
