// The library's POSIX serial code on real pseudo-terminals against a scripted reader: a line
// that drips bytes ends the call like a silent one, within the deadline of a receive attempt;
// a silent one waits the time-out of a byte; stale and foreign handles touch nothing of the
// application's; a closed port leaves no descriptor open; many ports can be open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "support/elapsed.h"
#include "support/pty_reader.h"

using kq::test::PtyReader;

namespace {

using kq::test::ms_since;

// One receive attempt at 115200 baud: 2000 ms for the first byte, then twice the wire time of
// the longest frame (522 bytes, 46 ms) and 100 ms.
constexpr long long kAttemptMs = 2000 + 2 * 46 + 100;
// Room for a loaded machine: the bound is the behaviour, the margin only absorbs scheduling.
constexpr long long kMarginMs = 2500;

}  // namespace

TEST(DrippingLine, EndsAsASilentReaderWithinTheAttemptDeadline) {
    struct Case {
        const char* what;
        int drip_ms;
        bool dle_pairs;
        bool silent;
        long long at_least_ms;  // the wait may not end sooner: the time-out of a first byte
    } cases[] = {
        {"one byte every 50 ms", 50, false, false, 0},
        {"DLE pairs, one byte every 50 ms", 50, true, false, 0},
        {"one byte every 1.9 s, under the time-out of a byte", 1900, false, false, 0},
        {"the frame acknowledged, then silence", 0, false, true, 2000 - 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PtyReader line({.answered = 2,
                        .drip_ms = c.drip_ms,
                        .dle_pairs = c.dle_pairs,
                        .silent_after = c.silent});
        ASSERT_TRUE(line.ok());
        line.make_com1();
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        unsigned char text[256] = {};
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(rf_get_status(h, text), -17);
        const long long took = ms_since(t0);
        std::printf("%s: -17 after %lld ms\n", c.what, took);
        EXPECT_LE(took, kAttemptMs + kMarginMs);
        EXPECT_GE(took, c.at_least_ms);
        EXPECT_EQ(rf_usbclose(h), 0);
    }
}

// A port is a descriptor for writing and one for reading; closing it leaves neither open.
TEST(OwnDescriptors, AnOpenAndItsCloseLeaveNoneBehind) {
    const auto open_descriptors = [] {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) != -1) ++n;
        return n;
    };
    PtyReader line({.answered = 1000});
    ASSERT_TRUE(line.ok());
    line.make_com1();
    const int before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        unsigned char text[256] = {};
        EXPECT_EQ(rf_get_status(h, text), 0);
        EXPECT_EQ(rf_usbclose(h), 0);
        EXPECT_EQ(open_descriptors(), before) << "round " << round;
    }
}

// A handle the library closed may be the number of the application's next file; standard
// output is a number too. Neither is written to or closed.
TEST(ForeignHandles, AreNeitherWrittenNorClosed) {
    PtyReader line({.answered = 1000});
    ASSERT_TRUE(line.ok());
    line.make_com1();
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    ASSERT_EQ(rf_usbclose(h), 0);

    char name[] = "/tmp/kq_stale_XXXXXX";
    const int log = mkstemp(name);
    ASSERT_GE(log, 0);
    unlink(name);
    if (log != h) {  // the application's log file gets the number the port had
        ASSERT_EQ(dup2(log, h), h);
        close(log);
    }
    EXPECT_EQ(rf_beep(h, 10), -17);
    EXPECT_EQ(rf_usbclose(h), -1);
    EXPECT_NE(fcntl(h, F_GETFD), -1) << "the application's file was closed";
    struct stat st {};
    ASSERT_EQ(fstat(h, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "bytes were written into the application's file";
    EXPECT_EQ(lseek(h, 0, SEEK_CUR), 0);
    close(h);

    // Standard output, pointed at a file for the moment of the call.
    std::fflush(stdout);
    const int saved = dup(1);
    char out_name[] = "/tmp/kq_stdout_XXXXXX";
    const int out = mkstemp(out_name);
    ASSERT_GE(out, 0);
    unlink(out_name);
    dup2(out, 1);
    const int16_t beep = rf_beep(1, 10);
    const int16_t closed = rf_usbclose(1);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(beep, -17);
    EXPECT_EQ(closed, -1);
    ASSERT_EQ(fstat(out, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "bytes were written to standard output";
    close(out);
}

// More ports than a fixed table of 64 would hold are open and usable at once.
TEST(ManyPorts, SeventyOpenAtOnceAllAnswer) {
    constexpr int kPorts = 70;
    std::vector<std::unique_ptr<PtyReader>> lines;
    std::vector<ReaderHandle> handles;
    for (int i = 0; i < kPorts; ++i) {
        lines.push_back(std::make_unique<PtyReader>(PtyReader::Script{.answered = 1000}));
        ASSERT_TRUE(lines.back()->ok()) << i;
        lines.back()->make_com1();
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0) << "open " << i + 1;
        handles.push_back(h);
    }
    for (int i = 0; i < kPorts; ++i) {
        unsigned char text[256] = {};
        EXPECT_EQ(rf_get_status(handles[i], text), 0) << i;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "KOVA-QJ SIM V1.0") << i;
        EXPECT_EQ(lines[i]->commands(), 3) << i;  // two at the open, this one
    }
    for (ReaderHandle h : handles) EXPECT_EQ(rf_usbclose(h), 0);
}
