// Reader EEPROM and serial-number store: chunking, address windows, failures mid-transfer,
// and the simulated EEPROM (its end, the setting bytes, the file that outlives a restart).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "link/link.h"
#include "reader/eeprom.h"
#include "reader_devices.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {
// Every test starts with an open handle and a known EEPROM pattern, byte i holding i * 7 modulo
// 256. The pattern repeats only after 256 bytes, so a chunk read from a place 40 bytes off shows
// up in a comparison.
class ReaderEeprom : public test::VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
        auto& bytes = eeprom().bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    }
    sim::ReaderEeprom& eeprom() { return reader().part<sim::ReaderEeprom>(); }

    // (address, count) of every command `code` the reader received.
    std::vector<std::pair<int, int>> chunks(uint8_t code) {
        std::vector<std::pair<int, int>> out;
        for (const auto& c : reader().received) {
            EXPECT_EQ(c.code, code);
            EXPECT_GE(c.payload.size(), 3u);
            // The expectation above doesn't stop the function, so this guard keeps a short payload
            // from being indexed past its end.
            if (c.payload.size() >= 3)
                out.emplace_back(c.payload[0] | c.payload[1] << 8, c.payload[2]);
        }
        return out;
    }

    // A handler of `code` that fails with `status` at its `nth` call and works otherwise.
    // A stand-in EEPROM handler of `code` that fails with `status` at its `nth` call.
    void fail_at(uint8_t code, int nth, uint8_t status) {
        // The count lives behind a shared pointer because a non-mutable lambda can't change a
        // captured int, and copies of the handler must go on counting together.
        auto calls = std::make_shared<int>(0);
        reader().on(code, [calls, nth, status, code](sim::Reader& r, std::span<const uint8_t> p) {
            if (++*calls == nth) return sim::fail(status);
            return code == 0x37 ? read_handler(r, p) : write_handler(r, p);
        });
    }
    // Takes the address low byte first, then the count. It does no range check, so the whole range
    // must lie inside the array; fail_at is used with the first 120 bytes only.
    static sim::Reply read_handler(sim::Reader& r, std::span<const uint8_t> p) {
        const auto& b = r.part<sim::ReaderEeprom>().bytes;
        const std::size_t at = p[0] | p[1] << 8;
        return sim::ok(Bytes(b.begin() + at, b.begin() + at + p[2]));
    }
    // The data begins after the three header bytes, and as much is copied as the payload holds,
    // whatever its count byte says.
    static sim::Reply write_handler(sim::Reader& r, std::span<const uint8_t> p) {
        auto& b = r.part<sim::ReaderEeprom>().bytes;
        std::copy(p.begin() + 3, p.end(), b.begin() + (p[0] | p[1] << 8));
        return sim::ok();
    }

    ReaderHandle h = 0;
};

using Chunks = std::vector<std::pair<int, int>>;
}  // namespace

// The readable window is bytes 0 to 299, moved at most 40 at a time: seven full chunks and one of
// 20.
TEST_F(ReaderEeprom, ReadOfTheWholeWindowTakesEightChunks) {
    uint8_t out[300] = {};
    ASSERT_EQ(rf_srd_eeprom(h, 0, 300, out), 0);
    EXPECT_EQ(
        chunks(0x37),
        (Chunks{
            {0, 40}, {40, 40}, {80, 40}, {120, 40}, {160, 40}, {200, 40}, {240, 40}, {280, 20}}));
    EXPECT_TRUE(std::equal(out, out + 300, eeprom().bytes.begin()));
    EXPECT_EQ(reader().received[0].payload, (Bytes{0x00, 0x00, 0x28}));
    EXPECT_EQ(reader().received[7].payload, (Bytes{0x18, 0x01, 0x14}));  // 280 = 0x0118
}

// The writable area is larger than the readable window: 384 bytes make nine chunks of 40 and one
// of 24. Byte 384 is saved beforehand to prove that the write ends right before it.
TEST_F(ReaderEeprom, WriteOfTheWholeAreaTakesTenChunksAndStopsAt383) {
    uint8_t data[384];
    std::iota(data, data + 384, 0);
    const uint8_t after = eeprom().bytes[384];
    ASSERT_EQ(rf_swr_eeprom(h, 0, 384, data), 0);
    Chunks expected;
    for (int a = 0; a < 360; a += 40) expected.emplace_back(a, 40);
    expected.emplace_back(360, 24);
    EXPECT_EQ(chunks(0x38), expected);
    EXPECT_TRUE(std::equal(data, data + 384, eeprom().bytes.begin()));
    EXPECT_EQ(eeprom().bytes[384], after);
    // Each chunk carries its 40 bytes from offset 40k of the caller's buffer.
    const auto& last = reader().received[9].payload;
    ASSERT_EQ(last.size(), 3u + 24);
    EXPECT_EQ(last[3], data[360]);
    EXPECT_EQ(last[26], data[383]);
}

