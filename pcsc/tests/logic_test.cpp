// The driver's pure parts: ATRs built from ATS, ATQB and storage-card data, short APDUs,
// the storage-card commands over a fake MIFARE Classic card, device names and the sysfs
// walk to a hidraw node.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "apdu.h"
#include "atr.h"
#include "device.h"

using namespace kq::pcsc;
using Bytes = std::vector<uint8_t>;

namespace {
// Turns the fixed array into a vector of just its used length, so one comparison checks both the
// length and the content of an ATR.
Bytes bytes_of(const Atr& a) {
    return Bytes(a.bytes, a.bytes + a.length);
}
}  // namespace

// Byte 1 of these ATRs is 0x80 plus the number of historical bytes, and the last byte is the XOR
// of everything after the leading 3B. TL and the interface bytes only locate the historical bytes
// and are not copied.
TEST(Atr, BuiltFromAtsHistoricalBytes) {
    // TL 0A, T0 78 (TA, TB, TC present, FSCI 8), TA TB TC, then "KQ-CP".
    const Bytes ats = {0x0A, 0x78, 0x80, 0x70, 0x02, 'K', 'Q', '-', 'C', 'P'};
    // The check byte here: 85 ^ 80 ^ 01 is 04, and XORing in the five letters 4B, 51, 2D, 43, 50
    // gives 20.
    EXPECT_EQ(bytes_of(atr_from_ats(ats)),
              (Bytes{0x3B, 0x85, 0x80, 0x01, 'K', 'Q', '-', 'C', 'P', 0x20}));
    // T0 without interface bytes; bytes past TL are not historical bytes.
    EXPECT_EQ(bytes_of(atr_from_ats(Bytes{0x04, 0x08, 0xAA, 0xBB, 0xCC, 0xDD})),
              (Bytes{0x3B, 0x82, 0x80, 0x01, 0xAA, 0xBB, 0x82 ^ 0x80 ^ 0x01 ^ 0xAA ^ 0xBB}));
    // An ATS without historical bytes, or cut short, gives the ATR with none.
    EXPECT_EQ(bytes_of(atr_from_ats(Bytes{0x05, 0x78, 0x80, 0x70, 0x02})),
              (Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}));
    // TL promises ten bytes but two are there, so the length must come from the data as well as
    // from TL.
    EXPECT_EQ(bytes_of(atr_from_ats(Bytes{0x0A, 0x78})), (Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}));
    // With no input at all the result is still a complete five-byte ATR: 80 ^ 80 ^ 01 leaves 01 as
    // the check.
    EXPECT_EQ(bytes_of(atr_from_ats(Bytes{})), (Bytes{0x3B, 0x80, 0x80, 0x01, 0x01}));
}

// The count sits in the low four bits of byte 1, so 15 is the limit. Twenty bytes are offered and
// the first fifteen, 0 to 14, are kept: 4 bytes in front, 15 historical and 1 check make 20.
TEST(Atr, AtMostFifteenHistoricalBytes) {
    Bytes ats = {22, 0x08};
    for (uint8_t i = 0; i < 20; ++i) ats.push_back(i);
    const Atr a = atr_from_ats(ats);
    ASSERT_EQ(a.length, 20u);
    EXPECT_EQ(a.bytes[1], 0x8F);
    EXPECT_EQ(a.bytes[18], 14);
    // atr_check is handed the bytes from 3B on, but 3B does not count in the sum: with it, the
    // empty ATR above would end in 3A instead of 01.
    EXPECT_EQ(a.bytes[19], atr_check({a.bytes, 19}));
}

// Of the ATQB, the leading 50 and the four identifier bytes after it are dropped. The four bytes
// of application data and the three of protocol information follow in order, and the second
// argument fills the upper half of an eighth byte, 5 becoming 0x50. Eight bytes make byte 1 0x88.
TEST(Atr, BuiltFromAtqb) {
    const Bytes atqb = {0x50, 0x78, 0x56, 0x34, 0x12, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x71, 0x81};
    const Bytes want_body = {0x3B, 0x88, 0x80, 0x01, 0xA1, 0xA2,
                             0xA3, 0xA4, 0x00, 0x71, 0x81, 0x50};
    Bytes want = want_body;
    want.push_back(atr_check(want_body));
    EXPECT_EQ(bytes_of(atr_from_atqb(atqb, 5)), want);
}

