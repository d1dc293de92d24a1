// The shared library against kovax-sim on a pseudo-terminal: the real termios path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "kovax_qj.h"
#include "support/elapsed.h"
#include "support/sim_process.h"

using kq::test::SimProcess;

namespace {
using kq::test::ms_since;
}  // namespace

TEST(EndToEnd, OpenStatusCheckModesAndKeepTalking) {
    SimProcess sim;
    ASSERT_FALSE(sim.pty().empty());
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char text[100] = {};
    ASSERT_EQ(rf_get_status(h, text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "KOVA-QJ SIM V1.0");

    for (unsigned char mode : {0x81, 0x01, 0x00, 0x01}) {
        ASSERT_EQ(rf_comm_check(h, mode), 0) << int(mode);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(rf_get_status(h, text), 0) << int(mode);
    }
    EXPECT_EQ(rf_config(h, 1, 2), 0);
    EXPECT_EQ(rf_reset(h, 0x1234), 0);
    EXPECT_EQ(rf_setport(h, 0x42), 0);
    unsigned char port = 0;
    EXPECT_EQ(rf_getport(h, &port), 0);
    EXPECT_EQ(port, 0x42);
    EXPECT_EQ(rf_comm_check(h, 0x00), 0);
    EXPECT_EQ(rf_usbclose(h), 0);

    // The port can be opened again after a close.
    const ReaderHandle again = rf_usbopen();
    ASSERT_GT(again, 0);
    EXPECT_EQ(rf_get_status(again, text), 0);
    EXPECT_EQ(rf_usbclose(again), 0);
}

TEST(EndToEnd, StatusTextIsTheReadersOwn) {
    SimProcess sim({"--status", "KOVA-E2E-TEST"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char text[100] = {};
    ASSERT_EQ(rf_get_status(h, text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "KOVA-E2E-TEST");
    rf_usbclose(h);
}

TEST(EndToEnd, PortHeldByAnotherOpenIsDenied) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    EXPECT_EQ(rf_usbopen(), KQ_E_DENIED);
    rf_usbclose(h);
}

TEST(EndToEnd, MissingPortGivesOpenFailure) {
    setenv("KOVAX_QJ_COM1", "/nonexistent/kovax-port", 1);
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);
}

TEST(EndToEnd, SilentReaderGivesOpenFailureWithinASecond) {
    // A pseudo-terminal with nothing answering on it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    setenv("KOVAX_QJ_COM1", ptsname(master), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);
    EXPECT_LT(ms_since(t0), 1000);
    close(master);
}

TEST(EndToEnd, ReaderGoneMidSessionFailsWithinTheTimeOuts) {
    auto sim = std::make_unique<SimProcess>();
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    sim->stop();
    unsigned char text[100];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_LT(rf_get_status(h, text), 0);
    EXPECT_LT(ms_since(t0), 2500);
    rf_usbclose(h);
    SimProcess back;
    const ReaderHandle again = rf_usbopen();
    ASSERT_GT(again, 0);
    EXPECT_EQ(rf_get_status(again, text), 0);
    rf_usbclose(again);
}

TEST(EndToEnd, OpenWorksWithStandardInputClosed) {
    // A daemon that closed its standard input gets descriptor 0 from its next open, and 0 is
    // the handle that means no reader: the library must hand out another number.
    SimProcess sim;
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    const ReaderHandle h = rf_usbopen();
    unsigned char text[100] = {};
    const int16_t status = h > 0 ? rf_get_status(h, text) : int16_t{-1};
    const int16_t closed = h > 0 ? rf_usbclose(h) : int16_t{-1};
    const bool zero_free = fcntl(0, F_GETFD) == -1;  // nothing of the library's left on 0
    dup2(saved, 0);
    close(saved);
    EXPECT_GT(h, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(zero_free);
}

TEST(EndToEnd, ClosingHandleZeroFailsAndLeavesStandardInputOpen) {
    // rf_usbopen gives 0 for a reader that did not answer; closing that 0 is refused (as the
    // system refuses it on Windows), and the process's standard input stays open.
    const int saved = dup(0);
    const int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    dup2(null_fd, 0);
    close(null_fd);
    const int16_t result = rf_usbclose(0);
    const bool still_open = fcntl(0, F_GETFD) != -1;
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    } else {
        close(0);
    }
    EXPECT_EQ(result, KQ_E_HID_IO);
    EXPECT_TRUE(still_open);
}