// Chunks are counted from the start address and not cut at multiples of 40: from 10 they begin at
// 50 and 90. The third one takes its data from offset 80 of the caller's buffer, not from the
// EEPROM address.
TEST_F(ReaderEeprom, UnalignedWriteSplitsFromItsStart) {
    uint8_t data[100];
    std::iota(data, data + 100, 100);
    ASSERT_EQ(rf_swr_eeprom(h, 10, 100, data), 0);
    EXPECT_EQ(chunks(0x38), (Chunks{{10, 40}, {50, 40}, {90, 20}}));
    const auto& first = reader().received[0].payload;
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), (Bytes{10, 0, 40, 100, 101}));
    EXPECT_EQ(reader().received[2].payload[3], data[80]);
}

// All calls run while the table is being initialised, so the reader's log is complete before the
// loop starts. The limits are offset plus length up to 300 for reads and 384 for writes, a
// positive length, a non-negative offset, and exactly 16 for the serial number.
TEST_F(ReaderEeprom, WindowsAreCheckedBeforeAnythingIsSent) {
    uint8_t buf[400] = {};
    struct Case {
        const char* what;
        int16_t result;
        bool accepted;
    } cases[] = {
        {"read 299+1", rf_srd_eeprom(h, 299, 1, buf), true},
        {"read 300+1", rf_srd_eeprom(h, 300, 1, buf), false},
        {"read 0+301", rf_srd_eeprom(h, 0, 301, buf), false},
        {"read length 0", rf_srd_eeprom(h, 0, 0, buf), false},
        {"read offset -1", rf_srd_eeprom(h, -1, 1, buf), false},
        {"read length -5", rf_srd_eeprom(h, 10, -5, buf), false},
        {"write 383+1", rf_swr_eeprom(h, 383, 1, buf), true},
        {"write 384+1", rf_swr_eeprom(h, 384, 1, buf), false},
        {"write 0+385", rf_swr_eeprom(h, 0, 385, buf), false},
        {"write length 0", rf_swr_eeprom(h, 0, 0, buf), false},
        {"write offset -1", rf_swr_eeprom(h, -1, 2, buf), false},
        {"serial read 15", rf_srd_snr(h, 15, buf), false},
        {"serial read 17", rf_srd_snr(h, 17, buf), false},
        {"serial write 0", rf_swr_snr(h, 0, buf), false},
        {"read into nothing", rf_srd_eeprom(h, 0, 4, nullptr), false},
    };
    // Every accepted call is one exchange; every refused one none.
    std::size_t expected_exchanges = 0;
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(c.result, 0) << c.what;
            ++expected_exchanges;
        } else {
            EXPECT_EQ(c.result, link::kRange) << c.what;
        }
    }
    // Compares the total over all rows, so a refused call that still sent a frame would be noticed
    // here.
    EXPECT_EQ(reader().received.size(), expected_exchanges);
}

// The address 400 is 0x0190, sent as 90 01 with the count 0x10. It lies beyond the windows of
// rf_srd_eeprom and rf_swr_eeprom, so of these exports only the serial-number calls reach it.
TEST_F(ReaderEeprom, SerialNumberIsOneExchangeAtAddress400) {
    unsigned char sn[17] = {};
    ASSERT_EQ(rf_srd_snr(h, 16, sn), 0);
    const auto cmd = only_command();
    EXPECT_EQ(cmd.code, 0x37);
    EXPECT_EQ(cmd.payload, (Bytes{0x90, 0x01, 0x10}));
    EXPECT_EQ(Bytes(sn, sn + 16),
              Bytes(eeprom().bytes.begin() + 400, eeprom().bytes.begin() + 416));

    const unsigned char mine[16] = {'S', 'N', '-', '0', '1', '2', '3', '4',
                                    '5', '6', '7', '8', '9', 'A', 'B', 'C'};
    forget();
    ASSERT_EQ(rf_swr_snr(h, 16, mine), 0);
    const auto write = only_command();
    EXPECT_EQ(write.code, 0x38);
    EXPECT_EQ(Bytes(write.payload.begin(), write.payload.begin() + 3), (Bytes{0x90, 0x01, 0x10}));
    unsigned char back[16] = {};
    ASSERT_EQ(rf_srd_snr(h, 16, back), 0);
    EXPECT_EQ(Bytes(back, back + 16), Bytes(mine, mine + 16));
}