// Byte 12 holds the standard and bytes 13 and 14 the card name. Going from 1K to 4K changes the
// name from 0001 to 0002, which flips the check by 03, from 6A to 69.
TEST(Atr, StorageCardsAsPcscToolsKnowThem) {
    // The ATRs pcsc-tools' list names "MIFARE Classic 1K / 4K (as per PCSC std part3)".
    EXPECT_EQ(bytes_of(atr_storage(kStandardIso14443A3, kNameMifare1K)),
              (Bytes{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                     0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A}));
    EXPECT_EQ(bytes_of(atr_storage(kStandardIso14443A3, kNameMifare4K)).back(), 0x69);
    EXPECT_EQ(bytes_of(atr_storage(kStandardIso15693Part3, kNameNotGiven))[12], 0x0B);
}

// A lone fifth byte is Le, and zero there means 256. With more bytes after it, the fifth is Lc,
// and one byte left over behind the data is Le. A zero Lc followed by further bytes marks the
// extended form, which is refused.
TEST(Apdu, ShortCases) {
    struct {
        Bytes in;
        bool parses;
        std::size_t lc;
        bool has_le;
        std::size_t le;
    } cases[] = {
        {{0x00, 0xA4, 0x00, 0x0C}, true, 0, false, 0},
        {{0x00, 0xB0, 0x00, 0x00, 0x00}, true, 0, true, 256},
        {{0x00, 0xB0, 0x00, 0x00, 0x10}, true, 0, true, 16},
        {{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}, true, 2, false, 0},
        {{0x00, 0xA4, 0x04, 0x00, 0x01, 0xA0, 0x00}, true, 1, true, 256},
        {{0x00, 0xA4}, false, 0, false, 0},
        {{0x00, 0xA4, 0x00, 0x0C, 0x03, 0x3F, 0x00}, false, 0, false, 0},  // Lc too large
        {{0x00, 0xA4, 0x00, 0x0C, 0x00, 0x00, 0x02, 0x3F, 0x00}, false, 0, false, 0},  // extended
    };
    for (const auto& c : cases) {
        const auto a = parse_apdu(c.in);
        ASSERT_EQ(a.has_value(), c.parses) << ::testing::PrintToString(c.in);
        if (!a) continue;
        EXPECT_EQ(a->data.size(), c.lc);
        // An absent Le must read as 0, which keeps it apart from an Le byte of 00, stored as 256.
        EXPECT_EQ(a->has_le, c.has_le);
        EXPECT_EQ(a->le, c.le);
    }
}

// P1 picks the identifier (00) or the historical bytes (01). Le 00 or none asks for whatever there
// is. Asking for 8 of 4 bytes gives all four with the warning 6282, while asking for 2 gives no
// data, only 6C and the true length 04.
TEST(Apdu, GetData) {
    const Bytes id = {0xA1, 0xB2, 0xC3, 0xD4};
    const Bytes hist = {'K', 'Q'};
    struct {
        Bytes apdu;
        Bytes answer;
    } cases[] = {
        {{0xFF, 0xCA, 0x00, 0x00, 0x00}, {0xA1, 0xB2, 0xC3, 0xD4, 0x90, 0x00}},
        {{0xFF, 0xCA, 0x00, 0x00, 0x04}, {0xA1, 0xB2, 0xC3, 0xD4, 0x90, 0x00}},
        {{0xFF, 0xCA, 0x00, 0x00}, {0xA1, 0xB2, 0xC3, 0xD4, 0x90, 0x00}},
        {{0xFF, 0xCA, 0x00, 0x00, 0x08}, {0xA1, 0xB2, 0xC3, 0xD4, 0x62, 0x82}},
        {{0xFF, 0xCA, 0x00, 0x00, 0x02}, {0x6C, 0x04}},
        {{0xFF, 0xCA, 0x01, 0x00, 0x00}, {'K', 'Q', 0x90, 0x00}},
        {{0xFF, 0xCA, 0x02, 0x00, 0x00}, {0x6B, 0x00}},
    };
    for (const auto& c : cases) {
        const auto a = parse_apdu(c.apdu);
        ASSERT_TRUE(a);
        uint8_t out[32];
        const auto n = get_data_command(*a, id, hist, out);
        ASSERT_TRUE(n);
        EXPECT_EQ(Bytes(out, out + *n), c.answer) << ::testing::PrintToString(c.apdu);
    }
    uint8_t out[32];
    // A command that is not GET DATA yields no value instead of an error status, so a caller can
    // tell "not mine" from "refused".
    EXPECT_FALSE(get_data_command(*parse_apdu(Bytes{0xFF, 0xB0, 0x00, 0x00, 0x10}), id, hist, out));
    // A card without an identifier still gets an answer, the bare status word 6A81. This call also
    // fills the buffer compared below.
    EXPECT_EQ(*get_data_command(*parse_apdu(Bytes{0xFF, 0xCA, 0x00, 0x00, 0x00}), {}, hist, out),
              2u);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x6A, 0x81}));
}

