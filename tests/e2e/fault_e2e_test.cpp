// Fault injection over kovax-sim on a pseudo-terminal: the reader hangs up in the middle of a
// reply frame, answers with NAKs only, damages every check, or sends noise first. Each
// exchange ends with the status the link documents within its bound (the wake, the
// acknowledgement and three receive attempts with their deadlines: 8596 ms at 115200 baud),
// and once a healthy reader is back the next open works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "support/elapsed.h"
#include "support/sim_process.h"

using kq::test::SimProcess;

namespace {

// The wake (20 ms), the acknowledgement (2000 ms), three receive attempts of 2000 ms and
// twice the longest frame's 46 ms and 100 ms each.
constexpr long long kExchangeLimitMs = 20 + 2000 + 3 * (2000 + 2 * 46 + 100);
// Room for a loaded machine: the bound is the behaviour, the margin only absorbs scheduling.
constexpr long long kLoadMarginMs = 5000;

using kq::test::ms_since;

struct Case {
    const char* name;
    std::vector<std::string> faults;  // kovax-sim options; armed after the open's 2 commands
    bool fails;                       // the status query fails (else it still succeeds)
};

const Case kCases[] = {
    {"hang-up in the middle of the reply frame", {"--hangup-after-bytes", "9"}, true},
    {"hang-up before the reply", {"--hangup-after-bytes", "0"}, true},
    {"NAK storm", {"--nak-storm"}, true},
    {"every check damaged", {"--damage-checks", "-1"}, true},
    {"two damaged checks, then a good one", {"--damage-checks", "2"}, false},
    {"two noise bytes before the reply", {"--noise", "5566"}, false},
    {"three noise bytes before the reply", {"--noise", "556677"}, true},
};

TEST(FaultsOverAPty, EachFaultEndsInTimeAndTheNextOpenWorks) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.faults;
        args.insert(args.end(), {"--after-commands", "2"});
        auto sim = std::make_unique<SimProcess>(args);
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);

        unsigned char text[100];
        std::memset(text, 0x5A, sizeof text);
        const auto t0 = std::chrono::steady_clock::now();
        const int16_t status = rf_get_status(h, text);
        const long long took = ms_since(t0);
        EXPECT_LE(took, kExchangeLimitMs + kLoadMarginMs);
        std::printf("%s: status %d in %lld ms\n", c.name, status, took);
        if (c.fails) {
            EXPECT_NE(status, 0);
            // rf_get_status clears its first 11 bytes; nothing of the reply is copied.
            for (std::size_t i = 11; i < sizeof text; ++i) ASSERT_EQ(text[i], 0x5A) << i;
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 16), "KOVA-QJ SIM V1.0");
        }
        rf_usbclose(h);
        sim->stop();

        // The reader is back, healthy: the next open works and talks.
        SimProcess back;
        const ReaderHandle again = rf_usbopen();
        ASSERT_GT(again, 0);
        EXPECT_EQ(rf_get_status(again, text), 0);
        rf_usbclose(again);
    }
}

}  // namespace
