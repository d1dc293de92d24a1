// Capture files written by the library (KOVAX_QJ_CAPTURE) on both links: read back with the
// simulator's own capture reader, they hold exactly the exchanges the reader saw, with the key
// bytes masked and the frame's check field with them; damaged replies are kept as they came.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/capture.h"
#include "link/commands.h"
#include "replay.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {

// The variable the library reads at an open, set and cleared through the C runtime's own
// environment, which is where the library's getenv looks on both systems.
void set_capture_variable(const std::string& path) {
#ifdef _WIN32
    _putenv_s("KOVAX_QJ_CAPTURE", path.c_str());
#else
    setenv("KOVAX_QJ_CAPTURE", path.c_str(), 1);
#endif
}
void clear_capture_variable() {
#ifdef _WIN32
    _putenv_s("KOVAX_QJ_CAPTURE", "");
#else
    unsetenv("KOVAX_QJ_CAPTURE");
#endif
}

// A file of this test and process alone in the temporary folder: ctest runs tests side by side.
std::string scratch_file(const std::string& what) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');  // "Test/0": the parameter's index
    return ::testing::TempDir() + "kq-capture-" + name + "-" + what + "-" +
           std::to_string(getpid()) + ".pcapng";
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Capture : public test::VirtualReaderTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        path = scratch_file(GetParam() ? "hid" : "serial");
        std::remove(path.c_str());
        set_capture_variable(path);
        h = GetParam() ? open_hid() : open_serial();
        clear_capture_variable();  // read once per open: the handle keeps capturing
    }
    void TearDown() override {
        clear_capture_variable();
        std::remove(path.c_str());
        VirtualReaderTest::TearDown();
    }
    std::vector<sim::CapturedExchange> exchanges() {
        std::vector<sim::CapturedExchange> out;
        std::string error;
        EXPECT_TRUE(sim::read_capture(read_file(path), GetParam(), out, error)) << error;
        return out;
    }
    std::string path;
    ReaderHandle h = 0;
};

TEST_P(Capture, HoldsEveryExchangeWithKeysMasked) {
    const unsigned char key[6] = {0x3C, 0x5A, 0x7E, 0x9B, 0x1D, 0x2F};
    unsigned char block[16] = {};
    ASSERT_EQ(rf_load_key(h, 0, 1, const_cast<unsigned char*>(key)), 0);
    const int16_t refused = rf_read(h, 4, block);  // no card: the reader's refusal is kept
    ASSERT_GT(refused, 0);
    ASSERT_EQ(rf_usbclose(h), 0);
    EXPECT_FALSE(link::capturing());

    const std::vector<sim::CapturedExchange> got = exchanges();
    const auto& sent = reader().received;
    // The open's status query(ies) first, then the commands above, as the reader received them.
    ASSERT_GE(got.size(), sent.size());
    const std::size_t open_part = got.size() - sent.size();
    EXPECT_EQ(got[0].code, link::kCmdGetStatus);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& e = got[open_part + i];
        EXPECT_EQ(e.code, sent[i].code) << i;
        EXPECT_TRUE(e.has_reply) << i;
        if (e.code == link::kCmdLoadKey) {
            Bytes masked = sent[i].payload;
            for (std::size_t k = 10; k < 16 && k < masked.size(); ++k) masked[k] = 0;
            for (std::size_t k = 2; k < 8 && k < masked.size(); ++k) masked[k] = 0;
            EXPECT_EQ(e.payload, masked);
        } else {
            EXPECT_EQ(e.payload, sent[i].payload) << i;
        }
    }
    EXPECT_EQ(got.back().code, link::kCmdRead);
    EXPECT_EQ(got.back().reply.status, refused);
    // Nowhere in the file in the clear.
    const Bytes file = read_file(path);
    EXPECT_EQ(std::search(file.begin(), file.end(), key, key + 6), file.end());
}

