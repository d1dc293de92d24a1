// The shared library against kovax-sim: the EEPROM and serial number kept in a file across a
// restart, the running clock, both kinds of numeric display, and the terminal peripherals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "kovax_qj.h"
#include "support/sim_process.h"

using kq::test::SimProcess;

namespace {
std::vector<unsigned char> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seconds of a YYYYMMDDhhmmss text within one day, enough to compare two nearby times.
int seconds_of_day(const char* t) {
    auto two = [&](int i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
    return two(8) * 3600 + two(10) * 60 + two(12);
}
}  // namespace

TEST(ReaderDevicesEndToEnd, EepromAndSerialNumberOutliveARestart) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("kq-e2e-eeprom-" + std::to_string(getpid()) + ".bin");
    std::filesystem::remove(file);
    unsigned char data[384];
    for (int i = 0; i < 384; ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
    const unsigned char serial[16] = {'K', 'Q', '-', 'E', '2', 'E', '-', '0',
                                      '0', '0', '0', '0', '0', '0', '4', '2'};
    {
        SimProcess sim({"--eeprom", file.string()});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        ASSERT_EQ(rf_swr_eeprom(h, 0, 384, data), 0);
        unsigned char back[300] = {};
        ASSERT_EQ(rf_srd_eeprom(h, 0, 300, back), 0);
        EXPECT_EQ(std::memcmp(back, data, 300), 0);
        ASSERT_EQ(rf_swr_snr(h, 16, serial), 0);
        unsigned char sn[16] = {};
        ASSERT_EQ(rf_srd_snr(h, 16, sn), 0);
        EXPECT_EQ(std::memcmp(sn, serial, 16), 0);
        rf_usbclose(h);
    }
    // All 384 bytes, past what the read window shows, are in the reader's EEPROM.
    const auto saved = file_bytes(file);
    ASSERT_EQ(saved.size(), 512u);
    EXPECT_EQ(std::memcmp(saved.data(), data, 384), 0);
    EXPECT_EQ(std::memcmp(saved.data() + 400, serial, 16), 0);
    {
        SimProcess sim({"--eeprom", file.string()});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        unsigned char back[300] = {}, sn[16] = {};
        ASSERT_EQ(rf_srd_eeprom(h, 0, 300, back), 0);
        EXPECT_EQ(std::memcmp(back, data, 300), 0);
        ASSERT_EQ(rf_srd_snr(h, 16, sn), 0);
        EXPECT_EQ(std::memcmp(sn, serial, 16), 0);
        rf_usbclose(h);
    }
    std::filesystem::remove(file);
}

TEST(ReaderDevicesEndToEnd, ClockRunsFromTheTimeSet) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    ASSERT_EQ(rf_settimehex(h, "20261222151657"), 0);
    const auto set_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    char now[15] = {};
    ASSERT_EQ(rf_gettimehex(h, now), 0);
    // The clock may not run faster than the time that really passed (a busy machine may make
    // that longer than the sleep), nor stand still.
    const auto slept =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - set_at)
            .count();
    EXPECT_EQ(std::string(now, 8), "20261222");
    const int passed = seconds_of_day(now) - seconds_of_day("20261222151657");
    EXPECT_GE(passed, 1);
    EXPECT_LE(passed, slept + 2);
    rf_usbclose(h);
}

TEST(ReaderDevicesEndToEnd, ValuesShowOnBothKindsOfDisplay) {
    {
        SimProcess sim;  // a KOVA reader: packed BCD
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        ASSERT_EQ(rf_disp(h, 3, 1234), 0);
        EXPECT_EQ(sim.read_line(), "display: 12.34");
        rf_usbclose(h);
    }
    {
        SimProcess sim({"--status", "QJ-POS SIM V1.0"});  // eight position codes
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        ASSERT_EQ(rf_disp_val(h, 5, "-12.5"), 0);
        EXPECT_EQ(sim.read_line(), "display: -12.5");
        ASSERT_EQ(rf_disp(h, 0, 7), 0);
        EXPECT_EQ(sim.read_line(), "display: 7");
        rf_usbclose(h);
    }
}

TEST(ReaderDevicesEndToEnd, PeripheralsFromTheCommandLine) {
    SimProcess sim({"--keys", "7*", "--inputs", "A5", "--card-unit", "DEADBEEF,01020304"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    unsigned short key = 0;
    ASSERT_EQ(Get_Keyboard(h, &key), 0);
    EXPECT_EQ(key, '7');
    ASSERT_EQ(Get_Keyboard(h, &key), 0);
    EXPECT_EQ(key, '*');
    unsigned char in = 0;
    ASSERT_EQ(IO_Input_Control(h, &in), 0);
    EXPECT_EQ(in, 0xA5);
    unsigned char kind = 0, serial[4] = {};
    ASSERT_EQ(open_card(h, &kind, serial), 0);
    EXPECT_EQ(serial[0], 0xDE);
    EXPECT_EQ(serial[3], 0xEF);
    ASSERT_EQ(FNK_PushCard(h), 0);
    EXPECT_EQ(sim.read_line(), "card unit: card pushed out, 1 left");
    ASSERT_EQ(LCD_Line(h, 1, 0, 5, "HELLO"), 0);
    EXPECT_EQ(sim.read_line(), "lcd 1: HELLO");
    rf_usbclose(h);
}
