// The shared library and kovax against kovax-sim's reader served as hidraw devices through
// FUSE: every HID call goes through the kernel (open, flock, the hidraw ioctls) as it does
// with a reader on USB. Time bounds are on the real clock, with wide margins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "support/elapsed.h"
#include "support/hidraw_sim.h"
#include "support/slot_tags.h"
#include "support/sim_process.h"

using kq::test::HidrawSim;

namespace {

using Clock = std::chrono::steady_clock;

using kq::test::ms_since;

const unsigned char kTransport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Runs kovax with `args` in this process's environment; its exit status and output.
int kovax(const std::string& args, std::string* out) {
    const std::string cmd = std::string(KOVAX_PATH) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) *out += buf;
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_line(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

TEST(Hidraw, StatusMifareIso15693AndApduThroughTheKernel) {
    START(sim);
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned char text[256] = {};
    ASSERT_EQ(rf_get_status(h, text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "KOVA-QJ SIM V1.0");

    kq_ulong snr = 0;
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    ASSERT_EQ(rf_load_key(h, 0, 1, kTransport), 0);
    ASSERT_EQ(rf_authentication(h, 0, 1), 0);
    const unsigned char data[16] = {'h', 'i', 'd', 'r', 'a', 'w', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(rf_write(h, 4, data), 0);
    unsigned char back[16] = {};
    ASSERT_EQ(rf_read(h, 4, back), 0);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);

    unsigned char inventory[145] = {};
    ASSERT_EQ(rf_inventory(h, 0x00, 0x00, inventory), 0);
    EXPECT_EQ(inventory[0], 27);  // three tags of nine bytes

    unsigned char ats[255] = {};
    ASSERT_EQ(rf_pro_rst(h, ats), 0);
    unsigned char select[] = {0,    0,    0,    14,   0x00, 0xA4, 0x04, 0x0C, 0x09,
                              0xA0, 0x00, 0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
    unsigned char reply[255] = {};
    ASSERT_EQ(rf_pro_trn(h, select, reply), 0);
    ASSERT_EQ(reply[3], 2);
    EXPECT_EQ(reply[4], 0x90);
    EXPECT_EQ(reply[5], 0x00);
    EXPECT_EQ(rf_usbclose(h), 0);
}

TEST(Hidraw, KovaxRunsOnTheHidReader) {
    START(sim);
    std::string out;
    ASSERT_EQ(kovax("info", &out), 0) << out;
    EXPECT_NE(out.find("link: usb"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(kovax("mf read 4", &out), 0) << out;
    out.clear();
    ASSERT_EQ(kovax("15693 inventory", &out), 0) << out;
    EXPECT_NE(out.find("E004010144332211"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(kovax("apdu 00A4040009A00000000386980701", &out), 0) << out;
    EXPECT_NE(out.find("9000"), std::string::npos) << out;
    out.clear();
    // kovax devices lists the devices the open tries, KOVAX_QJ_HIDRAW's among them.
    ASSERT_EQ(kovax("devices", &out), 0) << out;
    const std::size_t row = out.find("usb     " + sim.device(0));
    ASSERT_NE(row, std::string::npos) << out;
    EXPECT_NE(out.find("usable, reader status KOVA-QJ SIM V1.0", row), std::string::npos) << out;
}

// Fourteen tags in the sixteen slots of one inventory: a 170-byte reply through the kernel,
// to the library and to kovax.
TEST(Hidraw, FourteenTagsInOneSixteenSlotInventory) {
    START(sim, {"--iso15693", kq::test::slot_tag_list(14)});
    kq::test::expect_inventory_of_slot_tags(14);

    std::string text;
    ASSERT_EQ(kovax("15693 inventory", &text), 0) << text;
    for (int slot : {0, 13})
        EXPECT_NE(text.find(kq::test::slot_tag_shown(slot) + "  dsfid 00\n"), std::string::npos)
            << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14) << text;
}

// The reply comes at the first poll that is not busy, the polls 10 ms apart.
TEST(Hidraw, BusyPollsAreTenMillisecondsApart) {
    struct Row {
        const char* busy;
        long at_least_ms;
    };
    for (const Row& row : {Row{"0", 10}, Row{"2", 30}, Row{"5", 60}}) {
        START(sim, {"--busy-polls", row.busy});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0) << row.busy;
        unsigned char text[256] = {};
        const auto t = Clock::now();
        ASSERT_EQ(rf_get_status(h, text), 0);
        const long long took = ms_since(t);
        EXPECT_GE(took, row.at_least_ms) << "busy " << row.busy;
        EXPECT_LT(took, row.at_least_ms + 1500) << "busy " << row.busy;
        rf_usbclose(h);
    }
}

// usb_set_timeouts bounds each of the three receive attempts; the next open puts the
// default of 5000 ms back, seen on the status query of that open.
TEST(Hidraw, ReplyTimeoutAndItsDefaultOnTheRealClock) {
    START(sim, {"--after-commands", "1", "--busy-polls", "-1"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    usb_set_timeouts(100);
    unsigned char text[256] = {};
    auto t = Clock::now();
    EXPECT_EQ(rf_get_status(h, text), KQ_E_TIMEOUT);
    long long took = ms_since(t);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(rf_usbclose(h), 0);

    t = Clock::now();
    EXPECT_EQ(rf_usbopen(), 0);  // found, but its status query stayed busy
    took = ms_since(t);
    EXPECT_GE(took, 3 * 5000);
    EXPECT_LT(took, 3 * 5000 + 10000);
}

TEST(Hidraw, FaultsEndInTheirStatuses) {
    struct Row {
        std::vector<std::string> args;
        int16_t status;
        int16_t then;  // of the next exchange
    };
    const Row rows[] = {
        {{"--after-commands", "1", "--wrong-report-id", "-1"}, KQ_E_REPORT_ID, KQ_E_REPORT_ID},
        {{"--after-commands", "1", "--damage-checks", "1"}, KQ_E_CHECK, 0},
        {{"--after-commands", "1", "--wrong-report-id", "2"}, 0, 0},  // the third attempt reads
        {{"--after-commands", "1", "--busy-polls", "2"}, 0, 0},
    };
    for (const Row& row : rows) {
        START(sim, row.args);
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0) << row.args[2];
        unsigned char text[256] = {};
        EXPECT_EQ(rf_get_status(h, text), row.status) << row.args[2] << " " << row.args[3];
        EXPECT_EQ(rf_get_status(h, text), row.then)
            << "next, " << row.args[2] << " " << row.args[3];
        rf_usbclose(h);
    }
}

// A feature transfer that fails (a stalled set-feature, EPIPE; a broken get-feature, EIO)
// is tried again, three times in all: two failures are absorbed, three fail the open's
// status query, which leaves the reader found but not answering.
TEST(Hidraw, FailedTransfersAreTriedThreeTimes) {
    for (const char* option : {"--failed-sets", "--failed-gets"}) {
        {
            START(sim, {option, "2"});
            const ReaderHandle h = rf_usbopen();
            EXPECT_GT(h, 0) << option;
            rf_usbclose(h);
        }
        {
            START(sim, {option, "3"});
            EXPECT_EQ(rf_usbopen(), 0) << option;
        }
    }
}

TEST(Hidraw, DeviceUnmountedMidExchangeGivesAStatus) {
    START(sim, {"--vanish-after-commands", "1"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    auto t = Clock::now();
    EXPECT_EQ(rf_beep(h, 10), KQ_E_HID_IO);  // the command went, its reply never came
    EXPECT_LT(ms_since(t), 5000);
    int status = 0;
    ASSERT_TRUE(sim.wait_exit(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(has_line(sim.lines(), "hidraw: device gone"));
    unsigned char text[256] = {};
    t = Clock::now();
    EXPECT_EQ(rf_get_status(h, text), KQ_E_HID_IO);
    EXPECT_LT(ms_since(t), 5000);
    rf_usbclose(h);
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);  // no HID reader now, and COM1 leads nowhere
}

TEST(Hidraw, ServerKilledMidExchangeGivesAStatus) {
    START(sim, {"--after-commands", "1", "--busy-polls", "-1"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    auto call = std::async(std::launch::async, [h] {
        unsigned char text[256] = {};
        return rf_get_status(h, text);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // polling a busy reader
    const auto t = Clock::now();
    sim.stop(true);
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(call.get(), KQ_E_HID_IO);
    EXPECT_LT(ms_since(t), 5000);
    unsigned char text[256] = {};
    EXPECT_EQ(rf_get_status(h, text), KQ_E_HID_IO);
    rf_usbclose(h);
}

// Opened devices are locked: a second program, and a second open in this one, skip them.
TEST(Hidraw, AHeldReaderIsSkipped) {
    START(sim, {"--hidraw-devices", "10C4:82CD,10C4:82CD"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    std::string out;
    EXPECT_EQ(kovax("info", &out), 3) << out;  // hidraw0 held, COM1 leads nowhere
    EXPECT_NE(out.find(sim.device(0) + ": held by process " + std::to_string(getpid())),
              std::string::npos)
        << out;
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);

    setenv("KOVAX_QJ_HIDRAW", (sim.device(0) + ":" + sim.device(1)).c_str(), 1);
    out.clear();
    EXPECT_EQ(kovax("info", &out), 0) << out;  // takes the next reader
    EXPECT_NE(out.find("link: usb"), std::string::npos) << out;
    EXPECT_EQ(rf_usbclose(h), 0);
    out.clear();
    setenv("KOVAX_QJ_HIDRAW", sim.device(0).c_str(), 1);
    EXPECT_EQ(kovax("info", &out), 0) << out;  // free again
}

// The first device in the list that is the reader is opened; others are passed over.
TEST(Hidraw, TheListIsTriedInOrder) {
    START(sim, {"--hidraw-devices", "046D:C077,10C4:82CD"});
    setenv("KOVAX_QJ_HIDRAW",
           (sim.dir() + "/missing::" + sim.device(0) + ":" + sim.device(1)).c_str(), 1);
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    EXPECT_EQ(rf_beep(h, 10), 0);
    EXPECT_TRUE(has_line(sim.lines(), "beep: "));
    rf_usbclose(h);
    setenv("KOVAX_QJ_HIDRAW", sim.device(0).c_str(), 1);  // the mouse only
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);
}

// A handle that the library did not open gets the failed-exchange status, and nothing
// reaches the file behind it: not the reader's own file opened by the application, not a
// pipe, not standard output.
TEST(Hidraw, OnlyDescriptorsOfTheLibrarysOwnOpensAreUsed) {
    START(sim);
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    const int own = open(sim.device(0).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GT(own, 0);
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
    for (const int fd : {own, p[1], 1}) EXPECT_EQ(rf_beep(fd, 10), KQ_E_TIMEOUT) << fd;
    EXPECT_FALSE(has_line(sim.lines(), "beep: "));
    char byte;
    EXPECT_EQ(read(p[0], &byte, 1), -1);  // nothing written
    EXPECT_EQ(rf_beep(h, 10), 0);
    EXPECT_TRUE(has_line(sim.lines(), "beep: "));
    close(own);
    close(p[0]);
    close(p[1]);
    rf_usbclose(h);
}

// A closed reader's handle is stale: when the application's next file gets its number,
// neither a command nor a second close reaches that file. Shown with the reader's own
// device file (a command through it would beep) and with a plain file.
TEST(Hidraw, StaleHandleAfterCloseLeavesTheFileWithItsNumberAlone) {
    START(sim);
    const std::string plain = sim.dir() + "/application-file";
    for (const std::string& file : {sim.device(0), plain}) {
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0) << file;
        ASSERT_EQ(rf_usbclose(h), 0) << file;
        const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(fd, h) << file << ": the application's file did not get the number";
        EXPECT_EQ(rf_beep(h, 10), KQ_E_TIMEOUT) << file;
        EXPECT_EQ(rf_usbclose(h), -1) << file;
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << file << ": closed by the library";
        struct stat st {};
        EXPECT_EQ(fstat(fd, &st), 0);
        if (file == plain) {
            EXPECT_EQ(st.st_size, 0) << "written into";
        }
        close(fd);
    }
    EXPECT_FALSE(has_line(sim.lines(), "beep: "));
    unlink(plain.c_str());
}

// kovax-sim --hidraw --card X.json --save saves the card as the pseudo-terminal server does:
// in the file's own format, and not at all when nothing was written.
TEST(Hidraw, SaveKeepsTheDumpsFormat) {
    char tmpl[] = "/tmp/kovax-hid-save-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string path = dir + "/card.json";
    std::string out;
    {
        const std::string cmd = std::string(KOVAX_PATH) + " --sim mf dump -o " + path + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    const auto text = [](const std::string& p) {
        std::string t;
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) t.append(buf, n);
            std::fclose(f);
        }
        return t;
    };
    const std::string before = text(path);
    {
        START(sim, {"--card", path, "--save"});
        ASSERT_EQ(kovax("mf read 4", &out), 0) << out;
        EXPECT_EQ(WEXITSTATUS(sim.stop()), 0);
    }
    EXPECT_EQ(text(path), before);
    {
        START(sim, {"--card", path, "--save"});
        ASSERT_EQ(kovax("mf write 4 00112233445566778899AABBCCDDEEFF", &out), 0) << out;
        EXPECT_EQ(WEXITSTATUS(sim.stop()), 0);
    }
    const std::string after = text(path);
    EXPECT_NE(after.find("\"format\": \"kovax-mifare-dump\""), std::string::npos) << after;
    EXPECT_NE(after.find("\"00112233445566778899AABBCCDDEEFF\""), std::string::npos) << after;
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Two HID readers (KOVAX_QJ_HIDRAW=A:B) and a serial one (COM1) in one C program: three
// rf_usbopen calls, the readers used in any order, one closed, the other two still working.
TEST(Hidraw, TwoHidReadersAndASerialOneInOneProgram) {
    START(sim);
    START(second);  // a reader of its own (its own EEPROM), not a second device of one
    const std::string both = sim.device(0) + ":" + second.device(0);
    setenv("KOVAX_QJ_HIDRAW", both.c_str(), 1);
    const kq::test::SimProcess serial;  // COM1
    ASSERT_TRUE(serial.running());
    std::string out;
    FILE* p = popen((std::string(KQ_THREE_READERS_PATH) + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    setenv("KOVAX_QJ_HIDRAW", sim.device(0).c_str(), 1);
}
