// Throughput with several readers: N kovax-sim readers at --line-rate 115200, one thread each,
// every thread making rf_get_status exchanges on its own reader for a fixed time. Prints
//   readers <N> <run> <exchanges per second, all threads together>
// for N = 1, 2, 4 and 8; scripts/bench.sh sets each beside N times one reader's.
// Usage: kq_readers [runs] [seconds a run] [N]   (default 5, 1, and N = 1, 2, 4, 8 in turn)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "kovax_qj.h"
#include "support/sim_process.h"

namespace {
using kq::test::SimProcess;
using Clock = std::chrono::steady_clock;
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> counts{1, 2, 4, 8};
    if (argc > 3) counts = {std::atoi(argv[3])};
    for (int readers : counts) {
        std::vector<std::unique_ptr<SimProcess>> sims;
        std::vector<ReaderHandle> handles;
        for (int i = 0; i < readers; ++i) {  // opened one by one: the open reads COM1's name
            sims.push_back(std::make_unique<SimProcess>(
                std::vector<std::string>{"--line-rate", "115200"}));
            const ReaderHandle h = rf_usbopen();
            if (h <= 0) {
                std::fprintf(stderr, "kq_readers: reader %d did not open\n", i + 1);
                return 1;
            }
            handles.push_back(h);
        }
        for (int r = 0; r < runs; ++r) {
            std::atomic<bool> stop{false}, failed{false};
            std::atomic<long> exchanges{0};
            std::vector<std::thread> threads;
            const Clock::time_point start = Clock::now();
            for (ReaderHandle h : handles)
                threads.emplace_back([&, h] {
                    unsigned char text[256];
                    long mine = 0;
                    while (!stop.load(std::memory_order_relaxed)) {
                        if (rf_get_status(h, text) != 0) {
                            failed = true;
                            break;
                        }
                        ++mine;
                    }
                    exchanges += mine;
                });
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            stop = true;
            for (auto& t : threads) t.join();
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            if (failed) {
                std::fprintf(stderr, "kq_readers: an exchange failed with %d readers\n", readers);
                return 1;
            }
            std::printf("readers %d %d %.1f\n", readers, r, static_cast<double>(exchanges) / took);
        }
        for (ReaderHandle h : handles) rf_usbclose(h);
    }
    return 0;
}