namespace {
// A MIFARE Classic card: keys per sector (A and B), blocks, and what was asked of it.
class FakeCard : public MifareAccess {
  public:
    // The attempt is recorded before the key is compared, so refused ones show up in the calls
    // too. Nothing is remembered about success: reads and writes here never ask for it, so a 6982
    // for a missing authentication has to come from the code under test.
    bool authenticate(uint8_t block, bool key_b, const Key& key) override {
        calls.push_back("auth " + std::to_string(block) + (key_b ? " B" : " A"));
        return key == (key_b ? key_b_ : key_a_);
    }
    bool read(uint8_t block, uint8_t out[16]) override {
        calls.push_back("read " + std::to_string(block));
        // Comes after the recording, so a test can tell a read the card refused from one that was
        // never sent.
        if (refuse_reads) return false;
        // Copies as many bytes as the block holds. A block no test has set is empty and leaves the
        // output untouched, so set 16 bytes before checking a read.
        std::copy(blocks[block].begin(), blocks[block].end(), out);
        return true;
    }
    bool write(uint8_t block, const uint8_t data[16]) override {
        calls.push_back("write " + std::to_string(block));
        blocks[block] = Bytes(data, data + 16);
        return true;
    }
    // This pair opens any block, whatever its sector.
    Key key_a_ = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Key key_b_ = {1, 2, 3, 4, 5, 6};
    std::map<int, Bytes> blocks;
    std::vector<std::string> calls;
    bool refuse_reads = false;
};

class Storage : public ::testing::Test {
  protected:
    // Splits the answer into data and status word, the last two bytes with the high one first: 90
    // 00 becomes 0x9000. It relies on the command always returning at least those two bytes.
    // Session, slots and card carry over between calls, but each test starts with fresh ones.
    uint16_t run(const Bytes& apdu, Bytes* data = nullptr) {
        uint8_t out[32] = {};
        const std::size_t n = mifare_command(apdu, session, slots, card, out);
        if (data) *data = Bytes(out, out + n - 2);
        return static_cast<uint16_t>(out[n - 2] << 8 | out[n - 1]);
    }
    uint16_t load(uint8_t slot, const Key& k) {
        Bytes apdu = {0xFF, 0x82, 0x00, slot, 0x06};
        apdu.insert(apdu.end(), k.begin(), k.end());
        return run(apdu);
    }
    // The five data bytes are version 01, the block number in two bytes, the key type (60 for A,
    // 61 for B) and the slot the key was loaded into.
    uint16_t auth(uint8_t block, uint8_t type, uint8_t slot) {
        return run({0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, type, slot});
    }
    MifareSession session;
    KeySlots slots;
    FakeCard card;
};
}  // namespace

TEST_F(Storage, LoadAuthenticateReadUpdate) {
    EXPECT_EQ(load(0, card.key_a_), 0x9000);
    EXPECT_EQ(load(1, card.key_b_), 0x9000);
    // Authenticating block 5 opens its whole sector, blocks 4 to 7, which is why the read of block
    // 6 and the update of block 4 need no further authentication.
    EXPECT_EQ(auth(5, 0x60, 0), 0x9000);
    card.blocks[6] = Bytes(16, 0x5A);
    Bytes data;
    EXPECT_EQ(run({0xFF, 0xB0, 0x00, 0x06, 0x10}, &data), 0x9000);
    EXPECT_EQ(data, Bytes(16, 0x5A));
    EXPECT_EQ(run({0xFF, 0xB0, 0x00, 0x06, 0x00}, &data), 0x9000);
    EXPECT_EQ(data.size(), 16u);
    Bytes update = {0xFF, 0xD6, 0x00, 0x04, 0x10};
    update.insert(update.end(), 16, 0x11);
    EXPECT_EQ(run(update), 0x9000);
    EXPECT_EQ(card.blocks[4], Bytes(16, 0x11));
    // Key B from slot 1 for a block of another sector; the obsolete form too.
    session.blocks = 256;
    // Needs the larger block count set just above: with the count a session starts with, even
    // block 0x40 is refused with 6B00.
    EXPECT_EQ(auth(200, 0x61, 1), 0x9000);
    EXPECT_EQ(card.calls.back(), "auth 200 B");
    EXPECT_EQ(run({0xFF, 0x88, 0x00, 0xC8, 0x61, 0x01}), 0x9000);
    // The first 128 blocks form 32 sectors of four, and those after them form sectors of sixteen:
    // 72 / 16 is 4, so block 200 is in sector 36. The reader's own number for the same block,
    // checked next, is 50, and the two must not be mixed up.
    EXPECT_EQ(session.auth_sector, 32 + (200 - 128) / 16);
    EXPECT_EQ(mifare_reader_sector(200), 50);  // the library's count: block / 4
    EXPECT_EQ(mifare_reader_sector(7), 1);
}

