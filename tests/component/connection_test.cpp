// Opening and closing the reader: HID first, COM1 second, and every way an open can fail.
#include <gtest/gtest.h>

#include "link/link.h"
#include "link/transport.h"
#include "support/virtual_reader.h"

using namespace kq;

namespace {
using Connection = test::VirtualReaderTest;

// Counts the logged calls that begin with prefix. rfind with start position 0 can match only at
// the beginning of the string, so the comparison is a starts-with test whose bool adds 1 or 0.
// With an empty prefix the result would be the number of calls.
int count(const std::vector<std::string>& calls, const std::string& prefix) {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
}
}  // namespace

TEST_F(Connection, HidReaderIsPreferredAndComOneLeftAlone) {
    // COM1 is present and usable here, so its handle staying invalid shows that HID was preferred,
    // not that the port was missing.
    auto& com = vp().add_serial("COM1");
    auto& hid = vp().add_hid();
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    EXPECT_EQ(h, hid.handle);
    EXPECT_EQ(link::link_kind_of(h), link::kLinkHid);
    EXPECT_EQ(com.handle, platform::kInvalidHandle);
    EXPECT_EQ(count(vp().calls, "CreateFileA COM"), 0);
    EXPECT_EQ(hid.reader->received.size(), 1u);  // one status query
    EXPECT_EQ(test::link_of(h).hid_report_length, 257);
}

// Each row differs from the good device (0x10C4, 0x82CD, 65 bytes, not held) in one property, so a
// failure points to one selection check.
TEST_F(Connection, NonMatchingHidDevicesAreSkipped) {
    struct Case {
        const char* what;
        uint16_t vid, pid, length;
        bool held;
    } skipped[] = {
        {"other vendor", 0x1234, 0x82CD, 65, false},
        {"other product", 0x10C4, 0x0001, 65, false},
        {"no feature report", 0x10C4, 0x82CD, 0, false},
        {"report longer than the buffer", 0x10C4, 0x82CD, 301, false},
        {"held by another program", 0x10C4, 0x82CD, 65, true},
    };
    // These are registered ahead of the good device, so the search has to step past all five to
    // reach it.
    for (const auto& c : skipped) vp().add_hid(c.vid, c.pid, c.length).held_elsewhere = c.held;
    auto& good = vp().add_hid(0x10C4, 0x82CD, 65);
    const ReaderHandle h = rf_usbopen();
    EXPECT_EQ(h, good.handle);
    EXPECT_EQ(vp().open_handles(), 1);  // every skipped candidate was closed
    EXPECT_EQ(test::link_of(h).hid_report_length, 65);
}

TEST_F(Connection, FirstOfTwoMatchingReadersIsOpened) {
    auto& first = vp().add_hid();
    // Both devices have the same defaults; only their order can decide which is opened.
    vp().add_hid();
    EXPECT_EQ(rf_usbopen(), first.handle);
}

TEST_F(Connection, SerialFallbackMakesTwoStatusQueries) {
    auto& com = vp().add_serial("COM1");
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    EXPECT_EQ(link::link_kind_of(h), link::kLinkSerial);
    // The serial open needs two answered queries where the HID open needs one; scripted replies in
    // the tests below depend on these numbers.
    EXPECT_EQ(com.reader->received.size(), 2u);
    EXPECT_EQ(com.state.baud, 115200u);
    EXPECT_EQ(com.state.byte_size, 8);
    EXPECT_EQ(com.state.dtr_control, platform::kControlEnable);
    EXPECT_EQ(com.state.rts_control, platform::kControlEnable);
    EXPECT_FALSE(com.state.out_x);
}

// No HID device is added, so each open goes on to COM1. A port without a reader gives the same
// code as a missing port, and a refused event mask the same as a refused state.
TEST_F(Connection, SerialOpenFailures) {
    struct Case {
        const char* what;
        bool add_port, with_reader, held, fail_get, fail_set, fail_mask;
        int32_t result;
    } cases[] = {
        {"no such port", false, false, false, false, false, false, link::kOpenFailed},
        {"port held elsewhere", true, true, true, false, false, false, link::kDenied},
        {"state not readable", true, true, false, true, false, false, link::kGetState},
        {"state not settable", true, true, false, false, true, false, link::kSetState},
        {"event mask refused", true, true, false, false, false, true, link::kSetState},
        {"no reader on the port", true, false, false, false, false, false, link::kOpenFailed},
    };
    for (const auto& c : cases) {
        // Ports and link records outlive a loop pass, so both are cleared before the next row sets
        // its own flags.
        vp().reset();
        link::reset_link_state_for_tests();
        if (c.add_port) {
            auto& p = vp().add_serial("COM1", c.with_reader);
            p.held_elsewhere = c.held;
            p.fail_get_state = c.fail_get;
            p.fail_set_state = c.fail_set;
            p.fail_event_mask = c.fail_mask;
        }
        EXPECT_EQ(rf_usbopen(), c.result) << c.what;
        // Some rows fail after the port has been opened; that handle must be closed again on the
        // way out.
        EXPECT_EQ(vp().open_handles(), 0) << c.what;
    }
}

