// MIFARE Classic transactions through the shared library against kovax-sim on a
// pseudo-terminal: its default 1K card, cards from dump files kept across runs, and a
// field with two cards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "support/sim_process.h"

using kq::test::SimProcess;

namespace {
// The key every sector of a fresh card opens with here: the dump written below fills both keys of
// each trailer with the same FF bytes.
const unsigned char kTransport[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const unsigned char kKeyA[6] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
const unsigned char kKeyB[6] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26};

// A file that cannot be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process id in the name keeps test processes running at the same time off each other's files.
std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "kovax_" + std::to_string(getpid()) + "_" + name;
}
}  // namespace

TEST(MifareEndToEnd, TransactionOnTheDefaultCard) {
    SimProcess sim;
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    kq_ulong snr = 0;
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    // Compared as bytes in memory, because the serial's first byte is stored at the lowest address
    // of snr.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(&snr);
    EXPECT_EQ(std::vector<unsigned char>(s, s + 4),
              (std::vector<unsigned char>{0xA1, 0xB2, 0xC3, 0xD4}));

    // Load a key, authenticate, write and read a data block.
    ASSERT_EQ(rf_load_key(h, 0, 1, kTransport), 0);
    // Uses the key just loaded under the same mode and sector, 0 and 1. Sector 1 holds blocks 4 to
    // 7, which allows the access to block 4 below.
    ASSERT_EQ(rf_authentication(h, 0, 1), 0);
    const unsigned char data[16] = {'k', 'o', 'v', 'a', 'x', ' ', 'e', '2',
                                    'e', 0,   1,   2,   3,   4,   5,   6};
    ASSERT_EQ(rf_write(h, 4, data), 0);
    unsigned char back[16] = {};
    ASSERT_EQ(rf_read(h, 4, back), 0);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);

    // A value in both copies of sector 2.
    ASSERT_EQ(rf_load_key(h, 0, 2, kTransport), 0);
    kq_ulong hsnr = 0, value = 0, out = 0;
    // 1000 + 250 gives 1250, and taking 1000 away leaves 250, the value both copies must hold at
    // the end.
    ASSERT_EQ(rf_HL_initval(h, 1, 2, 1000, &hsnr), 0);
    EXPECT_EQ(hsnr, snr);
    ASSERT_EQ(rf_HL_increment(h, 1, 2, 250, 0, &value, &out), 0);
    EXPECT_EQ(value, 1250u);
    ASSERT_EQ(rf_HL_decrement(h, 1, 2, 1000, 0, &value, &out), 0);
    EXPECT_EQ(value, 250u);
    EXPECT_EQ(out, snr);
    // rf_readval takes neither key nor sector, so the card is selected and sector 2 authenticated
    // first.
    ASSERT_EQ(rf_card(h, 1, &snr), 0);
    ASSERT_EQ(rf_authentication(h, 0, 2), 0);
    kq_ulong work = 0, backup = 0;
    // Sector 2 starts at block 8 and its trailer is block 11; the two copies are in blocks 9 and
    // 10.
    ASSERT_EQ(rf_readval(h, 9, &work), 0);
    ASSERT_EQ(rf_readval(h, 10, &backup), 0);
    EXPECT_EQ(work, 250u);
    EXPECT_EQ(backup, 250u);

    // Sector 1: block 4 readable by both keys, writable only with key B.
    ASSERT_EQ(rf_HL_authentication(h, 1, 0, 0, 1), 0);
    // Condition 4 (binary 100) covers block 4, the two zeros leave blocks 5 and 6 at transport
    // access, and 3 (binary 011) is for the trailer. The sector's keys change too, so both new
    // ones are loaded before the next authentication.
    ASSERT_EQ(rf_changeb3(h, 1, kKeyA, 4, 0, 0, 3, 0x69, kKeyB), 0);
    ASSERT_EQ(rf_load_key(h, 0, 1, kKeyA), 0);
    // Mode 4 selects key B, both here and in the later rf_HL_authentication; mode 0 selects key A.
    ASSERT_EQ(rf_load_key(h, 4, 1, kKeyB), 0);
    ASSERT_EQ(rf_HL_authentication(h, 1, 0, 0, 1), 0);
    const unsigned char other[16] = {0xEE};
    const int16_t refused = rf_write(h, 4, other);
    EXPECT_EQ(refused, 0x07);  // kovax-sim: access refused by the access conditions
    // No authentication call comes between the refused write and this read, so the refusal must
    // leave the sector open as well as the data unchanged.
    ASSERT_EQ(rf_read(h, 4, back), 0);
    EXPECT_EQ(std::memcmp(back, data, 16), 0);
    ASSERT_EQ(rf_HL_authentication(h, 1, 0, 4, 1), 0);
    EXPECT_EQ(rf_write(h, 4, other), 0);
    EXPECT_EQ(rf_usbclose(h), 0);
}

