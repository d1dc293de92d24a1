// Reader configuration and status commands: payloads, argument checks and check modes.
#include "reader_config.h"

#include <gtest/gtest.h>

#include <cstring>

#include "link/link.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {
// Each test starts with a serial handle already open. The base SetUp runs first, because
// open_serial relies on what the base class has prepared.
class ReaderConfig : public test::VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
    }
    ReaderHandle h = 0;
};
}  // namespace

// The lambdas capture nothing, so calls with different argument lists all convert to one function
// pointer type and fit one table. The rf_reset row shows the byte order of a 16-bit argument:
// 0x1234 travels as 34 12, low byte first.
TEST_F(ReaderConfig, EachCommandSendsItsCodeAndPayload) {
    struct Case {
        const char* what;
        int16_t (*call)(ReaderHandle);
        uint8_t code;
        Bytes payload;
    } cases[] = {
        {"rf_config", [](ReaderHandle d) { return rf_config(d, 0x0A, 0x0B); }, 0x52, {0x0A, 0x0B}},
        {"rf_reset", [](ReaderHandle d) { return rf_reset(d, 0x1234); }, 0x4E, {0x34, 0x12}},
        {"rf_set_control_bit", [](ReaderHandle d) { return rf_set_control_bit(d, 3); }, 0x50, {3}},
        {"rf_clr_control_bit", [](ReaderHandle d) { return rf_clr_control_bit(d, 3); }, 0x51, {3}},
        {"rf_setport", [](ReaderHandle d) { return rf_setport(d, 0xA5); }, 0x54, {0xA5}},
        {"rf_select_protocal", [](ReaderHandle d) { return rf_select_protocal(d, 2); }, 0x60, {2}},
        {"set_work_mode", [](ReaderHandle d) { return set_work_mode(d, 7); }, 0x60, {7}},
        {"rf_comm_check", [](ReaderHandle d) { return rf_comm_check(d, 0x81); }, 0x4D, {0x81}},
    };
    for (const auto& c : cases) {
        forget();
        EXPECT_EQ(c.call(h), 0) << c.what;
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, c.code) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
        // Puts the check mode back to 0, which matters after the row that switched it to 0x81. The
        // frame this call sends is dropped by the forget() of the next round.
        rf_comm_check(h, 0);
    }
}

// The address 396 is 0x018C and goes out low byte first as 8C 01, followed by the count 1 and the
// value 5. The handler set here just accepts the write, so only the frame is under test.
TEST_F(ReaderConfig, Set485IsAnEepromWriteAtAddress396) {
    reader().on(0x38, [](sim::Reader&, std::span<const uint8_t>) { return sim::ok(); });
    EXPECT_EQ(rf_set_485(h, 0x05), 0);
    const auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x38);
    EXPECT_EQ(cmd.payload, (Bytes{0x8C, 0x01, 0x01, 0x05}));
}

TEST_F(ReaderConfig, PortByteRoundTrips) {
    ASSERT_EQ(rf_setport(h, 0x5C), 0);
    unsigned char port = 0;
    ASSERT_EQ(rf_getport(h, &port), 0);
    EXPECT_EQ(port, 0x5C);
    // A success without the port byte hands back nothing: no stale byte reads as the port.
    reader().script(sim::ok({}));
    EXPECT_EQ(rf_getport(h, &port), link::kForm);
    EXPECT_EQ(port, 0x5C);
}

// The text area is cleared before the exchange, so a timeout leaves eleven zeros and not old text,
// while byte 11 keeps its 0xEE. The same zeros terminate the four characters of the later reply.
TEST_F(ReaderConfig, StatusTextClearsElevenBytesEvenWhenTheExchangeFails) {
    unsigned char text[32];
    std::memset(text, 0xEE, sizeof text);
    reader().faults.silent = true;
    EXPECT_EQ(rf_get_status(h, text), link::kTimeout);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(text[i], 0) << i;
    EXPECT_EQ(text[11], 0xEE);
    reader().faults.silent = false;
    reader().script(sim::ok({'K', 'O', 'V', 'A'}));
    ASSERT_EQ(rf_get_status(h, text), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "KOVA");
}

// A refused mode must neither reach the reader nor alter the link's own mode, otherwise the two
// ends would compute different check bytes.
TEST_F(ReaderConfig, CheckModeArgumentsAreChecked) {
    for (uint8_t bad : {uint8_t{0x02}, uint8_t{0x80}, uint8_t{0xFF}}) {
        EXPECT_EQ(rf_comm_check(h, bad), link::kRange);
        EXPECT_EQ(set_host_check(bad), link::kRange);
    }
    EXPECT_TRUE(reader().received.empty());
    EXPECT_EQ(test::link_of(h).check_mode.load(), 0);
}

// The host may adopt a new mode only once the reader has accepted it. The scripted status 1 comes
// back as the result and the mode stays 0; the accepted 0x81 then shows in the frame length, 9
// bytes in all.
TEST_F(ReaderConfig, CommCheckSwitchesOnlyAfterSuccess) {
    reader().script(sim::Reply{0x01, {}});
    EXPECT_EQ(rf_comm_check(h, 0x01), 1);
    EXPECT_EQ(test::link_of(h).check_mode.load(), 0);
    ASSERT_EQ(rf_comm_check(h, 0x81), 0);
    forget();
    unsigned char text[64];
    ASSERT_EQ(rf_get_status(h, text), 0);
    // STX; sequence, command, length, one CRC-8 byte; DLE ETX; go-ahead and acknowledgement.
    EXPECT_EQ(port_->written.size(), 1u + 4 + 2 + 2);
}

// set_host_check changes the host's side alone, so the two ends no longer agree. The frame is 8
// bytes, one check byte longer than with CRC-8, and no go-ahead or acknowledgement follows it.
TEST_F(ReaderConfig, HostCheckAloneDisagreesWithTheReader) {
    ASSERT_EQ(set_host_check(1), 0);
    forget();
    unsigned char text[64];
    EXPECT_NE(rf_get_status(h, text), 0);          // the reader still speaks XOR
    EXPECT_EQ(port_->written.size(), 1u + 5 + 2);  // two CRC-16 bytes went out
    ASSERT_EQ(set_host_check(0), 0);
    EXPECT_EQ(rf_get_status(h, text), 0);
}

// Both calls meet the same silent reader, yet rf_config returns kCheck where rf_reset hands on
// kTimeout. Callers can't tell a timeout from the result of rf_config.
TEST_F(ReaderConfig, ConfigReportsAFailedSendAsMinusSixteen) {
    reader().faults.silent = true;
    EXPECT_EQ(rf_config(h, 1, 2), link::kCheck);
    EXPECT_EQ(rf_reset(h, 1), link::kTimeout);
}

// The text has 18 characters, so its NUL lands at index 18 and index 19 must keep the 0x7F fill.
TEST_F(ReaderConfig, LibraryVersionIsNineteenBytes) {
    char text[24];
    std::memset(text, 0x7F, sizeof text);
    EXPECT_EQ(lib_ver(text), 0);
    EXPECT_STREQ(text, "KOVAX#DRV-QJV1.0.0");
    EXPECT_STREQ(text, "KOVAX#DRV-QJV" KQ_VERSION_STRING);  // the header's version macro
    EXPECT_EQ(text[18], 0);
    EXPECT_EQ(text[19], 0x7F);
    EXPECT_EQ(set_host_485(5), 0);
}
