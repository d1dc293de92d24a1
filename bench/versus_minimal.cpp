// The library's exchanges side by side with the minimal client's (minimal_client.h) over the
// same kind of pseudo-terminal, each against a kovax-sim of its own, interleaved in blocks so
// that the load of a shared machine falls on both alike. Prints one line per run and figure:
//   cpu <command> <run> <library CPU us per exchange> <minimal client's> <ratio>
//   cpu_timed ... the same beside the minimal client under the library's time-outs
//   1k <run> <library ms for the whole 1K read> <minimal client's> <ratio>
// where the ratio of a run is the median of the ratios of its pairs of adjacent blocks.
// scripts/bench.sh turns them into the ratios of its table.
// Usage: kq_versus [runs]   (default 5)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "minimal_client.h"
#include "read_1k.h"
#include "support/sim_process.h"

namespace {

using kq::test::SimProcess;

const unsigned char kTransport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr unsigned short kBeepMs = 10;

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The 1K card selected on kovax-sim's reader, keys for all sectors loaded, sector 1
// authenticated; the open reader, or 0.
ReaderHandle prepare(SimProcess& sim) {
    setenv("KOVAX_QJ_COM1", sim.pty().c_str(), 1);
    const ReaderHandle h = rf_usbopen();
    kq_ulong snr = 0;
    if (h <= 0 || rf_card(h, 1, &snr) != 0) return 0;
    for (unsigned char s = 0; s < 16; ++s)
        if (rf_load_key(h, 0, s, kTransport) != 0) return 0;
    return rf_authentication(h, 0, 1) == 0 ? h : 0;
}

// Two prepared readers; the library takes one and the minimal client the other, and they
// change places from run to run, so that neither keeps the kovax-sim that happens to run on a
// quicker core.
struct Pair {
    SimProcess sim[2];
    ReaderHandle h = 0;
    mc_port port{-1, 0, 0, {}, 0, 0};
    bool ok = true;
    explicit Pair(const std::vector<std::string>& args) : sim{SimProcess(args), SimProcess(args)} {
        for (SimProcess& s : sim) {
            const ReaderHandle m = prepare(s);
            if (m <= 0) ok = false;
            if (m > 0) rf_usbclose(m);  // the reader keeps its card state for whoever opens it
        }
    }
    ~Pair() { take(-1); }
    // The library on sim[lib], the client on the other; -1 closes both.
    bool take(int lib) {
        mc_close(&port);
        if (h > 0) rf_usbclose(h);
        h = 0;
        if (lib < 0 || !ok) return false;
        setenv("KOVAX_QJ_COM1", sim[lib].pty().c_str(), 1);
        h = rf_usbopen();
        return h > 0 && mc_open(&port, sim[1 - lib].pty().c_str()) == 0;
    }
    void drain() {  // kovax-sim's event lines (a beep is one), so its output never fills
        for (SimProcess& s : sim)
            while (!s.read_line(0).empty()) {
            }
    }
};

using Exchange = std::function<bool()>;

struct Result {
    double lib_per, min_per;  // time of `clock` per exchange, in us, over all blocks
    double ratio;             // the median of the ratios of adjacent blocks
};

// `blocks` pairs of blocks of `block` exchanges each, library and client by turns (which of
// the two goes first alternates as well).
Result interleave(Pair& pair, const Exchange& lib, const Exchange& min, int blocks, int block,
                  clockid_t clock) {
    double l = 0, m = 0;
    std::vector<double> ratios;
    for (int b = 0; b < blocks; ++b) {
        double t[2] = {0, 0};  // library, client
        for (int side = 0; side < 2; ++side) {
            const bool is_lib = (side == 0) == (b % 2 == 0);
            const Exchange& run = is_lib ? lib : min;
            const double t0 = now(clock);
            for (int i = 0; i < block; ++i)
                if (!run()) {
                    std::fprintf(stderr, "kq_versus: an exchange failed (%s)\n",
                                 is_lib ? "library" : "minimal client");
                    std::exit(1);
                }
            t[is_lib ? 0 : 1] = now(clock) - t0;
            pair.drain();
        }
        l += t[0];
        m += t[1];
        ratios.push_back(t[0] / t[1]);
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    return {l / (blocks * block) * 1e6, m / (blocks * block) * 1e6, median};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    {  // CPU of this process per exchange, kovax-sim answering as fast as the terminal goes
        Pair pair({});
        if (!pair.take(0)) {
            std::fprintf(stderr, "kq_versus: no reader on kovax-sim\n");
            return 1;
        }
        unsigned char out[256];
        std::size_t n = 0;
        const unsigned char beep[2] = {kBeepMs & 0xFF, kBeepMs >> 8};
        const unsigned char block4[1] = {4};
        struct Figure {
            const char* name;
            Exchange lib, min;
        } figures[] = {
            {"rf_beep", [&] { return rf_beep(pair.h, kBeepMs) == 0; },
             [&] { return mc_exchange(&pair.port, 0x36, beep, 2, out, sizeof out, &n) == 0; }},
            {"rf_get_status", [&] { return rf_get_status(pair.h, out) == 0; },
             [&] { return mc_exchange(&pair.port, 0x4F, nullptr, 0, out, sizeof out, &n) == 0; }},
            {"rf_read", [&] { return rf_read(pair.h, 4, out) == 0; },
             [&] { return mc_exchange(&pair.port, 0x46, block4, 1, out, sizeof out, &n) == 0; }},
        };
        for (int r = 0; r < runs; ++r) {
            if (!pair.take(r % 2)) return 1;
            for (const Figure& f : figures)
                for (int timed : {0, 1}) {  // the client as it is, then with time-outs
                    if (mc_timed(&pair.port, timed) != 0) return 1;
                    const Result x =
                        interleave(pair, f.lib, f.min, 40, 50, CLOCK_PROCESS_CPUTIME_ID);
                    std::printf("%s %s %d %.3f %.3f %.4f\n", timed ? "cpu_timed" : "cpu", f.name,
                                r, x.lib_per, x.min_per, x.ratio);
                }
            if (mc_timed(&pair.port, 0) != 0) return 1;
        }
    }

    {  // The whole 1K card at kovax-sim --line-rate 115200, wall time
        Pair pair({"--line-rate", "115200"});
        if (!pair.take(0)) {
            std::fprintf(stderr, "kq_versus: no reader on kovax-sim --line-rate 115200\n");
            return 1;
        }
        unsigned char out[256];
        const Exchange lib = [&] { return kq::bench::read_1k_card(pair.h); };
        const Exchange min = [&] {
            mc_port& p = pair.port;
            std::size_t n = 0;
            unsigned char snr[4];
            const unsigned char mode[1] = {1}, anticoll[5] = {0, 0, 0, 0, 0};
            bool ok = mc_exchange(&p, 0x41, mode, 1, out, sizeof out, &n) == 0 &&
                      mc_exchange(&p, 0x42, anticoll, 5, snr, sizeof snr, &n) == 0 && n >= 4 &&
                      mc_exchange(&p, 0x43, snr, 4, out, sizeof out, &n) == 0;
            for (unsigned char sector = 0; ok && sector < 16; ++sector) {
                const unsigned char auth[2] = {0, sector};
                ok = mc_exchange(&p, 0x44, auth, 2, out, sizeof out, &n) == 0;
                for (unsigned char b = 0; ok && b < 4; ++b) {
                    const unsigned char block[1] = {static_cast<unsigned char>(sector * 4 + b)};
                    ok = mc_exchange(&p, 0x46, block, 1, out, sizeof out, &n) == 0 && n == 16;
                }
            }
            return ok;
        };
        for (int r = 0; r < runs; ++r) {
            if (!pair.take(r % 2)) return 1;
            const Result x = interleave(pair, lib, min, 8, 1, CLOCK_MONOTONIC);
            std::printf("1k %d %.3f %.3f %.4f\n", r, x.lib_per / 1e3, x.min_per / 1e3, x.ratio);
        }
    }
    return 0;
}