// No case here authenticates successfully, so the read and update cases with a bad P1, Le or Lc
// also show that parameters are checked before the authentication is. Slot 2 is loaded and slot 3
// is not, which separates 6300 from 6984.
TEST_F(Storage, StatusWords) {
    load(0, card.key_a_);
    load(2, {0, 0, 0, 0, 0, 0});
    struct {
        Bytes apdu;
        uint16_t sw;
    } cases[] = {
        {{0xFF, 0xB0, 0x00, 0x04, 0x10}, 0x6982},  // no authentication
        {{0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x02}, 0x6300},  // wrong key
        {{0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x03}, 0x6984},  // empty slot
        {{0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x20}, 0x6988},  // no such slot
        {{0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x62, 0x00}, 0x6986},  // key type
        {{0xFF, 0x86, 0x00, 0x00, 0x05, 0x02, 0x00, 0x04, 0x60, 0x00}, 0x6B00},  // version
        {{0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x40, 0x60, 0x00}, 0x6B00},  // past a 1K card
        {{0xFF, 0x86, 0x00, 0x00, 0x04, 0x01, 0x00, 0x04, 0x60}, 0x6700},
        {{0xFF, 0x82, 0x20, 0x00, 0x06, 1, 2, 3, 4, 5, 6}, 0x6987},  // non-volatile
        {{0xFF, 0x82, 0x80, 0x00, 0x06, 1, 2, 3, 4, 5, 6}, 0x6983},  // reader key
        {{0xFF, 0x82, 0x40, 0x00, 0x06, 1, 2, 3, 4, 5, 6}, 0x6985},  // secured transmission
        {{0xFF, 0x82, 0x00, 0x20, 0x06, 1, 2, 3, 4, 5, 6}, 0x6988},
        {{0xFF, 0x82, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, 0x6989},
        {{0xFF, 0xB0, 0x01, 0x04, 0x10}, 0x6B00},
        {{0xFF, 0xB0, 0x00, 0x04, 0x11}, 0x6C10},
        {{0xFF, 0xD6, 0x00, 0x04, 0x02, 1, 2}, 0x6700},
        {{0xFF, 0x00, 0x00, 0x00}, 0x6D00},
        {{0x00, 0xB0, 0x00, 0x04, 0x10}, 0x6E00},
        {{0xFF, 0xB0}, 0x6700},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.apdu), c.sw) << ::testing::PrintToString(c.apdu);
}

TEST_F(Storage, FailuresEndTheAuthentication) {
    load(0, card.key_a_);
    load(1, {9, 9, 9, 9, 9, 9});
    ASSERT_EQ(auth(4, 0x60, 0), 0x9000);
    // A failed attempt on sector 2 must also close sector 1, since a MIFARE Classic card drops its
    // authenticated state when an authentication fails.
    EXPECT_EQ(auth(8, 0x60, 1), 0x6300);
    EXPECT_EQ(run({0xFF, 0xB0, 0x00, 0x04, 0x10}), 0x6982);  // sector 1 is not open either
    ASSERT_EQ(auth(4, 0x60, 0), 0x9000);
    card.refuse_reads = true;
    EXPECT_EQ(run({0xFF, 0xB0, 0x00, 0x04, 0x10}), 0x6982);
    card.refuse_reads = false;
    const auto reads = std::count(card.calls.begin(), card.calls.end(), "read 4");
    // The card would answer again by now, so this 6982 can only come from the session, which the
    // refused read closed. The unchanged count of reads confirms that nothing reached the card.
    EXPECT_EQ(run({0xFF, 0xB0, 0x00, 0x04, 0x10}), 0x6982);
    EXPECT_EQ(std::count(card.calls.begin(), card.calls.end(), "read 4"), reads);  // not sent
}

// Slots must end up empty, not overwritten with some other key: an empty slot answers 6984, a
// wrong key 6300.
TEST(KeySlots, WipeForgetsEveryKey) {
    KeySlots s;
    s.keys[3] = Key{1, 2, 3, 4, 5, 6};
    s.wipe();
    for (const auto& k : s.keys) EXPECT_FALSE(k);
}

