// Threads that use the library at once, each with a reader of its own (kovax-sim on its own
// terminal), and two threads sharing one reader: EEPROM write-then-verify pairs, in the
// manner of libusb's stress_mt. Every pair that reports success reads back what it wrote,
// and rf_get_datalen answers for the calling thread. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kovax_qj.h"
#include "support/elapsed.h"
#include "support/pty_reader.h"
#include "support/sim_process.h"

using kq::test::PtyReader;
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
    // Meanwhile another thread keeps setting the settings that take no handle (to the values
    // they have, so the pairs go on as before): safe from any thread.
    std::atomic<bool> pairs_done{false};
    std::thread settings([&] {
        while (!pairs_done) {
            EXPECT_EQ(set_host_check(0), 0);
            usb_set_timeouts(5000);
            Set_Reader_Mode(0);
            std::this_thread::yield();
        }
    });
    for (auto& t : threads) t.join();
    pairs_done = true;
    settings.join();

    std::printf("%ld pairs in %zu threads: %ld failed, %ld with wrong data, %ld wrong lengths\n",
                tally.pairs.load(), threads.size(), tally.failed.load(), tally.wrong_data.load(),
                tally.wrong_length.load());
    EXPECT_EQ(tally.pairs, static_cast<long>(count) * (kOwnReaders + 2));
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(tally.wrong_data, 0);
    EXPECT_EQ(tally.wrong_length, 0);
    for (ReaderHandle h : handles) EXPECT_EQ(rf_usbclose(h), 0);
}

// A reader whose line drips, or goes silent, in one thread delays no other reader: the calls
// on a healthy reader in another thread keep their own bound all the while.
TEST(Threads, ADrippingOrSilentReaderDelaysNoOtherReader) {
    using Clock = std::chrono::steady_clock;
    using kq::test::ms_since;
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "dripping");
        PtyReader::Script script;
        script.silent_after = silent;  // after the open's two status queries
        PtyReader bad(script);
        ASSERT_TRUE(bad.ok());
        bad.make_com1();
        const ReaderHandle slow = rf_usbopen();
        ASSERT_GT(slow, 0);
        const SimProcess sim;  // COM1 is now a healthy reader
        const ReaderHandle healthy = rf_usbopen();
        ASSERT_GT(healthy, 0);

        std::atomic<bool> done{false};
        const auto started = Clock::now();
        std::thread slow_call([&] {
            unsigned char text[100];
            EXPECT_EQ(rf_get_status(slow, text), KQ_E_TIMEOUT);
            done = true;
        });
        long long worst = 0;
        int calls = 0;
        while (!done) {
            const auto t = Clock::now();
            unsigned char text[100];
            EXPECT_EQ(rf_get_status(healthy, text), 0);
            worst = std::max(worst, ms_since(t));
            ++calls;
        }
        slow_call.join();
        // The bad reader's call waits out its time-outs (2 s and more); each healthy call is
        // one exchange of a few ms, given a wide margin for a loaded machine.
        EXPECT_GT(ms_since(started), 1500);
        EXPECT_GE(calls, 3);
        EXPECT_LT(worst, 1000) << "a call on the healthy reader waited for the other one";
        EXPECT_EQ(rf_usbclose(healthy), 0);
        EXPECT_EQ(rf_usbclose(slow), 0);
    }
}
