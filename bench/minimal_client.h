/* The fewest system calls that make one serial exchange with the reader over a terminal: the
 * measure the library's exchange is set beside. Plain C, no time-outs, no retries: one write
 * of the wake byte, one of the stuffed frame with its DLE ETX, one of each of the go-ahead and
 * the acknowledgement, and blocking reads that take whatever has come. */
#ifndef KQ_BENCH_MINIMAL_CLIENT_H
#define KQ_BENCH_MINIMAL_CLIENT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mc_port {
    int fd;
    int timed; /* nonzero: the library's time-outs (see mc_timed) */
    unsigned char seq;
    unsigned char in[512];
    size_t at, end;
};

/* Opens the terminal at `path` raw, 8N1, blocking reads of at least one byte; 0 or -1. */
int mc_open(struct mc_port* port, const char* path);
void mc_close(struct mc_port* port);
/* With `on`, the same exchange under the time-outs the library keeps: the go-ahead waited
 * for in poll() for 20 ms, every other read on the terminal's timer (VMIN 0, VTIME 2 s);
 * without, reads block until a byte comes. 0 or -1. */
int mc_timed(struct mc_port* port, int on);
/* One command (XOR check) and its reply: the reply's status byte (0 with up to `room` data
 * bytes copied and their count in *count), or -1 when the line failed or the check did not
 * hold. */
int mc_exchange(struct mc_port* port, unsigned char command, const unsigned char* payload,
                size_t length, unsigned char* reply, size_t room, size_t* count);

#ifdef __cplusplus
}
#endif

#endif
