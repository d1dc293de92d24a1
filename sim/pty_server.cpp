// The pseudo-terminal server behind kovax-sim and the end-to-end tests, with the optional
// pacing of a real serial line.
#include "pty_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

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
    // Reads never block: everything waits in poll, with the line's own deadlines.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

PtyServer::Clock::duration PtyServer::byte_time() const {
    if (line_rate_ == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
        10'000'000'000LL / line_rate_));  // start bit, 8 data bits, stop bit
}

// Reads what the host has written; each byte arrives one byte time after the line was free.
// False when the terminal is gone.
bool PtyServer::take_in(Clock::time_point now) {
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EIO;  // EIO: no host has the terminal open
        }
        if (n == 0) return true;
        for (ssize_t i = 0; i < n; ++i) {
            in_line_free_ = std::max(now, in_line_free_) + byte_time();
            inbound_.push_back({buf[i], in_line_free_});
        }
        host_bytes_ += static_cast<uint64_t>(n);
    }
}

// Writes every byte whose time on the line is over. False when the terminal is gone, or
// when the reader's hang-up fault has just closed it in the middle of what it was sending.
bool PtyServer::send_due(Clock::time_point now) {
    int& budget = reader_.faults.hangup_after_bytes;
    if (budget == 0 && !outbound_.empty()) {
        hang_up();
        return false;
    }
    uint8_t chunk[512];
    std::size_t k = 0;
    while (k < sizeof chunk && !outbound_.empty() && outbound_.front().at <= now &&
           (budget < 0 || k < static_cast<std::size_t>(budget))) {
        chunk[k++] = outbound_.front().byte;
        outbound_.pop_front();
    }
    std::size_t done = 0;
    while (done < k) {
        const ssize_t w = write(master_, chunk + done, k - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 10);
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    if (budget > 0) {
        budget -= static_cast<int>(k);
        if (budget == 0 && !outbound_.empty()) {
            hang_up();
            return false;
        }
    }
    return true;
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

void PtyServer::serve(const std::atomic<bool>& stop, const std::function<void()>& between) {
    while (!stop.load()) {
        // Sleep until the host writes or the next byte is due to leave, at most 100 ms.
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(100);
        if (!outbound_.empty()) wake = std::min(wake, outbound_.front().at);
        const auto left = std::max(wake - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd p{master_, POLLIN, 0};
        if (ppoll(&p, 1, &timeout, nullptr) < 0 && errno != EINTR) return;

        const Clock::time_point now = Clock::now();
        if (!take_in(now)) return;
        // The reader works out its answer to each byte at once, but the answer is sent only
        // as the line allows: its bytes leave one after another, the first one byte time
        // after the byte that caused it has arrived. Waking only to send, not also to take
        // each byte in, keeps the late wake-ups of timers from adding to every turn.
        while (!inbound_.empty()) {
            const Timed in = inbound_.front();
            inbound_.pop_front();
            endpoint_.receive(in.byte);
            while (!endpoint_.out.empty()) {
                out_line_free_ = std::max(in.at, out_line_free_) + byte_time();
                outbound_.push_back({endpoint_.out.front(), out_line_free_});
                endpoint_.out.pop_front();
                ++reader_bytes_;
            }
        }
        if (!send_due(now)) return;
        if (between) between();
    }
}

}  // namespace kq::sim
