// Opens a reader on kovax-sim, selects the 1K card, authenticates sector 1 and then reads
// block 4 N times (N the first argument); with "minimal" as the second argument the reads are
// the minimal client's (minimal_client.h) on the prepared reader instead of the library's.
// scripts/bench.sh runs it under strace -c with N = 0 and N = 1000: the difference is the
// system calls of 1000 rf_read exchanges.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kovax_qj.h"
#include "minimal_client.h"
#include "support/sim_process.h"

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::atol(argv[1]) : 0;
    const bool minimal = argc > 2 && std::strcmp(argv[2], "minimal") == 0;
    kq::test::SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    kq_ulong snr = 0;
    if (h <= 0 || rf_card(h, 1, &snr) != 0 || rf_load_key(h, 0, 1, key) != 0 ||
        rf_authentication(h, 0, 1) != 0) {
        std::fprintf(stderr, "kq_syscalls: no reader on kovax-sim\n");
        return 1;
    }
    unsigned char block[16];
    if (minimal) {
        rf_usbclose(h);  // the reader keeps its card state; the client takes over
        mc_port port{};
        if (mc_open(&port, sim.pty().c_str()) != 0) return 1;
        const unsigned char address[1] = {4};
        std::size_t got = 0;
        for (long i = 0; i < n; ++i)
            if (mc_exchange(&port, 0x46, address, 1, block, sizeof block, &got) != 0) {
                std::fprintf(stderr, "kq_syscalls: the minimal client's read failed\n");
                return 1;
            }
        mc_close(&port);
        return 0;
    }
    for (long i = 0; i < n; ++i)
        if (rf_read(h, 4, block) != 0) {
            std::fprintf(stderr, "kq_syscalls: rf_read failed\n");
            return 1;
        }
    rf_usbclose(h);
    return 0;
}