// Only the text is examined, so the paths need not exist. The last path component decides between
// hidraw and serial, hence "usb-hidraw" is serial. The USB ids match in either letter case, and
// other ids are refused. Bus and device come from the end of a libudev path (001/005 gives 1 and
// 5) or from the libusb fields (3:17), and stay -1 when the suffix is unknown.
TEST(DeviceNames, Parse) {
    using K = DeviceName::Kind;
    struct {
        const char* name;
        bool ok;
        K kind;
        std::string path;
        int bus, device;
    } cases[] = {
        {"/dev/ttyUSB0", true, K::kSerial, "/dev/ttyUSB0", -1, -1},
        {"/dev/pts/7", true, K::kSerial, "/dev/pts/7", -1, -1},
        {"/dev/hidraw3", true, K::kHidPath, "/dev/hidraw3", -1, -1},
        {"/tmp/sim/hidraw0", true, K::kHidPath, "/tmp/sim/hidraw0", -1, -1},
        {"/dev/serial/by-id/usb-hidraw", true, K::kSerial, "/dev/serial/by-id/usb-hidraw", -1, -1},
        {"usb:10c4/82cd", true, K::kUsb, "", -1, -1},
        {"usb:10C4/82CD:libudev:0:/dev/bus/usb/001/005", true, K::kUsb, "/dev/bus/usb/001/005", 1,
         5},
        {"usb:10c4/82cd:libusb-1.0:3:17:0", true, K::kUsb, "", 3, 17},
        {"usb:10c4/82cd:other:xyz", true, K::kUsb, "", -1, -1},
        {"usb:08e6/3437:libudev:0:/dev/bus/usb/008/047", false, K::kUsb, "", -1, -1},
        {"", false, K::kSerial, "", -1, -1},
    };
    for (const auto& c : cases) {
        const auto d = parse_device_name(c.name);
        ASSERT_EQ(d.has_value(), c.ok) << c.name;
        if (!d) continue;
        EXPECT_EQ(d->kind, c.kind) << c.name;
        EXPECT_EQ(d->path, c.path) << c.name;
        EXPECT_EQ(d->bus, c.bus) << c.name;
        EXPECT_EQ(d->device, c.device) << c.name;
    }
}

TEST(DeviceNames, HidrawOfUsbDeviceThroughSysfs) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kq-sysfs-XXXXXX";
    // mkdtemp writes the final name into the array, so it cannot be a string literal.
    ASSERT_TRUE(mkdtemp(tmpl));
    const fs::path sys = tmpl;
    auto usb_device = [&](const std::string& at, int bus, int dev) {
        fs::create_directories(sys / at);
        std::ofstream(sys / at / "busnum") << bus << "\n";
        std::ofstream(sys / at / "devnum") << dev << "\n";
    };
    // Two readers: hidraw0 on bus 1 device 4, hidraw2 on bus 1 device 5.
    usb_device("devices/pci0/usb1/1-1", 1, 4);
    // Shares the bus with the first reader, so a lookup that compared only the bus number could
    // return the wrong node.
    usb_device("devices/pci0/usb1/1-2", 1, 5);
    // The HID device lies two directories below the one with busnum and devnum, so the lookup has
    // to climb past the interface directory.
    const std::string hid0 = "devices/pci0/usb1/1-1/1-1:1.0/0003:10C4:82CD.0001";
    const std::string hid2 = "devices/pci0/usb1/1-2/1-2:1.0/0003:10C4:82CD.0002";
    fs::create_directories(sys / hid0);
    fs::create_directories(sys / hid2);
    fs::create_directories(sys / "class/hidraw/hidraw0");
    fs::create_directories(sys / "class/hidraw/hidraw2");
    // The link must be resolved before climbing: the parent of the link itself is
    // class/hidraw/hidraw0, which has no busnum.
    fs::create_directory_symlink(sys / hid0, sys / "class/hidraw/hidraw0/device");
    fs::create_directory_symlink(sys / hid2, sys / "class/hidraw/hidraw2/device");
    EXPECT_EQ(hidraw_of_usb_device(1, 5, sys.string()), "/dev/hidraw2");
    EXPECT_EQ(hidraw_of_usb_device(1, 4, sys.string()), "/dev/hidraw0");
    // Device 4 exists, but on bus 1: both numbers have to match. No match, like the missing tree
    // on the next line, gives an empty string.
    EXPECT_EQ(hidraw_of_usb_device(2, 4, sys.string()), "");
    EXPECT_EQ(hidraw_of_usb_device(1, 4, (sys / "none").string()), "");
    fs::remove_all(sys);
}