TEST(MifareEndToEnd, ADumpFileKeepsTheSessionsWrites) {
    const std::string path = temp_path("card.bin");
    {
        // A fresh 1K card as a dump: serial 0A 0B 0C 0D, transport trailers.
        std::vector<unsigned char> dump(1024, 0);
        // The fifth byte is the XOR of the four serial bytes, here 0x00.
        const unsigned char b0[8] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0A ^ 0x0B ^ 0x0C ^ 0x0D,
                                     0x08, 0x04, 0x00};
        std::memcpy(dump.data(), b0, sizeof b0);
        for (int s = 0; s < 16; ++s) {
            // The trailer is the fourth block of each sector: offset 48 for sector 0, 1008 for
            // sector 15.
            unsigned char* t = dump.data() + 16 * (4 * s + 3);
            std::memset(t, 0xFF, 16);
            // Bytes 6 to 8 hold each access bit both plain and inverted, so they have to be
            // changed together.
            t[6] = 0xFF, t[7] = 0x07, t[8] = 0x80, t[9] = 0x69;
        }
        // The temporary stream closes at the end of this statement, so the dump is complete before
        // the simulator opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(dump.data()), 1024);
    }
    const char text[] = "00112233445566778899AABBCCDDEEFF";
    {
        SimProcess sim({"--card", path, "--save"});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        ASSERT_EQ(rf_load_key_hex(h, 0, 5, "ffffffffffff"), 0);
        // Low byte first, this is the serial 0A 0B 0C 0D from block 0 of the dump.
        kq_ulong snr = 0x0D0C0B0A;  // selected directly: mode bit 1
        ASSERT_EQ(rf_HL_writehex(h, 0x03, 21, &snr, text), 0);
        rf_usbclose(h);
        // The simulator has to finish before the file is read back, since --save is what puts the
        // write there.
        EXPECT_EQ(sim.stop(), 0);
    }
    const auto saved = read_file(path);
    ASSERT_EQ(saved.size(), 1024u);
    // Block 21, in sector 5, starts at byte 336; its first and last bytes are those of the text.
    EXPECT_EQ(saved[16 * 21], 0x00);
    EXPECT_EQ(saved[16 * 21 + 15], 0xFF);
    {
        // A second run starts from the saved card.
        SimProcess sim({"--card", path});
        const ReaderHandle h = rf_usbopen();
        ASSERT_GT(h, 0);
        ASSERT_EQ(rf_load_key(h, 0, 5, kTransport), 0);
        // Two digits for each of 16 bytes, and the terminator.
        char hex[33] = {};
        kq_ulong nsnr = 0;
        ASSERT_EQ(rf_HL_readhex(h, 1, 21, 0, hex, &nsnr), 0);
        EXPECT_STREQ(hex, text);
        EXPECT_EQ(nsnr, 0x0D0C0B0Au);
        rf_usbclose(h);
    }
    std::remove(path.c_str());
}

TEST(MifareEndToEnd, TwoCardsAnswerOneAfterTheOther) {
    SimProcess sim({"--new-card", "1k:01020304", "--new-card", "4k:05060708"});
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    kq_ulong first = 0, second = 0, none = 0;
    ASSERT_EQ(rf_card(h, 0, &first), 0);
    // A halted card stays out of later requests in mode 0, which lets the other card answer the
    // next one.
    ASSERT_EQ(rf_halt(h), 0);
    ASSERT_EQ(rf_card(h, 0, &second), 0);
    ASSERT_EQ(rf_halt(h), 0);
    EXPECT_EQ(first, 0x04030201u);
    EXPECT_EQ(second, 0x08070605u);
    // With both cards halted nothing answers, and that is reported as a positive status.
    EXPECT_GT(rf_card(h, 0, &none), 0);
    rf_usbclose(h);
}

TEST(MifareEndToEnd, BadCardOptionsStopTheSimulator) {
    const std::string path = temp_path("short.bin");
    std::ofstream(path, std::ios::binary) << std::string(100, 'x');
    // In turn: a missing file, a dump of only 100 bytes, an unknown card size, and a serial of two
    // bytes instead of four.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--card", "/nonexistent/kovax-card.bin"},
          std::vector<std::string>{"--card", path}, std::vector<std::string>{"--new-card", "2k"},
          std::vector<std::string>{"--new-card", "1k:0102"}}) {
        SimProcess sim(args);
        // An empty terminal path means the simulator never came up to serve a reader.
        EXPECT_TRUE(sim.pty().empty()) << args[1];
    }
    std::remove(path.c_str());
}
