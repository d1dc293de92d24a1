// Threads that use the library at once, each with a reader of its own (kovax-sim on its own
// terminal), and two threads sharing one reader: EEPROM write-then-verify pairs, in the
// manner of libusb's stress_mt. Every pair that reports success reads back what it wrote,
// and rf_get_datalen answers for the calling thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kovax_qj.h"
#include "support/sim_process.h"

using kq::test::SimProcess;

namespace {

constexpr int kOwnReaders = 10;

int pairs_per_thread() {
    const char* env = std::getenv("KQ_STRESS_PAIRS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 150;
}

struct Tally {
    std::atomic<long> pairs{0}, failed{0}, wrong_data{0}, wrong_length{0};
};

// Write-then-verify pairs on `h` in the EEPROM window [base, base + 40).
void run_pairs(ReaderHandle h, int base, unsigned seed, int count, Tally& tally) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        const short length = static_cast<short>(8 + rng() % 33);  // 8 to 40: one chunk each
        const short offset = static_cast<short>(base + rng() % (41 - length));
        unsigned char data[40], back[40];
        for (short k = 0; k < length; ++k) data[k] = static_cast<unsigned char>(rng());
        std::memset(back, 0xEE, sizeof back);
        ++tally.pairs;
        if (rf_swr_eeprom(h, offset, length, data) != 0 ||
            rf_srd_eeprom(h, offset, length, back) != 0) {
            ++tally.failed;
            continue;
        }
        if (std::memcmp(data, back, static_cast<std::size_t>(length)) != 0) ++tally.wrong_data;
        if (rf_get_datalen() != length) ++tally.wrong_length;
    }
}

}  // namespace

TEST(Threads, OwnReadersAndASharedOneNeverSeeAnotherThreadsData) {
    const int count = pairs_per_thread();
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<ReaderHandle> handles;
    // Opens one after the other: each simulator points COM1 at its own terminal.
    for (int i = 0; i < kOwnReaders + 1; ++i) {
        sims.push_back(std::make_unique<SimProcess>());
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0) << "reader " << i;
        handles.push_back(h);
    }
    Tally tally;
    std::vector<std::thread> threads;
    for (int i = 0; i < kOwnReaders; ++i)
        threads.emplace_back(run_pairs, handles[i], 40 * (i % 7), 1000u + i, count,
                             std::ref(tally));
    // Two threads on the last reader, each in a window of its own.
    const ReaderHandle shared = handles.back();
    threads.emplace_back(run_pairs, shared, 0, 77u, count, std::ref(tally));
    threads.emplace_back(run_pairs, shared, 200, 78u, count, std::ref(tally));
    for (auto& t : threads) t.join();

    std::printf("%ld pairs in %zu threads: %ld failed, %ld with wrong data, %ld wrong lengths\n",
                tally.pairs.load(), threads.size(), tally.failed.load(), tally.wrong_data.load(),
                tally.wrong_length.load());
    EXPECT_EQ(tally.pairs, static_cast<long>(count) * (kOwnReaders + 2));
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.wrong_data, 0);
    EXPECT_EQ(tally.wrong_length, 0);
    for (ReaderHandle h : handles) EXPECT_EQ(rf_usbclose(h), 0);
}
