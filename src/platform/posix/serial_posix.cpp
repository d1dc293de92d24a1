// Serial ports on POSIX: termios in raw 8N1, exclusive opens, and the Windows per-byte
// time-outs emulated with poll().
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace kq::platform {

bool set_any_baud(int fd, unsigned baud);

// Descriptor 0 (free when the process closed its standard input) is the handle that means
// no reader, so an open that got it moves to another number; -1 when that fails.
int off_zero(int fd) {
    if (fd != 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

namespace {

// Time-outs of the open ports, by descriptor (a port's entry lives until it is closed), and
// the bytes taken from the terminal but not yet handed out: a read takes whatever has come
// in, so that a reply costs one system call per burst rather than two per byte.
struct PortTimeouts {
    int fd = -1;
    SerialTimeouts t{};
    uint8_t rx[64];
    uint8_t rx_at = 0, rx_end = 0;
};
constexpr int kMaxPorts = 64;
PortTimeouts g_ports[kMaxPorts];

PortTimeouts* find_port(int fd) {
    for (auto& p : g_ports)
        if (p.fd == fd) return &p;
    return nullptr;
}

// Maps "COM<n>" or "\\.\COM<n>" to $KOVAX_QJ_COM<n>, else /dev/ttyS<n-1>.
bool device_path(const char* name, char* out, std::size_t room) {
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
    if (std::strncmp(name, "COM", 3) != 0) return false;
    const int n = std::atoi(name + 3);
    if (n < 1) return false;
    char var[32];
    std::snprintf(var, sizeof var, "KOVAX_QJ_COM%d", n);
    const char* env = std::getenv(var);  // read at every open
    const int written = env && *env ? std::snprintf(out, room, "%s", env)
                                    : std::snprintf(out, room, "/dev/ttyS%d", n - 1);
    return written > 0 && static_cast<std::size_t>(written) < room;
}

speed_t speed_constant(uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return 0;
    }
}

// Waits for `events` up to `ms`: 1 ready, 0 time-out, -1 failure or hang-up.
int wait_for(int fd, short events, uint32_t ms) {
    const uint32_t start = tick_ms();
    for (;;) {
        const uint32_t passed = tick_ms() - start;
        const int left = passed >= ms ? 0 : static_cast<int>(ms - passed);
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) return 0;
        if (p.revents & events) return 1;
        return -1;  // POLLHUP, POLLERR or POLLNVAL without data: the device is gone
    }
}

}  // namespace

Handle serial_open(const char* name, OpenError* error) {
    char path[256];
    if (!device_path(name, path, sizeof path)) {
        *error = OpenError::kOther;
        return kInvalidHandle;
    }
    const int fd = off_zero(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) {
        *error = (errno == EACCES || errno == EPERM || errno == EBUSY) ? OpenError::kDenied
                                                                       : OpenError::kOther;
        return kInvalidHandle;
    }
    // TIOCEXCL keeps other opens out, but not a privileged process: the lock covers that.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        *error = OpenError::kDenied;
        return kInvalidHandle;
    }
    ioctl(fd, TIOCEXCL);
    PortTimeouts* slot = find_port(-1);
    if (!slot) {
        close(fd);
        *error = OpenError::kOther;
        return kInvalidHandle;
    }
    slot->fd = fd;
    slot->t = SerialTimeouts{};
    slot->rx_at = slot->rx_end = 0;
    *error = OpenError::kNone;
    return fd;
}

void serial_setup_queues(Handle, uint32_t, uint32_t) {}  // the tty driver sizes its queues

void serial_set_timeouts(Handle h, const SerialTimeouts& t) {
    if (PortTimeouts* p = find_port(h)) p->t = t;
}

bool serial_get_state(Handle h, LineState* state) {
    termios t{};
    if (tcgetattr(h, &t) != 0) return false;
    static_assert(sizeof(termios) <= sizeof state->native);
    std::memcpy(state->native, &t, sizeof t);
    const speed_t s = cfgetospeed(&t);
    state->baud = s == B115200 ? 115200 : s == B57600 ? 57600 : s == B38400 ? 38400 : 9600;
    state->byte_size = (t.c_cflag & CSIZE) == CS8 ? 8 : 7;
    state->parity = (t.c_cflag & PARENB) ? 1 : 0;
    state->stop_bits = (t.c_cflag & CSTOPB) ? 2 : 0;
    state->binary = true;
    state->out_x = t.c_iflag & IXON;
    state->in_x = t.c_iflag & IXOFF;
    state->out_cts_flow = t.c_cflag & CRTSCTS;
    state->out_dsr_flow = false;
    state->dsr_sensitivity = false;
    state->dtr_control = kControlEnable;
    state->rts_control = kControlEnable;
    return true;
}

