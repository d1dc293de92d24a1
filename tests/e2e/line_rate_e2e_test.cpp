// kovax-sim --line-rate: exchanges take at least the wire time of their bytes at the rate,
// and the line counts it reports match what a plain exchange moves.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kovax_qj.h"
#include "support/sim_process.h"

using kq::test::SimProcess;

namespace {
// One port read: STX, go-ahead, 4 body bytes, DLE ETX, acknowledgement from each side, and
// back STX, go-ahead, 5 body bytes and DLE ETX, before any byte stuffing.
constexpr unsigned long long kPortReadBytes = 19;
}  // namespace

TEST(LineRate, CountsTheBytesOfAnExchange) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    SimProcess::LineCounts before, after;
    ASSERT_TRUE(sim.line_counts(&before));
    unsigned char port = 0;
    ASSERT_EQ(rf_getport(h, &port), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last byte counted
    ASSERT_TRUE(sim.line_counts(&after));
    // The sequence and check bytes are doubled when they happen to be DLE.
    EXPECT_GE(after.host - before.host, 9u);
    EXPECT_LE(after.host - before.host, 11u);
    EXPECT_GE(after.reader - before.reader, 10u);
    EXPECT_LE(after.reader - before.reader, 12u);
    rf_usbclose(h);
}

// The pacing is the simulator's behaviour: an exchange never beats the wire time of its bytes
// (a busy machine only makes it slower). How close it comes is a figure of scripts/bench.sh.
TEST(LineRate, ExchangesTakeAtLeastTheWireTimeOfTheirBytes) {
    constexpr double kBaud = 9600;
    SimProcess sim({"--line-rate", "9600"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    SimProcess::LineCounts before, after;
    ASSERT_TRUE(sim.line_counts(&before));
    const auto t0 = std::chrono::steady_clock::now();
    unsigned char port = 0;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(rf_getport(h, &port), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The last acknowledgement may still be on its way into kovax-sim's count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(sim.line_counts(&after));
    const auto bytes = after.total() - before.total();
    EXPECT_GE(bytes, 5 * kPortReadBytes);
    const double wire = static_cast<double>(bytes) * 10 / kBaud;
    EXPECT_GE(seconds, wire);
    rf_usbclose(h);
}

TEST(LineRate, RefusesARateThatIsNotANumber) {
    for (const char* bad : {"0", "fast", "-9600", "115200x"}) {
        SimProcess sim({"--line-rate", bad});
        EXPECT_TRUE(sim.pty().empty()) << bad;
        EXPECT_NE(sim.stop(), 0) << bad;
    }
}