TEST_P(Capture, KeepsADamagedReplyAndPairsTheGoodOne) {
    reader().faults.damage_checks = 1;
    unsigned char status[256] = {};
    const int16_t result = rf_get_status(h, status);
    ASSERT_EQ(rf_usbclose(h), 0);
    std::vector<sim::CapturedExchange> got = exchanges();
    if (GetParam()) {
        // HID: a wrong check byte is final; the capture holds the reply, which no command
        // gets as its answer.
        EXPECT_EQ(result, link::kCheck);
        EXPECT_FALSE(got.back().has_reply);
    } else {
        // Serial: refused with NAK, sent again; the second one is the answer.
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(got.back().has_reply);
        EXPECT_EQ(got.back().reply.status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, Capture, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Hid" : "Serial"; });

// Without KOVAX_QJ_CAPTURE nothing is captured and no file is made.
using NoCapture = test::VirtualReaderTest;
TEST_F(NoCapture, WithoutTheVariable) {
    clear_capture_variable();
    const ReaderHandle h = open_serial();
    EXPECT_FALSE(link::capturing());
    unsigned char status[256] = {};
    EXPECT_EQ(rf_get_status(h, status), 0);
    EXPECT_EQ(rf_usbclose(h), 0);
}

// Masking on its own: which bytes become 0, and the check field with them.
TEST(CaptureMasking, KeyBytesAndTheCheckField) {
    // rf_load_key: mode, sector, 6 key-row bytes, 2 bytes, 6 key bytes; then the XOR check.
    Bytes body = {0x07, link::kCmdLoadKey, 16, 0, 1, 1, 2, 3, 4, 5, 6, 0xAA, 0xBB,
                  9, 9, 9, 9, 9, 9, 0x5E};
    EXPECT_TRUE(link::mask_serial_body(body, false, 0, {}));
    EXPECT_EQ(body, (Bytes{0x07, link::kCmdLoadKey, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0xAA, 0xBB,
                           0, 0, 0, 0, 0, 0, 0}));
    // rf_write of a data block masks nothing; of a sector trailer the keys only.
    Bytes data = {0, link::kCmdWrite, 17, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x77};
    EXPECT_FALSE(link::mask_serial_body(data, false, 0, {}));
    EXPECT_EQ(data.back(), 0x77);
    Bytes trailer = data;
    trailer[3] = 7;
    EXPECT_TRUE(link::mask_serial_body(trailer, false, 0, {}));
    EXPECT_EQ(Bytes(trailer.begin() + 4, trailer.end()),
              (Bytes{0, 0, 0, 0, 0, 0, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0}));
    // A reply to rf_read of a trailer: its key bytes; of a data block: nothing.
    Bytes reply = {0, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x42};
    const uint8_t trailer_block[] = {63};
    const uint8_t data_block[] = {62};
    Bytes same = reply;
    EXPECT_FALSE(link::mask_serial_body(same, true, link::kCmdRead, data_block));
    EXPECT_TRUE(link::mask_serial_body(reply, true, link::kCmdRead, trailer_block));
    EXPECT_EQ(reply, (Bytes{0, 0, 16, 0, 0, 0, 0, 0, 0, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0}));
    // HID: report ID, lead byte, then the same layout; the check byte follows the payload.
    Bytes report = {6, 0x14, 1, link::kCmdAuthenticationKey, 8, 0, 4, 1, 2, 3, 4, 5, 6, 0x99,
                    0x10, 0x03, 0, 0};
    EXPECT_TRUE(link::mask_hid_report(report, false, 0, {}));
    EXPECT_EQ(report, (Bytes{6, 0x14, 1, link::kCmdAuthenticationKey, 8, 0, 4, 0, 0, 0, 0, 0, 0,
                             0, 0x10, 0x03, 0, 0}));
    // A length byte claiming more than the frame holds reads nothing past it.
    Bytes cut = {6, 0x14, 1, link::kCmdLoadKey, 200, 0, 1, 2};
    EXPECT_TRUE(link::mask_hid_report(cut, false, 0, {}));
    EXPECT_EQ(cut, (Bytes{6, 0x14, 1, link::kCmdLoadKey, 200, 0, 1, 0}));
}

}  // namespace

namespace {
// A later open in the same process adds a section to its file instead of emptying it, and two
// readers open at once share the file, one interface each.
using CaptureFile = test::VirtualReaderTest;
TEST_F(CaptureFile, LaterOpensAppendAndOpenReadersShareIt) {
    const std::string path = scratch_file("shared");
    std::remove(path.c_str());
    set_capture_variable(path);
    unsigned char status[256] = {};
    const ReaderHandle first = open_serial();
    ASSERT_EQ(rf_beep(first, 1), 0);
    ASSERT_EQ(rf_usbclose(first), 0);
    const ReaderHandle again = open_serial();
    ASSERT_EQ(rf_get_status(again, status), 0);
    // COM1 still open: both captured at once, each exchange in its reader's section.
    const ReaderHandle hid = open_hid();
    clear_capture_variable();
    ASSERT_EQ(rf_beep(hid, 2), 0);
    ASSERT_EQ(rf_beep(again, 3), 0);
    ASSERT_EQ(rf_usbclose(again), 0);
    ASSERT_EQ(rf_usbclose(hid), 0);

    std::vector<sim::CapturedExchange> serial, usb;
    std::string error;
    const Bytes file = read_file(path);
    ASSERT_TRUE(sim::read_capture(file, false, serial, error)) << error;
    ASSERT_TRUE(sim::read_capture(file, true, usb, error)) << error;
    std::vector<uint8_t> serial_codes, usb_codes;
    for (const auto& e : serial) serial_codes.push_back(e.code);
    for (const auto& e : usb) usb_codes.push_back(e.code);
    // Each serial open queries the status twice (the port's open, then rf_usbopen).
    const uint8_t q = link::kCmdGetStatus, beep = link::kCmdBeep;
    EXPECT_EQ(serial_codes, (std::vector<uint8_t>{q, q, beep, q, q, q, beep}));
    EXPECT_EQ(usb_codes, (std::vector<uint8_t>{q, beep}));
    EXPECT_FALSE(link::capturing());
    std::remove(path.c_str());
}
}  // namespace