bool serial_set_state(Handle h, const LineState& state) {
    termios t{};
    std::memcpy(&t, state.native, sizeof t);
    cfmakeraw(&t);  // binary: no line editing, echo or character translation
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= (state.byte_size == 8 ? CS8 : CS7) | CLOCAL | CREAD;
    if (state.parity) t.c_cflag |= PARENB;
    if (state.stop_bits) t.c_cflag |= CSTOPB;
    if (state.out_cts_flow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (state.out_x) t.c_iflag |= IXON;
    if (state.in_x) t.c_iflag |= IXOFF;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    const speed_t s = speed_constant(state.baud);
    if (s) {
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
    }
    if (tcsetattr(h, TCSANOW, &t) != 0) return false;
    if (!s && !set_any_baud(h, state.baud)) return false;
    // DTR and RTS on. A pseudo-terminal has no modem lines and refuses this harmlessly.
    int lines = 0;
    if (state.dtr_control == kControlEnable) lines |= TIOCM_DTR;
    if (state.rts_control == kControlEnable) lines |= TIOCM_RTS;
    if (lines) ioctl(h, TIOCMBIS, &lines);
    return true;
}

bool serial_set_event_mask_txempty(Handle) {
    return true;
}  // no event waits are used here

void serial_clear_errors(Handle) {}  // termios keeps no error state to clear

void serial_purge(Handle h) {
    // A written byte counts as sent, as a returned Windows write does: drain the output first.
    // After the drain nothing of ours is queued, and flushing output on a pseudo-terminal
    // would throw away bytes the peer has not read yet, so only input is dropped.
    tcdrain(h);
    tcflush(h, TCIFLUSH);
    if (PortTimeouts* p = find_port(h)) p->rx_at = p->rx_end = 0;  // taken in, not yet read
}

int serial_write(Handle h, uint8_t byte) {
    // The descriptor does not block: write at once, and wait for room only when there is none.
    bool waited = false;
    for (;;) {
        const ssize_t n = write(h, &byte, 1);
        if (n == 1) return 1;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && !waited) {
            const PortTimeouts* p = find_port(h);
            const uint32_t ms = p ? p->t.write_total_constant + p->t.write_total_multiplier : 0;
            const int ready = wait_for(h, POLLOUT, ms);
            if (ready <= 0) return ready;
            waited = true;
            continue;
        }
        if (n < 0 && errno == EAGAIN) return 0;
        return -1;
    }
}

int serial_read(Handle h, uint8_t* byte) {
    PortTimeouts* p = find_port(h);
    if (p && p->rx_at < p->rx_end) {
        *byte = p->rx[p->rx_at++];
        return 1;
    }
    const uint32_t ms = p ? p->t.read_total_constant + p->t.read_total_multiplier : 0;
    const int ready = wait_for(h, POLLIN, ms);
    if (ready <= 0) return ready;
    for (;;) {
        const ssize_t n = p ? read(h, p->rx, sizeof p->rx) : read(h, byte, 1);
        if (n > 0) {
            if (p) {
                *byte = p->rx[0];
                p->rx_at = 1;
                p->rx_end = static_cast<uint8_t>(n);
            }
            return 1;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        return -1;  // end of file or EIO: the other side hung up
    }
}

bool close_handle(Handle h) {
    // 0 is never a handle of ours (see off_zero) but the process's standard input: closing
    // it fails, as closing a null handle does on Windows.
    if (h == 0) return false;
    if (PortTimeouts* p = find_port(h)) {
        // Exclusive mode outlives our descriptor when the peer keeps the tty open.
        ioctl(h, TIOCNXCL);
        p->fd = -1;
    }
    return close(h) == 0;
}

}  // namespace kq::platform