TEST_F(Connection, SilentReaderOnComOneFailsWithinASecond) {
    auto& com = vp().add_serial("COM1");
    com.reader->faults.silent = true;
    EXPECT_EQ(rf_usbopen(), link::kOpenFailed);
    // Measured on the virtual clock, so nothing really waits. An open that sat through a 2000 ms
    // acknowledgement time-out would break this bound.
    EXPECT_LT(vp().now_ms, 1000u);
}

// Zero is neither a handle nor the code a silent reader gives, so callers must test an open for a
// result above 0.
TEST_F(Connection, ReaderAnsweringOnlyTheFirstQueryGivesZero) {
    auto& com = vp().add_serial("COM1");
    com.reader->script(sim::ok({'K', 'O', 'V', 'A'}));
    com.reader->script(sim::Reply{0x01, {}});
    EXPECT_EQ(rf_usbopen(), 0);
    EXPECT_EQ(vp().open_handles(), 0);
}

// COM1 would answer if tried. The fallback is for when no HID device can be opened, not for one
// that opens and then refuses its status query.
TEST_F(Connection, HidReaderThatDoesNotAnswerGivesZeroAndComOneIsNotTried) {
    auto& hid = vp().add_hid();
    vp().add_serial("COM1");
    hid.reader->script(sim::Reply{0x01, {}});
    EXPECT_EQ(rf_usbopen(), 0);
    EXPECT_EQ(count(vp().calls, "CreateFileA COM"), 0);
    EXPECT_EQ(vp().open_handles(), 0);
}

TEST_F(Connection, SecondOpenWhileHidHeldFallsBackToComOne) {
    vp().add_hid();
    vp().add_serial("COM1");
    const ReaderHandle first = rf_usbopen();
    ASSERT_EQ(link::link_kind_of(first), link::kLinkHid);
    const ReaderHandle second = rf_usbopen();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(link::link_kind_of(second), link::kLinkSerial);
    EXPECT_EQ(link::link_kind_of(first), link::kLinkHid);  // each reader keeps its own link
}

TEST_F(Connection, SecondOpenOfHeldComOneIsDenied) {
    vp().add_serial("COM1");
    ASSERT_GT(rf_usbopen(), 0);
    // The library's own first handle blocks the port just as another program's would: the code
    // equals that of the "port held elsewhere" row.
    EXPECT_EQ(Open_USB(), link::kDenied);
}

TEST_F(Connection, CloseResults) {
    vp().add_serial("COM1");
    const ReaderHandle h = rf_usbopen();
    // Drops the calls logged by the open, so the emptiness check below covers only the close of
    // -1.
    vp().calls.clear();
    EXPECT_EQ(rf_usbclose(-1), link::kHidIo);
    EXPECT_TRUE(vp().calls.empty());  // no system call for the invalid handle value
    EXPECT_EQ(Close_USB(h), 0);
    EXPECT_EQ(rf_usbclose(h), link::kHidIo);  // closing fails the second time
    EXPECT_EQ(link::link_kind_of(h), -1);
}

// The index counts from zero, so index 8 is COM9. From COM10 on, Windows needs the device path
// prefix to open the port.
TEST_F(Connection, PortNamesByIndex) {
    struct Case {
        int16_t index;
        const char* name;
    } cases[] = {{0, "COM1"}, {8, "COM9"}, {9, "\\\\.\\COM10"}};
    for (const auto& c : cases) {
        vp().reset();
        vp().add_serial(c.name);
        EXPECT_GT(link::reader_open(c.index, 115200), 0) << c.name;
        // The open is expected as the second logged call; another platform call made before it
        // would shift this index.
        EXPECT_EQ(vp().calls[1], std::string("CreateFileA ") + c.name);
    }
}

// The rate is looked up in a list, not checked against a range: 4800 lies between the accepted
// 1200 and 14400 and still becomes 9600.
TEST_F(Connection, UnlistedBaudRatesBecome9600) {
    struct Case {
        uint32_t asked, got;
    } cases[] = {{4800, 9600}, {230400, 9600}, {115200, 115200}, {14400, 14400}, {1200, 1200}};
    for (const auto& c : cases) {
        vp().reset();
        auto& com = vp().add_serial("COM1");
        ASSERT_GT(link::reader_open(0, c.asked), 0);
        EXPECT_EQ(com.state.baud, c.got) << c.asked;
    }
}
