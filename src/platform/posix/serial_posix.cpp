// Serial ports on POSIX: termios in raw 8N1, exclusive opens, the Windows per-byte time-outs
// emulated with the terminal's read timer (VTIME) or poll(), and the registry of the
// descriptors the library owns.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "link/open_report.h"
#include "platform/platform.h"
#include "platform/posix/open_reasons.h"
#include "platform/posix/posix_internal.h"

namespace kq::platform {

int off_zero(int fd) {
    if (fd != 0) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

namespace {

// One descriptor the library owns. For a serial port also its time-outs and the bytes taken
// from the terminal but not yet handed out: a read takes whatever has come in, so that a
// reply costs one system call per burst rather than two per byte.
struct Owned {
    int fd = -1;
    DescriptorKind kind = DescriptorKind::kSerial;
    SerialTimeouts t{};
    uint16_t rx_at = 0, rx_end = 0;
    uint8_t rx[1024];
    char path[256] = {};  // what it was opened by, for the open report
    // A serial port's second, blocking description of the same terminal, for reads only
    // (-1: none, reads poll the first); the tenths of a second its read timer is set to; and
    // whether the link has taken and acknowledged a whole reply since the last read.
    int rd = -1;
    uint8_t vtime = 0;
    bool settled = false;
};

// Entries are never freed, only reused, so a pointer found under the lock stays valid; the
// entry of one handle is used by one call at a time (the exports' lock).
std::mutex g_owned_mutex;
std::vector<std::unique_ptr<Owned>> g_owned;

Owned* find_owned(int fd, DescriptorKind kind) {
    if (fd < 0) return nullptr;
    const std::lock_guard<std::mutex> lock(g_owned_mutex);
    for (auto& o : g_owned)
        if (o->fd == fd && o->kind == kind) return o.get();
    return nullptr;
}

Owned* find_port(int fd) {
    return find_owned(fd, DescriptorKind::kSerial);
}

}  // namespace

// Maps "COM<n>" or "\\.\COM<n>" to $KOVAX_QJ_COM<n>, else /dev/ttyS<n-1>.
bool serial_port_path(const char* name, char* out, std::size_t room) {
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

namespace {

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

// The read time-out `t` gives one byte, as the terminal's read timer: whole tenths of a
// second up to 25.5 s, else 0 (no timer: such a wait is a poll).
uint8_t read_timer_tenths(const SerialTimeouts& t) {
    const uint32_t ms = t.read_total_constant + t.read_total_multiplier;
    return ms % 100 == 0 && ms / 100 <= 255 ? static_cast<uint8_t>(ms / 100) : 0;
}

int lock_holder_of(const struct stat& st) {
    FILE* f = std::fopen("/proc/locks", "re");
    if (!f) return 0;
    int pid = 0;
    char line[256];
    while (!pid && std::fgets(line, sizeof line, f)) {
        char type[16] = {};
        int holder = 0;
        unsigned major_id = 0, minor_id = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", type, &holder, &major_id, &minor_id,
                        &inode) == 5 &&
            std::strcmp(type, "FLOCK") == 0 && makedev(major_id, minor_id) == st.st_dev &&
            inode == st.st_ino)
            pid = holder;
    }
    std::fclose(f);
    return pid;
}

// The process that has `path` open, found through /proc/*/fd; 0 when none can be seen.
int holder_of(const char* path) {
    char wanted[PATH_MAX];
    if (!realpath(path, wanted)) return 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    while (!found) {
        const dirent* e = readdir(proc);
        if (!e) break;
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        char fd_dir[64];
        std::snprintf(fd_dir, sizeof fd_dir, "/proc/%ld/fd", pid);
        DIR* fds = opendir(fd_dir);  // other users' processes are closed to us: skipped
        if (!fds) continue;
        while (const dirent* f = readdir(fds)) {
            char link_path[sizeof fd_dir + sizeof f->d_name + 1], target[PATH_MAX];
            std::snprintf(link_path, sizeof link_path, "%s/%s", fd_dir, f->d_name);
            const ssize_t n = readlink(link_path, target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::strcmp(target, wanted) == 0) {
                found = static_cast<int>(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

}  // namespace

bool register_descriptor(int fd, DescriptorKind kind, const char* path) {
    if (fd < 0) return false;
    const std::lock_guard<std::mutex> lock(g_owned_mutex);
    Owned* slot = nullptr;
    for (auto& o : g_owned)
        if (o->fd == fd || (!slot && o->fd < 0)) slot = o.get();
    if (!slot) {
        auto fresh = std::unique_ptr<Owned>(new (std::nothrow) Owned);
        if (!fresh) return false;
        try {
            g_owned.push_back(std::move(fresh));
        } catch (...) {
            return false;
        }
        slot = g_owned.back().get();
    }
    slot->fd = fd;
    slot->kind = kind;
    slot->t = SerialTimeouts{};
    slot->rx_at = slot->rx_end = 0;
    slot->rd = -1;
    slot->vtime = 0;
    slot->settled = false;
    std::snprintf(slot->path, sizeof slot->path, "%s", path ? path : "");
    return true;
}

void release_descriptor(int fd) {
    if (fd < 0) return;
    const std::lock_guard<std::mutex> lock(g_owned_mutex);
    for (auto& o : g_owned)
        if (o->fd == fd) {
            o->fd = -1;
            if (o->rd >= 0) close(o->rd);  // the reading twin goes with it
            o->rd = -1;
        }
}

bool owns_descriptor(int fd, DescriptorKind kind) {
    return find_owned(fd, kind) != nullptr;
}

bool owns_descriptor(int fd) {
    return owns_descriptor(fd, DescriptorKind::kSerial) ||
           owns_descriptor(fd, DescriptorKind::kHid);
}

bool descriptor_path(int fd, DescriptorKind kind, char* out, std::size_t room) {
    if (room == 0) return false;
    out[0] = '\0';
    const Owned* o = find_owned(fd, kind);
    if (!o || std::strlen(o->path) >= room) return false;
    std::memcpy(out, o->path, std::strlen(o->path) + 1);
    return true;
}

int lock_holder(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? lock_holder_of(st) : 0;
}

int lock_holder(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? lock_holder_of(st) : 0;
}

namespace {
// The holder of a device that refused us: the lock's owner first, else any process that has
// it open.
int holder(const char* path) {
    const int locked = lock_holder(path);
    return locked ? locked : holder_of(path);
}
}  // namespace

namespace {
// Reads wait with the terminal's own timer, one blocking read each, where poll() and a read
// took two calls; that needs a blocking description, and writes keep the non-blocking one,
// which bounds them by their time-out. The twin is the same terminal reopened through
// /proc; without it (no /proc) reads poll the first description as before.
void open_reading_twin(int fd) {
    char self[48];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // O_NONBLOCK for the open only: a port without CLOCAL yet would wait for its carrier.
    const int rd = open(self, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (rd < 0) return;
    struct stat a {
    }, b{};
    if (fstat(fd, &a) != 0 || fstat(rd, &b) != 0 || a.st_rdev != b.st_rdev ||
        fcntl(rd, F_SETFL, O_RDONLY) != 0) {
        close(rd);
        return;
    }
    if (Owned* p = find_port(fd))
        p->rd = rd;
    else
        close(rd);
}
}  // namespace

Handle serial_open(const char* path, OpenError* error) {
    const int fd = off_zero(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd < 0) {
        const int e = errno;
        const link::OpenOutcome outcome = open_outcome_of_errno(e, link::DeviceKind::kSerial);
        link::note_open_attempt(link::DeviceKind::kSerial, path, outcome, e,
                                outcome == link::OpenOutcome::kHeld ? holder(path) : 0);
        *error = (e == EACCES || e == EPERM || e == EBUSY) ? OpenError::kDenied : OpenError::kOther;
        return kInvalidHandle;
    }
    // TIOCEXCL keeps other opens out, but not a privileged process: the lock covers that.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        const int locked = lock_holder(fd);
        close(fd);
        link::note_open_attempt(link::DeviceKind::kSerial, path, link::OpenOutcome::kHeld, e,
                                locked ? locked : holder_of(path));
        *error = OpenError::kDenied;
        return kInvalidHandle;
    }
    if (!register_descriptor(fd, DescriptorKind::kSerial, path)) {
        close(fd);
        link::note_open_attempt(link::DeviceKind::kSerial, path, link::OpenOutcome::kFailed,
                                ENOMEM);
        *error = OpenError::kOther;
        return kInvalidHandle;
    }
    // A regular file or /dev/null opens, and then fails as a port would whose
    // settings cannot be read; the record says what it is.
    const bool tty = isatty(fd);
    link::note_open_attempt(link::DeviceKind::kSerial, path,
                            tty ? link::OpenOutcome::kUsable : link::OpenOutcome::kNotSerial,
                            tty ? 0 : ENOTTY);
    if (tty) {
        open_reading_twin(fd);  // before TIOCEXCL, which refuses further opens
        ioctl(fd, TIOCEXCL);
        request_low_latency(fd);
    }
    *error = OpenError::kNone;
    return fd;
}

void serial_setup_queues(Handle, uint32_t, uint32_t) {}  // the tty driver sizes its queues

void serial_set_timeouts(Handle h, const SerialTimeouts& t) {
    if (Owned* p = find_port(h)) p->t = t;
}

bool serial_get_state(Handle h, LineState* state) {
    if (!find_port(h)) return false;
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
    Owned* p = find_port(h);
    if (!p) return false;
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
    // A read returns what has come as soon as one byte is there, or nothing when the timer
    // (the port's read time-out, in tenths) runs out; see serial_read.
    const uint8_t vtime = read_timer_tenths(p->t);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = vtime;
    const speed_t s = speed_constant(state.baud);
    if (s) {
        cfsetispeed(&t, s);
        cfsetospeed(&t, s);
    }
    if (tcsetattr(h, TCSANOW, &t) != 0) return false;
    p->vtime = vtime;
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
    Owned* p = find_port(h);
    if (!p) return;
    // Only input is dropped: flushing output on a pseudo-terminal would throw away bytes the
    // peer has not read yet, and what is still queued of ours goes out ahead of the next
    // frame in order, so no drain is needed before it either. After a reply taken whole and
    // acknowledged, with nothing of the burst left over, the reader owes nothing until the
    // next frame: the flush would find nothing and is left out.
    const bool pending = !p->settled || p->rx_at < p->rx_end;
    p->settled = false;
    p->rx_at = p->rx_end = 0;  // taken in, not yet read
    if (pending) tcflush(h, TCIFLUSH);
}

void serial_reply_settled(Handle h) {
    if (Owned* p = find_port(h)) p->settled = true;
}

int serial_write_bytes(Handle h, const uint8_t* bytes, std::size_t count) {
    const Owned* p = find_port(h);
    if (!p) return -1;  // not a port of ours: no system call on it
    // The descriptor does not block: write at once, and wait for room only when there is
    // none, within the write time-out of the whole call (as a Windows write of `count`).
    const uint32_t budget =
        p->t.write_total_constant + p->t.write_total_multiplier * static_cast<uint32_t>(count);
    const uint32_t start = tick_ms();
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = write(h, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            const uint32_t passed = tick_ms() - start;
            if (passed >= budget) break;
            const int ready = wait_for(h, POLLOUT, budget - passed);
            if (ready == 0) break;
            if (ready < 0) return done ? static_cast<int>(done) : -1;
            continue;
        }
        return done ? static_cast<int>(done) : -1;
    }
    return static_cast<int>(done);
}

int serial_write(Handle h, uint8_t byte) {
    return serial_write_bytes(h, &byte, 1);
}

namespace {
// Takes what has come into the port's buffer: 1 with the first byte, 0 when nothing came in
// `ms`, -1 when the line is gone.
int fill_and_take(Owned* p, uint32_t ms, uint8_t* byte) {
    const int in = p->rd >= 0 ? p->rd : p->fd;
    // With the blocking twin and a time-out its timer is set to (the port's normal one), the
    // read itself waits: one call. A wait the timer cannot give (the 20 ms wake; a deadline
    // nearer than the time-out, met to the millisecond rather than by rewriting the timer in
    // tenths) polls first; the read after a poll that saw data returns at once.
    bool timed = p->rd >= 0 && ms % 100 == 0 && ms / 100 == p->vtime && p->vtime != 0;
    const uint32_t start = tick_ms();
    for (;;) {
        if (!timed) {
            const uint32_t passed = tick_ms() - start;
            const int ready = wait_for(in, POLLIN, passed >= ms ? 0 : ms - passed);
            if (ready <= 0) return ready;
        }
        const ssize_t n = read(in, p->rx, sizeof p->rx);
        if (n > 0) {
            *byte = p->rx[0];
            p->rx_at = 1;
            p->rx_end = static_cast<uint16_t>(n);
            return 1;
        }
        if (n == 0 && timed) return 0;  // the timer ran out (or the line hung up)
        // Interrupted (a handler without SA_RESTART): the rest of the wait polls.
        if (n < 0 && errno == EINTR) {
            timed = false;
            continue;
        }
        if (n < 0 && errno == EAGAIN) return 0;
        return -1;  // end of file after a poll saw data, or EIO: the other side hung up
    }
}
}  // namespace

int serial_read(Handle h, uint8_t* byte) {
    Owned* p = find_port(h);
    if (!p) return -1;  // not a port of ours: no system call on it
    p->settled = false;
    if (p->rx_at < p->rx_end) {
        *byte = p->rx[p->rx_at++];
        return 1;
    }
    return fill_and_take(p, p->t.read_total_constant + p->t.read_total_multiplier, byte);
}

bool close_handle(Handle h) {
    // Only descriptors of ours: a stale handle may by now be a file of the application's, and
    // 0 (never a handle of ours, see off_zero) is its standard input. Closing them fails, as
    // closing a null handle does on Windows.
    if (!owns_descriptor(h)) return false;
    // Exclusive mode outlives our descriptor when the peer keeps the tty open.
    if (owns_descriptor(h, DescriptorKind::kSerial)) ioctl(h, TIOCNXCL);
    release_descriptor(h);
    return close(h) == 0;
}

}  // namespace kq::platform
