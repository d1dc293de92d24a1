// Any baud rate through termios2 (BOTHER): the rates 14400 and 28800 have no B-constant; and
// the low-latency request of serial drivers. Kept apart because <asm/termbits.h> clashes with
// <termios.h>.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include "platform/posix/posix_internal.h"

namespace kq::platform {

bool set_any_baud(int fd, unsigned baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &t) == 0;
}

void request_low_latency(int fd) {
    // USB-serial adapters otherwise hold received bytes for their latency timer (up to 16 ms,
    // three times an exchange); ports that know no such setting (a pseudo-terminal) refuse.
    serial_struct s{};
    if (ioctl(fd, TIOCGSERIAL, &s) != 0 || (s.flags & ASYNC_LOW_LATENCY)) return;
    s.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &s);
}

}  // namespace kq::platform