// The second of three chunks fails: its status is the result, the third is not requested, and the
// first 40 bytes stay delivered. A caller must therefore not take a failure to mean an untouched
// buffer.
TEST_F(ReaderEeprom, FailingChunkEndsTheReadAndLeavesTheRestAsItWas) {
    fail_at(0x37, 2, 0x05);
    uint8_t out[120];
    std::fill(out, out + 120, 0xEE);
    EXPECT_EQ(rf_srd_eeprom(h, 0, 120, out), 0x05);
    EXPECT_EQ(reader().received.size(), 2u);
    EXPECT_TRUE(std::equal(out, out + 40, eeprom().bytes.begin()));
    EXPECT_TRUE(std::all_of(out + 40, out + 120, [](uint8_t b) { return b == 0xEE; }));
}

// Nothing is rolled back. Byte 39 from the first chunk keeps its new value, while byte 100, which
// belongs to the third chunk, was never sent.
TEST_F(ReaderEeprom, FailingChunkEndsTheWriteAfterTheChunksBeforeIt) {
    fail_at(0x38, 2, 0x07);
    uint8_t data[120];
    std::fill(data, data + 120, 0xA5);
    const uint8_t untouched = eeprom().bytes[100];
    EXPECT_EQ(rf_swr_eeprom(h, 0, 120, data), 0x07);
    EXPECT_EQ(reader().received.size(), 2u);
    EXPECT_EQ(eeprom().bytes[39], 0xA5);
    EXPECT_EQ(eeprom().bytes[100], untouched);
}

// Two bytes answer a request for four: the missing two become zeros, and the bytes past the
// requested length keep their fill.
TEST_F(ReaderEeprom, ShortReplyLeavesZerosNotStaleBytes) {
    reader().script(sim::ok({1, 2}));
    uint8_t out[6];
    std::fill(out, out + 6, 0xEE);
    ASSERT_EQ(rf_srd_eeprom(h, 0, 4, out), 0);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 0, 0, 0xEE, 0xEE}));
    // A chunk answered with no byte at all has read nothing.
    std::fill(out, out + 6, 0xEE);
    reader().script(sim::ok({}));
    EXPECT_EQ(rf_srd_eeprom(h, 0, 4, out), link::kForm);
    EXPECT_EQ(out[0], 0xEE);
}

// These functions skip the narrower windows of the exports, so two other limits become visible. An
// offset of 512 or a count of 513 is refused by the library with kRange. A range that starts
// inside but ends past 512, such as 500 + 13, is sent and refused by the reader.
TEST_F(ReaderEeprom, SimulatedEepromRefusesAddressesPastItsEnd) {
    uint8_t out[40];
    EXPECT_EQ(reader::eeprom_read_chunks(h, 500, 12, out), 0);
    EXPECT_EQ(reader::eeprom_read_chunks(h, 500, 13, out), sim::status::kDeviceRange);
    EXPECT_EQ(reader::eeprom_write_chunks(h, 511, 2, out), sim::status::kDeviceRange);
    EXPECT_EQ(reader::eeprom_read_chunks(h, 512, 1, out), link::kRange);
    // The count is far larger than the buffer, so this refusal has to come before any data is read
    // from it.
    EXPECT_EQ(reader::eeprom_write_chunks(h, 0, 513, out), link::kRange);
    // The RS-485 byte lands at 396.
    ASSERT_EQ(rf_set_485(h, 0x05), 0);
    EXPECT_EQ(eeprom().bytes[396], 0x05);
}

// Works on the simulated reader directly, without a link. Each reader lives in its own scope, so
// the first is gone before the second loads the file.
TEST(SimulatedEepromFile, SurvivesARestartAndRefusesAWrongSize) {
    const auto path =
        std::filesystem::temp_directory_path() / ("kq-eeprom-" + std::to_string(getpid()) + ".bin");
    // The process id keeps parallel runs apart, but ids are reused, so a file left by an earlier
    // run is removed first.
    std::filesystem::remove(path);
    std::string error;
    {
        sim::Reader first;
        auto& e = first.part<sim::ReaderEeprom>();
        ASSERT_TRUE(e.attach_file(path.string(), error)) << error;
        // Address 5 low byte first, count 2, then the two data bytes.
        const uint8_t write[] = {0x05, 0x00, 0x02, 0xAB, 0xCD};
        ASSERT_EQ(first.execute(0x38, write).status, 0);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 512u);
    {
        sim::Reader second;
        auto& e = second.part<sim::ReaderEeprom>();
        ASSERT_TRUE(e.attach_file(path.string(), error)) << error;
        EXPECT_EQ(e.bytes[5], 0xAB);
        EXPECT_EQ(e.bytes[6], 0xCD);
        EXPECT_EQ(e.bytes[400], 'K');  // the rest came along too
    }
    // A file of any size but 512 can't be a full image. Attaching must fail with a message that
    // names the expected size.
    std::filesystem::resize_file(path, 100);
    sim::Reader third;
    EXPECT_FALSE(third.part<sim::ReaderEeprom>().attach_file(path.string(), error));
    EXPECT_NE(error.find("512"), std::string::npos);
    std::filesystem::remove(path);
}
