/* The minimal client of minimal_client.h. */
#include "minimal_client.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

/* Carries one command and its reply over a raw terminal: wake byte, stuffed frame, then stuffed
   reply, with a go-ahead and an acknowledgement in each direction. A port must be opened before an
   exchange, and its time-out mode holds until changed. Bytes read ahead wait in the port's buffer
   and are dropped when the next exchange starts. */
enum { STX = 0x02, ETX = 0x03, DLE = 0x10 };

int mc_open(struct mc_port* port, const char* path) {
    struct termios t;
    memset(port, 0, sizeof *port);
    port->fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port->fd < 0) return -1;
    if (tcgetattr(port->fd, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return tcsetattr(port->fd, TCSANOW, &t);
}

int mc_timed(struct mc_port* port, int on) {
    struct termios t;
    if (tcgetattr(port->fd, &t) != 0) return -1;
    t.c_cc[VMIN] = on ? 0 : 1;
    /* VTIME counts tenths of a second, so 20 is 2 s; when it runs out read() returns 0, which
       next_byte reports as -1. */
    t.c_cc[VTIME] = on ? 20 : 0;
    port->timed = on;
    return tcsetattr(port->fd, TCSANOW, &t);
}

void mc_close(struct mc_port* port) {
    if (port->fd >= 0) close(port->fd);
    port->fd = -1;
}

/* The next byte of the line: from what the last read took in, else one blocking read. */
static int next_byte(struct mc_port* port) {
    if (port->at == port->end) {
        ssize_t n = read(port->fd, port->in, sizeof port->in);
        if (n <= 0) return -1;
        port->at = 0;
        port->end = (size_t)n;
    }
    return port->in[port->at++];
}

static int put(struct mc_port* port, const unsigned char* bytes, size_t n) {
    return write(port->fd, bytes, n) == (ssize_t)n ? 0 : -1;
}

int mc_exchange(struct mc_port* port, unsigned char command, const unsigned char* payload,
                size_t length, unsigned char* reply, size_t room, size_t* count) {
    unsigned char wire[2 * 260 + 2], body[300];
    const unsigned char stx = STX, dle = DLE;
    unsigned char head[3], x = 0;
    size_t n = 0, i, got = 0;
    int c;

    head[0] = port->seq++;
    head[1] = command;
    head[2] = (unsigned char)length;
    /* The check is the XOR of all bytes before it, taken before stuffing: 00 46 01 04 gives 43. A
       DLE is sent twice but enters the check once. */
    for (i = 0; i < 3 + length + 1; ++i) {
        unsigned char b = i < 3 ? head[i] : i < 3 + length ? payload[i - 3] : x;
        x ^= b;
        wire[n++] = b;
        if (b == DLE) wire[n++] = DLE;
    }
    wire[n++] = DLE;
    wire[n++] = ETX;

    port->at = port->end = 0;
    if (put(port, &stx, 1) != 0) return -1;
    if (port->timed) {
        struct pollfd p = {port->fd, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) return -1;
    }
    if (next_byte(port) < 0) return -1; /* the go-ahead */
    if (put(port, wire, n) != 0 || next_byte(port) < 0) return -1; /* the acknowledgement */
    do { /* the reply's STX */
        if ((c = next_byte(port)) < 0) return -1;
    } while (c != STX);
    if (put(port, &dle, 1) != 0) return -1; /* go-ahead for the reply */
    for (;;) {
        if ((c = next_byte(port)) < 0) return -1;
        if (c == DLE) {
            if ((c = next_byte(port)) < 0) return -1;
            /* A doubled DLE is one data byte; a DLE before anything else ends the frame. */
            if (c != DLE) break; /* DLE ETX */
        }
        if (got == sizeof body) return -1;
        body[got++] = (unsigned char)c;
    }
    x = 0;
    for (i = 0; i < got; ++i) x ^= body[i];
    /* Sequence, status, length and check make four bytes at least, and XORing the check in as well
       must leave 0. */
    if (got < 4 || x != 0) return -1;
    if (put(port, &dle, 1) != 0) return -1; /* acknowledgement */
    if (body[1] != 0) return body[1];
    /* The length byte cannot claim more than arrived: 20 body bytes hold at most 16 of data. */
    n = body[2] < got - 4 ? body[2] : got - 4;
    if (count) *count = n;
    if (reply) memcpy(reply, body + 3, n < room ? n : room);
    return 0;
}
