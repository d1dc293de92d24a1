// des_op: the frame it sends, what it copies from the reader's answer, and its failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "des_unit.h"
#include "kovax_qj.h"
#include "link/link.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {
class DesOp : public test::VirtualReaderTest {};

constexpr unsigned char kIn[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
}  // namespace

// On both links: nine payload bytes whatever the unused argument holds, and the reader's
// own cipher (the simulator's bit-by-bit one) agrees with the host's.
TEST_F(DesOp, SendsTheBlockAndReturnsTheReadersAnswer) {
    for (bool hid : {false, true}) {
        const ReaderHandle h = hid ? open_hid() : open_serial();
        const auto& key = reader().part<sim::DesUnit>().key;
        unsigned char expected[8];
        rf_encrypt(key.data(), kIn, 8, expected);
        for (int32_t mode : {0, 1, -1, 0x12345678}) {
            forget();
            unsigned char out[8] = {};
            ASSERT_EQ(des_op(h, mode, kIn, out), 0) << hid << mode;
            const auto cmd = only_command();
            EXPECT_EQ(cmd.code, 0xF0);
            EXPECT_EQ(cmd.payload, (Bytes{0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
            EXPECT_EQ(0, std::memcmp(out, expected, 8)) << hid << mode;
        }
        rf_usbclose(h);
        vp().reset();
        link::reset_link_state_for_tests();
    }
}

// An answer without data is no block (-49, out not written); a shorter one is completed
// with zeros, a longer one cut to the block.
TEST_F(DesOp, ShortAnswerLeavesZerosAndLongAnswerIsCut) {
    const ReaderHandle h = open_serial();
    unsigned char out[10];
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::ok());
    EXPECT_EQ(des_op(h, 0, kIn, out), link::kForm);
    EXPECT_EQ(Bytes(out, out + 10), Bytes(10, 0xEE));
    reader().script(sim::ok({0xA1, 0xA2, 0xA3}));
    ASSERT_EQ(des_op(h, 0, kIn, out), 0);
    EXPECT_EQ(Bytes(out, out + 10), (Bytes{0xA1, 0xA2, 0xA3, 0, 0, 0, 0, 0, 0xEE, 0xEE}));

    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::ok(Bytes(20, 0x5A)));
    ASSERT_EQ(des_op(h, 0, kIn, out), 0);
    EXPECT_EQ(Bytes(out, out + 10),
              (Bytes{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0xEE, 0xEE}));
}

TEST_F(DesOp, FailuresAreReturnedAndLeaveOutAlone) {
    const ReaderHandle h = open_serial();
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::fail(0x0C));
    EXPECT_EQ(des_op(h, 0, kIn, out), 0x0C);
    reader().faults.silent = true;
    EXPECT_EQ(des_op(h, 0, kIn, out), link::kTimeout);
    reader().faults.silent = false;
    EXPECT_EQ(des_op(0, 0, kIn, out), link::kNoHandle);
    EXPECT_EQ(Bytes(out, out + 8), Bytes(8, 0xEE));
}
