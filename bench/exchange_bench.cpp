// Exchanges with kovax-sim over a pseudo-terminal: the host's CPU time for one rf_read, and
// the whole read of a MIFARE Classic 1K card beside the time its bytes take on the line.
// Each run reports the line's bytes per iteration (kovax-sim's own count) so that the
// script can set the times beside the wire time at 115200 baud.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kovax_qj.h"
#include "read_1k.h"
#include "support/sim_process.h"

namespace {

using kq::test::SimProcess;

const unsigned char kTransport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An open reader on a fresh simulator with the 1K card selected and keys for all sectors.
struct Session {
    SimProcess sim;
    ReaderHandle h = 0;
    explicit Session(const std::vector<std::string>& args) : sim(args) {
        h = rf_usbopen();
        if (h <= 0) return;
        kq_ulong snr = 0;
        if (rf_card(h, 1, &snr) != 0) h = 0;
        for (unsigned char s = 0; h > 0 && s < 16; ++s)
            if (rf_load_key(h, 0, s, kTransport) != 0) h = 0;
    }
    ~Session() {
        if (h > 0) rf_usbclose(h);
    }
    bool ok(benchmark::State& state) {
        if (h > 0) return true;
        state.SkipWithError("no reader on kovax-sim");
        return false;
    }
};

void report_line(benchmark::State& state, const SimProcess::LineCounts& before,
                 const SimProcess::LineCounts& after) {
    state.counters["line_bytes"] =
        benchmark::Counter(static_cast<double>(after.total() - before.total()) /
                           static_cast<double>(state.iterations()));
}

// One rf_read of block 4 (sector 1 authenticated): CPU time of this process per exchange.
void rf_read_exchange(benchmark::State& state, const std::vector<std::string>& args) {
    Session s(args);
    if (!s.ok(state)) return;
    if (rf_authentication(s.h, 0, 1) != 0) {
        state.SkipWithError("authentication failed");
        return;
    }
    unsigned char block[16];
    SimProcess::LineCounts before, after;
    s.sim.line_counts(&before);
    for (auto _ : state) {
        if (rf_read(s.h, 4, block) != 0) {
            state.SkipWithError("rf_read failed");
            break;
        }
    }
    s.sim.line_counts(&after);
    report_line(state, before, after);
}

// Select, then for each of the 16 sectors one authentication and four reads: 64 blocks.
void mifare_1k_read(benchmark::State& state) {
    Session s({"--line-rate", "115200"});
    if (!s.ok(state)) return;
    SimProcess::LineCounts before, after;
    s.sim.line_counts(&before);
    for (auto _ : state) {
        if (!kq::bench::read_1k_card(s.h)) {
            state.SkipWithError("card read failed");
            break;
        }
    }
    s.sim.line_counts(&after);
    report_line(state, before, after);
    // rf_card is three exchanges (request, anticollision, select); then 16 + 64.
    state.counters["exchanges"] = benchmark::Counter(3 + 16 + 64);
}

// rf_getport at kovax-sim --line-rate 9600: the time of an exchange beside the wire time of
// its bytes at that rate (shown by scripts/bench.sh, never judged by a test).
void line_rate_9600(benchmark::State& state) {
    Session s({"--line-rate", "9600"});
    if (!s.ok(state)) return;
    unsigned char port = 0;
    SimProcess::LineCounts before, after;
    s.sim.line_counts(&before);
    for (auto _ : state) {
        if (rf_getport(s.h, &port) != 0) {
            state.SkipWithError("rf_getport failed");
            break;
        }
    }
    s.sim.line_counts(&after);
    report_line(state, before, after);
}

}  // namespace

// Unpaced: the simulator answers as fast as the terminal goes.
BENCHMARK_CAPTURE(rf_read_exchange, pty, std::vector<std::string>{})
    ->Name("exchange/rf_read/pty")
    ->MeasureProcessCPUTime();
// Paced: the bytes come as a 115200-baud line delivers them.
BENCHMARK_CAPTURE(rf_read_exchange, pty_115200, std::vector<std::string>{"--line-rate", "115200"})
    ->Name("exchange/rf_read/pty_line_115200")
    ->MeasureProcessCPUTime();
BENCHMARK(line_rate_9600)
    ->Name("line_rate/rf_getport/line_9600")
    ->UseRealTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(mifare_1k_read)
    ->Name("mifare_1k/read_64_blocks/line_115200")
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

namespace {

// The floor under every turn of the link: one byte to a process on the other end of a
// pseudo-terminal and one byte back, both sides waiting in poll as the library and
// kovax-sim do.
void pty_round_trip(benchmark::State& state) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    const pid_t echo = fork();
    if (echo == 0) {
        for (;;) {
            pollfd p{master, POLLIN, 0};
            poll(&p, 1, -1);
            char c;
            if (read(master, &c, 1) != 1 || c == 'q') _exit(0);
            if (write(master, &c, 1) != 1) _exit(1);
        }
    }
    char c = 'x';
    for (auto _ : state) {
        if (write(slave, &c, 1) != 1) break;
        pollfd p{slave, POLLIN, 0};
        poll(&p, 1, 1000);
        if (read(slave, &c, 1) != 1) break;
    }
    c = 'q';
    if (write(slave, &c, 1) == 1) waitpid(echo, nullptr, 0);
    close(slave);
    close(master);
}

}  // namespace

BENCHMARK(pty_round_trip)->Name("pty/round_trip_1_byte")->UseRealTime();
