// The IFD handler's entry points as pcscd calls them, over the virtual platform: a HID and
// a serial reader open at once (and from two threads), one open device shared by a reader's
// slots, only the slots the reader has, each card family in slot 0, the SAM slots, presence
// checks that leave a session's card alone, and APDUs or answers that do not fit.
#include <gtest/gtest.h>

extern "C" {
#include <ifdhandler.h>
#include <reader.h>
}

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu_card.h"
#include "iso15693_tag.h"
#include "link/link.h"
#include "mifare_card.h"
#include "reader.h"
#include "sam_slots.h"
#include "ultralight_card.h"
#include "virtual_platform.h"

using Bytes = std::vector<uint8_t>;

namespace {
constexpr DWORD kHid = 0x00000;     // reader 0: the HID reader
constexpr DWORD kSerial = 0x10000;  // reader 1: the serial reader
// The simulated reader's slots as pcscd sees them: the field, SAM slot 2, the contact slot.
constexpr DWORD kSlot0 = 0, kSam2 = 1, kContact = 2;

const Bytes kCpuAtr = {0x3B, 0x85, 0x80, 0x01, 'K', 'Q', '-', 'C', 'P', 0x20};
const Bytes kSelectApp = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xA0, 0x00,
                          0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
const Bytes kSelectEf = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x15};
const Bytes kReadEf = {0x00, 0xB0, 0x00, 0x00, 0x05};

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        vp().reset();
        kq::link::reset_link_state_for_tests();
    }
    void TearDown() override {
        for (DWORD slot = 0; slot < 6; ++slot) {
            IFDHCloseChannel(kHid | slot);
            IFDHCloseChannel(kSerial | slot);
        }
        vp().reset();
    }
    static kq::sim::VirtualPlatform& vp() { return kq::sim::virtual_platform(); }

    kq::sim::Reader& add_hid() { return *vp().add_hid().reader; }
    // A serial reader on the device path the driver opens (no environment variable).
    kq::sim::Reader& add_serial(const char* path = "/dev/ttyUSB0") {
        return *vp().add_serial(path).reader;
    }

    static void only_mifare(kq::sim::Reader& r) {
        r.field.clear();
        r.field.add<kq::sim::MifareClassic>(std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4});
    }

    static Bytes power_up(DWORD lun, RESPONSECODE want = IFD_SUCCESS) {
        UCHAR atr[MAX_ATR_SIZE];
        DWORD n = sizeof atr;
        EXPECT_EQ(IFDHPowerICC(lun, IFD_POWER_UP, atr, &n), want);
        return Bytes(atr, atr + n);
    }

    // The answer with its status word, or {} when the transmit failed (its code in *rc).
    static Bytes transmit(DWORD lun, const Bytes& apdu, RESPONSECODE* rc = nullptr,
                          DWORD room = 264) {
        std::vector<UCHAR> rx(room + 16, 0xEE);
        DWORD n = room;
        SCARD_IO_HEADER pci{SCARD_PROTOCOL_T1, 8};
        const RESPONSECODE r =
            IFDHTransmitToICC(lun, pci, const_cast<UCHAR*>(apdu.data()),
                              static_cast<DWORD>(apdu.size()), rx.data(), &n, nullptr);
        if (rc) *rc = r;
        if (r != IFD_SUCCESS) {
            EXPECT_EQ(n, 0u);
            return {};
        }
        return Bytes(rx.begin(), rx.begin() + n);
    }
    static uint16_t sw(const Bytes& answer) {
        return answer.size() < 2
                   ? 0
                   : static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
    }
};
}  // namespace

TEST_F(Driver, AHidAndASerialReaderAtOnceEachWithItsCard) {
    add_hid();
    only_mifare(add_serial("/dev/ttyUSB9"));
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB9")), IFD_SUCCESS);
    EXPECT_EQ(power_up(kHid | kSlot0), kCpuAtr);
    EXPECT_EQ(power_up(kSerial | kSlot0).at(14), 0x01);  // MIFARE Classic 1K
    // Exchanges of the two readers in turn: each goes out with its own link's framing.
    EXPECT_EQ(sw(transmit(kHid, kSelectApp)), 0x9000);
    EXPECT_EQ(
        sw(transmit(kSerial, {0xFF, 0x82, 0x00, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
        0x9000);
    EXPECT_EQ(sw(transmit(kSerial, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00})),
              0x9000);
    EXPECT_EQ(sw(transmit(kHid, kSelectEf)), 0x9000);
    EXPECT_EQ(transmit(kSerial, {0xFF, 0xB0, 0x00, 0x04, 0x10}),
              (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x00}));
    EXPECT_EQ(transmit(kHid, kReadEf), (Bytes{'H', 'E', 'L', 'L', 'O', 0x90, 0x00}));
    EXPECT_FALSE(vp().hids[0]->set_reports.empty());
    EXPECT_FALSE(vp().ports[0]->written.empty());
}

// The driver does not serialise different readers, and the virtual platform (one record of
// calls and one clock for the process) is not made for calls at once: the two threads here
// take turns, one entry point each, so their readers' exchanges interleave. The built module's
// test runs two kovax-sim readers really at the same time.
TEST_F(Driver, TwoThreadsTwoReaders) {
    add_hid();
    add_serial("/dev/ttyS3");
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyS3")), IFD_SUCCESS);
    ASSERT_EQ(power_up(kHid), kCpuAtr);
    ASSERT_EQ(power_up(kSerial | kSam2).size(), 12u);
    std::mutex platform;
    auto send = [&](DWORD lun, const Bytes& apdu) {
        const std::lock_guard held(platform);
        return transmit(lun, apdu);
    };
    auto presence = [&](DWORD lun) {
        const std::lock_guard held(platform);
        return IFDHICCPresence(lun);
    };
    int good[2] = {};
    auto run = [&](DWORD lun, int* count) {
        for (int i = 0; i < 40; ++i) {
            if (sw(send(lun, kSelectApp)) == 0x9000 && sw(send(lun, kSelectEf)) == 0x9000 &&
                send(lun, kReadEf) == Bytes{'H', 'E', 'L', 'L', 'O', 0x90, 0x00})
                ++*count;
            EXPECT_EQ(presence(lun), IFD_ICC_PRESENT);
        }
    };
    std::thread a(run, kHid, &good[0]);
    std::thread b(run, kSerial | kSam2, &good[1]);
    a.join();
    b.join();
    EXPECT_EQ(good[0], 40);
    EXPECT_EQ(good[1], 40);
}

TEST_F(Driver, WhatDoesNotFitOneExchangeIsRefused) {
    auto& r = add_serial();
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    ASSERT_EQ(power_up(kSerial), kCpuAtr);
    ASSERT_EQ(power_up(kSerial | kSam2).size(), 12u);
    auto& port = *vp().ports[0];
    // On a serial link 251 bytes fit the block, 252 do not (nothing is sent); SAM slots
    // take one byte more.
    RESPONSECODE rc = 0;
    for (const auto& [lun, fits] : {std::pair{kSerial, 251}, std::pair{kSerial | kSam2, 252}}) {
        Bytes apdu = {0x00, 0xD6, 0x00, 0x00, static_cast<uint8_t>(fits - 5)};
        apdu.resize(fits, 0x11);
        EXPECT_EQ(sw(transmit(lun, apdu, &rc)), 0x6986);  // no file selected: the card answers
        apdu.push_back(0x11);
        apdu[4] = static_cast<uint8_t>(fits - 4);
        const auto sent = port.written.size();
        transmit(lun, apdu, &rc);
        EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
        EXPECT_EQ(port.written.size(), sent);
    }
    // An answer that says it is longer than what arrived was cut: not handed on.
    r.script(kq::sim::ok({0x00, 0x00, 0x00, 200, 0x90, 0x00}));
    transmit(kSerial, kSelectApp, &rc);
    EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
    // An answer larger than the caller's buffer is not cut either.
    EXPECT_EQ(sw(transmit(kSerial, kSelectApp)), 0x9000);
    EXPECT_EQ(sw(transmit(kSerial, kSelectEf)), 0x9000);
    transmit(kSerial, {0x00, 0xB0, 0x00, 0x00, 0x10}, &rc, 17);
    EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(transmit(kSerial, {0x00, 0xB0, 0x00, 0x00, 0x10}, &rc, 18).size(), 18u);
}

TEST_F(Driver, OnHidTheFeatureReportBoundsAnExchange) {
    add_hid();  // feature reports of 257 bytes: frames of 256, payloads of 249
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    ASSERT_EQ(power_up(kHid), kCpuAtr);
    auto& hid = *vp().hids[0];
    RESPONSECODE rc = 0;
    Bytes apdu = {0x00, 0xD6, 0x00, 0x00, 240};
    apdu.resize(245, 0x11);
    EXPECT_EQ(sw(transmit(kHid, apdu, &rc)), 0x6986);
    apdu.push_back(0x11);
    apdu[4] = 241;
    const auto sent = hid.set_reports.size();
    transmit(kHid, apdu, &rc);
    EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(hid.set_reports.size(), sent);
}

TEST_F(Driver, PresenceLeavesTheSessionsCardAloneAndSeesItGo) {
    auto& r = add_hid();
    r.field.add<kq::sim::MifareClassic>(std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4});
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_PRESENT);
    ASSERT_EQ(power_up(kHid), kCpuAtr);
    // Between the application's APDUs, pcscd's checks reach neither the card nor a SAM: the
    // reader receives the application's exchanges and nothing else.
    const auto before = r.received.size();
    EXPECT_EQ(sw(transmit(kHid, kSelectApp)), 0x9000);
    for (int i = 0; i < 3; ++i)
        for (DWORD slot : {kSlot0, kSam2, kContact})
            EXPECT_EQ(IFDHICCPresence(kHid | slot), IFD_ICC_PRESENT);
    EXPECT_EQ(sw(transmit(kHid, kSelectEf)), 0x9000);
    ASSERT_EQ(r.received.size(), before + 2);
    for (auto i = before; i < r.received.size(); ++i) EXPECT_EQ(r.received[i].code, 0x5B);
    // A card taken away is found out by the next exchange, which fails; the check after it
    // reports the card gone.
    r.field.take_out();
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_PRESENT);
    RESPONSECODE rc = 0;
    transmit(kHid, kSelectApp, &rc);
    EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_NOT_PRESENT);
    r.field.put_back();
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_PRESENT);
    EXPECT_EQ(power_up(kHid), kCpuAtr);

    // A MIFARE session: neither a selection nor an authentication between the
    // application's authenticate and read.
    r.field.remove_all<kq::sim::CpuCard>();
    const Bytes mifare = power_up(kHid);
    ASSERT_EQ(mifare.size(), 20u);
    EXPECT_EQ(
        sw(transmit(kHid, {0xFF, 0x82, 0x00, 0x07, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
        0x9000);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x09, 0x60, 0x07})),
              0x9000);
    const auto authenticated = r.received.size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_PRESENT);
    EXPECT_EQ(r.received.size(), authenticated);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 0x0A, 0x10})), 0x9000);
    r.field.take_out();
    EXPECT_NE(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 0x0A, 0x10})), 0x9000);
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_NOT_PRESENT);
}

// pcscd opens a channel for every slot: the later ones share the open reader, so the card
// slot 0 has powered stays in session, and the last close closes the device.
TEST_F(Driver, TheSlotsShareOneOpenReader) {
    add_serial();
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    ASSERT_EQ(power_up(kSerial), kCpuAtr);
    EXPECT_EQ(sw(transmit(kSerial, kSelectApp)), 0x9000);
    const auto opens = vp().calls.size();
    for (DWORD slot : {kSam2, kContact})
        ASSERT_EQ(IFDHCreateChannelByName(kSerial | slot, const_cast<char*>("/dev/ttyUSB0")),
                  IFD_SUCCESS);
    EXPECT_EQ(vp().calls.size(), opens);                  // nothing reached the platform
    EXPECT_EQ(sw(transmit(kSerial, kSelectEf)), 0x9000);  // the application is still selected
    EXPECT_EQ(IFDHCloseChannel(kSerial), IFD_SUCCESS);
    EXPECT_EQ(IFDHCloseChannel(kSerial | kSam2), IFD_SUCCESS);
    EXPECT_EQ(vp().open_handles(), 1);
    EXPECT_EQ(IFDHCloseChannel(kSerial | kContact), IFD_SUCCESS);
    EXPECT_EQ(vp().open_handles(), 0);
}

// A card that is there but was powered down under pcscd's feet is powered up again by the
// next APDU rather than reported absent.
TEST_F(Driver, APresentUnpoweredCardIsPoweredAgain) {
    add_serial();
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    ASSERT_EQ(power_up(kSerial), kCpuAtr);
    UCHAR none[MAX_ATR_SIZE];
    DWORD n = sizeof none;
    ASSERT_EQ(IFDHPowerICC(kSerial, IFD_POWER_DOWN, none, &n), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(kSerial), IFD_ICC_PRESENT);
    EXPECT_EQ(sw(transmit(kSerial, kSelectApp)), 0x9000);
    ASSERT_EQ(power_up(kSerial | kSam2).size(), 12u);
    ASSERT_EQ(IFDHPowerICC(kSerial | kSam2, IFD_POWER_DOWN, none, &n), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(kSerial | kSam2), IFD_ICC_PRESENT);
    EXPECT_EQ(sw(transmit(kSerial | kSam2, kSelectApp)), 0x9000);
}

// Only the slots the reader has: those whose card answered at open, or the configured ones.
TEST_F(Driver, OnlyTheSlotsTheReaderHas) {
    auto& r = add_serial();
    UCHAR v[4];
    DWORD n = sizeof v;
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    ASSERT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_SLOTS_NUMBER, &n, v), IFD_SUCCESS);
    EXPECT_EQ(v[0], 3);  // the field, SAM slot 2, the contact slot
    EXPECT_EQ(IFDHICCPresence(kSerial | 3), IFD_COMMUNICATION_ERROR);  // no fourth slot
    EXPECT_EQ(IFDHCloseChannel(kSerial), IFD_SUCCESS);
    // Idle SAMs are not reset by presence checks.
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    const auto opened = r.received.size();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(IFDHICCPresence(kSerial | kSam2), IFD_ICC_PRESENT);
    EXPECT_EQ(r.received.size(), opened);
    EXPECT_EQ(IFDHCloseChannel(kSerial), IFD_SUCCESS);

    struct Case {
        const char* list;
        UCHAR slots;
    } cases[] = {{"0", 1}, {"1,3", 3}, {"0,1,2,3,4,5", 6}, {"9", 3}, {"1,", 3}, {"", 3}};
    for (const auto& c : cases) {
        setenv("KOVAX_QJ_SLOTS", c.list, 1);
        const RESPONSECODE opened_rc =
            IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0"));
        unsetenv("KOVAX_QJ_SLOTS");
        ASSERT_EQ(opened_rc, IFD_SUCCESS);
        n = sizeof v;
        ASSERT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_SLOTS_NUMBER, &n, v), IFD_SUCCESS);
        EXPECT_EQ(v[0], c.slots) << c.list;
        EXPECT_EQ(IFDHCloseChannel(kSerial), IFD_SUCCESS);
    }
}

// A triple-size serial number: three cascade levels, each selected before the next, as the
// ATQA announces (the reader's answers scripted).
TEST_F(Driver, TripleSizeSerialNumberThroughThreeCascadeLevels) {
    auto& r = add_hid();
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    const auto opened = r.received.size();
    r.script(kq::sim::fail(0x01));        // SeekCard: no CPU card
    r.script(kq::sim::fail(0x01));        // rf_pro_rst
    r.script(kq::sim::ok({0x84, 0x00}));  // request: ATQA of a triple-size serial number
    r.script(kq::sim::ok({0x88, 0x01, 0x02, 0x03}));
    r.script(kq::sim::ok({0x04}));  // SAK: serial number not complete
    r.script(kq::sim::ok({0x88, 0x04, 0x05, 0x06}));
    r.script(kq::sim::ok({0x04}));
    r.script(kq::sim::ok({0x07, 0x08, 0x09, 0x0A}));
    r.script(kq::sim::ok({0x08}));  // SAK of a MIFARE Classic 1K
    EXPECT_EQ(power_up(kHid).at(14), 0x01);
    EXPECT_EQ(transmit(kHid, {0xFF, 0xCA, 0x00, 0x00, 0x00}),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x90, 0x00}));
    std::vector<std::pair<uint8_t, Bytes>> sent;
    for (auto i = opened + 3; i < r.received.size(); ++i)
        sent.emplace_back(r.received[i].code, r.received[i].payload);
    const std::vector<std::pair<uint8_t, Bytes>> want = {{0x58, {1}}, {0x43, {0x88, 1, 2, 3}},
                                                         {0x58, {2}}, {0x43, {0x88, 4, 5, 6}},
                                                         {0x58, {3}}, {0x43, {7, 8, 9, 10}}};
    EXPECT_EQ(sent, want);
}

// The whole serial number of a double-size card through its cascade levels, and an
// Ultralight served as a storage card.
TEST_F(Driver, WholeSerialNumbersAndUltralight) {
    auto& r = add_hid();
    r.field.clear();
    r.field.add<kq::sim::MifareClassic>(
        std::vector<uint8_t>{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    EXPECT_EQ(power_up(kHid).at(14), 0x01);
    EXPECT_EQ(transmit(kHid, {0xFF, 0xCA, 0x00, 0x00, 0x00}),
              (Bytes{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x90, 0x00}));
    EXPECT_EQ(
        sw(transmit(kHid, {0xFF, 0x82, 0x00, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
        0x9000);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00})),
              0x9000);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 0x04, 0x10})), 0x9000);

    r.field.clear();
    auto& ul = r.field.add<kq::sim::MifareUltralight>(
        std::vector<uint8_t>{0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
    ul.page(4)[0] = 0xC0;
    ul.page(7)[3] = 0xC7;
    const Bytes atr = power_up(kHid);
    ASSERT_EQ(atr.size(), 20u);
    EXPECT_EQ(atr.at(13), 0x00);
    EXPECT_EQ(atr.at(14), 0x03);  // Ultralight
    EXPECT_EQ(transmit(kHid, {0xFF, 0xCA, 0x00, 0x00, 0x00}),
              (Bytes{0x04, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x90, 0x00}));
    EXPECT_EQ(transmit(kHid, {0xFF, 0xB0, 0x00, 0x04, 0x04}), (Bytes{0xC0, 0, 0, 0, 0x90, 0x00}));
    const Bytes four = transmit(kHid, {0xFF, 0xB0, 0x00, 0x04, 0x10});
    ASSERT_EQ(four.size(), 18u);
    EXPECT_EQ(four[15], 0xC7);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 0x04, 0x11})), 0x6C10);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 0x40, 0x04})), 0x6B00);  // past the end
    EXPECT_EQ(transmit(kHid, {0xFF, 0xB0, 0x00, 0x04, 0x01}), (Bytes{0xC0, 0x90, 0x00}));
}

// A CPU card's whole UID, 4, 7 or 10 bytes: the type A cascade levels before the protocol
// activation, and the session's APDUs go through the block exchange afterwards, again after
// a power down and up.
TEST_F(Driver, WholeUidOfCpuCards) {
    const Bytes uids[] = {{0xC1, 0x4A, 0x03, 0x9E},
                          {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66},
                          {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}};
    for (const Bytes& uid : uids) {
        SCOPED_TRACE(uid.size());
        auto& r = add_hid();
        r.field.clear();
        r.field.add<kq::sim::CpuCard>(uid);
        ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
        for (int session = 0; session < 2; ++session) {
            const auto before = r.received.size();
            ASSERT_EQ(power_up(kHid), kCpuAtr);
            Bytes want = uid;
            want.insert(want.end(), {0x90, 0x00});
            EXPECT_EQ(transmit(kHid, {0xFF, 0xCA, 0x00, 0x00, 0x00}), want);
            EXPECT_EQ(sw(transmit(kHid, kSelectApp)), 0x9000);
            EXPECT_EQ(sw(transmit(kHid, kSelectEf)), 0x9000);
            EXPECT_EQ(transmit(kHid, kReadEf), (Bytes{'H', 'E', 'L', 'L', 'O', 0x90, 0x00}));
            // Each level's select goes out before the activation, none after it.
            std::vector<uint8_t> codes;
            for (auto i = before; i < r.received.size(); ++i) codes.push_back(r.received[i].code);
            const auto activation = std::find(codes.begin(), codes.end(), 0x5A);
            ASSERT_NE(activation, codes.end());
            EXPECT_EQ(std::count(codes.begin(), activation, 0x43),
                      uid.size() == 4 ? 0 : (uid.size() - 1) / 3);
            EXPECT_EQ(std::count(activation, codes.end(), 0x41), 0);
            UCHAR none[MAX_ATR_SIZE];
            DWORD n = sizeof none;
            ASSERT_EQ(IFDHPowerICC(kHid, IFD_POWER_DOWN, none, &n), IFD_SUCCESS);
        }
        IFDHCloseChannel(kHid);
        vp().reset();
        kq::link::reset_link_state_for_tests();
    }
}

// On a 4K card the storage-card commands reach the large sectors: block 200 (sector 36)
// authenticates, and block 201 is written and read where the card keeps it.
TEST_F(Driver, MifareFourKBlocksInTheLargeSectors) {
    auto& r = add_hid();
    r.field.clear();
    auto& card = r.field.add<kq::sim::MifareClassic>(std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4},
                                                     kq::sim::MifareClassic::k4K);
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    const Bytes atr = power_up(kHid);
    ASSERT_EQ(atr.size(), 20u);
    EXPECT_EQ(atr.at(14), 0x02);  // MIFARE Classic 4K
    EXPECT_EQ(
        sw(transmit(kHid, {0xFF, 0x82, 0x00, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
        0x9000);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 200, 0x60, 0x00})),
              0x9000);
    const Bytes data = {'f', 'o', 'u', 'r', '-', 'k', 0, 1, 2, 3, 4, 5, 6, 7, 8, 201};
    Bytes update = {0xFF, 0xD6, 0x00, 201, 0x10};
    update.insert(update.end(), data.begin(), data.end());
    EXPECT_EQ(transmit(kHid, update), (Bytes{0x90, 0x00}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), card.block(201).begin()));
    Bytes want = data;
    want.insert(want.end(), {0x90, 0x00});
    EXPECT_EQ(transmit(kHid, {0xFF, 0xB0, 0x00, 201, 0x10}), want);
    // Sector 37 was not authenticated: its first block stays out of reach.
    EXPECT_NE(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 208, 0x10})), 0x9000);
}

TEST_F(Driver, TypeBCard) {
    auto& r = add_hid();
    r.field.remove_all<kq::sim::CpuCard>();
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    const Bytes atr = power_up(kHid);
    ASSERT_EQ(atr.size(), 13u);
    EXPECT_EQ(Bytes(atr.begin(), atr.begin() + 12),
              (Bytes{0x3B, 0x88, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x81, 0x00}));
    EXPECT_EQ(transmit(kHid, {0xFF, 0xCA, 0x00, 0x00, 0x00}),
              (Bytes{0x78, 0x56, 0x34, 0x12, 0x90, 0x00}));
    // The historical bytes are the ATR's: the ATQB's seven and the MBLI byte.
    EXPECT_EQ(transmit(kHid, {0xFF, 0xCA, 0x01, 0x00, 0x00}),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x81, 0x00, 0x90, 0x00}));
    EXPECT_EQ(sw(transmit(kHid, kSelectApp)), 0x9000);
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_PRESENT);
    EXPECT_EQ(sw(transmit(kHid, kSelectEf)), 0x9000);
    UCHAR none[MAX_ATR_SIZE];
    DWORD n = sizeof none;
    EXPECT_EQ(IFDHPowerICC(kHid, IFD_POWER_DOWN, none, &n), IFD_SUCCESS);
    EXPECT_EQ(n, 0u);
    const auto& last = r.received.back();  // HLTB through the transparent exchange
    EXPECT_EQ(last.code, 0x64);
    EXPECT_EQ(last.payload, (Bytes{0, 0, 0, 5, 0x50, 0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(power_up(kHid), atr);  // a halted card wakes for the next session
}

TEST_F(Driver, Iso15693Tag) {
    auto& r = add_hid();
    r.field.clear();
    auto& tag = r.field.add<kq::sim::Iso15693Tag>(
        kq::sim::Uid{0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 0x04, 0xE0});
    tag.blocks[2] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")), IFD_SUCCESS);
    EXPECT_EQ(power_up(kHid).at(12), 0x0B);
    EXPECT_EQ(transmit(kHid, {0xFF, 0xCA, 0x00, 0x00, 0x00}),
              (Bytes{0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 0x04, 0xE0, 0x90, 0x00}));
    EXPECT_EQ(transmit(kHid, {0xFF, 0xB0, 0x00, 0x02, 0x04}),
              (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}));
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xD6, 0x00, 0x03, 0x04, 1, 2, 3, 4})), 0x9000);
    EXPECT_EQ(tag.blocks[3], (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // Past the end, a read answers as a write does.
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 0x40, 0x04})), 0x6581);
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xD6, 0x00, 0x40, 0x04, 1, 2, 3, 4})), 0x6581);
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_PRESENT);
    r.field.take_out();
    EXPECT_EQ(sw(transmit(kHid, {0xFF, 0xB0, 0x00, 0x02, 0x04})), 0x6581);
    EXPECT_EQ(IFDHICCPresence(kHid), IFD_ICC_NOT_PRESENT);
}

TEST_F(Driver, SamSlotsInEitherCodeMap) {
    auto& r = add_serial();
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(kSerial | kSam2), IFD_ICC_PRESENT);
    const Bytes atr = power_up(kSerial | kSam2);
    EXPECT_EQ(atr, (Bytes{0x3B, 0x68, 0x00, 0x32, 'K', 'Q', '-', 'S', 'A', 'M', 0x90, 0x00}));
    EXPECT_EQ(sw(transmit(kSerial | kSam2, kSelectApp)), 0x9000);
    // A SAM that stops answering ends its session: absent once, then there again.
    auto& sam = *r.part<kq::sim::SamSlots>().slots[2];
    sam.powered = false;
    RESPONSECODE rc = 0;
    transmit(kSerial | kSam2, kSelectApp, &rc);
    EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHICCPresence(kSerial | kSam2), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(IFDHICCPresence(kSerial | kSam2), IFD_ICC_PRESENT);
    EXPECT_EQ(power_up(kSerial | kSam2), atr);
    // The contact CPU-card slot is the last.
    EXPECT_EQ(power_up(kSerial | kContact).at(9), 'U');
    IFDHCloseChannel(kSerial);

    r.part<kq::sim::SamSlots>().map = kq::sim::SlotMap::kArm;
    setenv("KOVAX_QJ_SAM_MAP", "arm", 1);
    const RESPONSECODE opened = IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0"));
    unsetenv("KOVAX_QJ_SAM_MAP");
    ASSERT_EQ(opened, IFD_SUCCESS);
    EXPECT_EQ(power_up(kSerial | kSam2), atr);
    EXPECT_EQ(r.received.back().code, 0x18);
    EXPECT_EQ(sw(transmit(kSerial | kSam2, kSelectApp)), 0x9000);
    EXPECT_EQ(r.received.back().code, 0x19);
}

TEST_F(Driver, CapabilitiesAndChannels) {
    add_serial();
    UCHAR v[64];
    DWORD n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_SLOTS_NUMBER, &n, v),
              IFD_ERROR_TAG);  // not open
    n = sizeof v;
    ASSERT_EQ(IFDHGetCapabilities(kSerial, SCARD_ATTR_VENDOR_IFD_VERSION, &n, v), IFD_SUCCESS);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(Bytes(v, v + 4), (Bytes{0x00, 0x00, 0x00, 0x01}));  // 1.0.0, low byte first
    n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_SIMULTANEOUS_ACCESS, &n, v), IFD_SUCCESS);
    EXPECT_GE(v[0], 2);
    n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_THREAD_SAFE, &n, v), IFD_SUCCESS);
    EXPECT_EQ(v[0], 1);
    // Not open yet: no ATR, and every card call fails.
    n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_ATR, &n, v), IFD_ERROR_TAG);
    EXPECT_EQ(IFDHICCPresence(kSerial), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("usb:1234/5678")),
              IFD_NO_SUCH_DEVICE);
    EXPECT_EQ(IFDHCreateChannelByName(0x7F0000, const_cast<char*>("/dev/ttyUSB0")),
              IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHCreateChannelByName(kHid, const_cast<char*>("usb:10c4/82cd")),
              IFD_COMMUNICATION_ERROR);

    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    const Bytes atr = power_up(kSerial);
    n = sizeof v;
    ASSERT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_ATR, &n, v), IFD_SUCCESS);
    EXPECT_EQ(Bytes(v, v + n), atr);
    n = 3;
    EXPECT_EQ(IFDHGetCapabilities(kSerial, TAG_IFD_ATR, &n, v), IFD_ERROR_INSUFFICIENT_BUFFER);
    n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kSerial, SCARD_ATTR_VENDOR_NAME, &n, v), IFD_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(v), "KOVAX");
    n = sizeof v;
    EXPECT_EQ(IFDHGetCapabilities(kSerial, 0x12345, &n, v), IFD_ERROR_TAG);
    EXPECT_EQ(IFDHSetProtocolParameters(kSerial, SCARD_PROTOCOL_T1, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_EQ(IFDHSetProtocolParameters(kSerial, SCARD_PROTOCOL_RAW, 0, 0, 0, 0),
              IFD_PROTOCOL_NOT_SUPPORTED);
    DWORD got = 99;
    EXPECT_EQ(IFDHControl(kSerial, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, v, sizeof v, &got),
              IFD_SUCCESS);
    EXPECT_EQ(got, 0u);

    // Keys loaded in one channel are gone after it is closed.
    EXPECT_EQ(IFDHCloseChannel(kSerial), IFD_SUCCESS);
    EXPECT_EQ(vp().open_handles(), 0);
    EXPECT_EQ(IFDHICCPresence(kSerial), IFD_COMMUNICATION_ERROR);
}

TEST_F(Driver, AReaderThatStopsAnsweringIsACommunicationError) {
    add_serial();
    ASSERT_EQ(IFDHCreateChannelByName(kSerial, const_cast<char*>("/dev/ttyUSB0")), IFD_SUCCESS);
    EXPECT_EQ(IFDHICCPresence(kSerial), IFD_ICC_PRESENT);
    vp().ports[0]->gone = true;
    const auto calls = vp().calls.size();
    EXPECT_EQ(IFDHICCPresence(kSerial), IFD_COMMUNICATION_ERROR);
    // An idle SAM is not asked; its next exchange finds the reader gone.
    EXPECT_EQ(IFDHICCPresence(kSerial | kSam2), IFD_ICC_PRESENT);
    RESPONSECODE rc = 0;
    transmit(kSerial | kSam2, kSelectApp, &rc);
    EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
    power_up(kSerial, IFD_COMMUNICATION_ERROR);
    EXPECT_GT(vp().calls.size(), calls);
    vp().ports[0]->gone = false;
    EXPECT_EQ(IFDHICCPresence(kSerial), IFD_ICC_PRESENT);
    EXPECT_EQ(power_up(kSerial), kCpuAtr);
}

TEST_F(Driver, AChannelNumberOpensTheLibrarysOwnPort) {
    vp().add_serial("COM2");
    EXPECT_EQ(IFDHCreateChannel(kSerial, 1), IFD_COMMUNICATION_ERROR);  // COM1: nothing there
    ASSERT_EQ(IFDHCreateChannel(kSerial, 2), IFD_SUCCESS);
    EXPECT_EQ(power_up(kSerial), kCpuAtr);
    EXPECT_EQ(IFDHCloseChannel(kSerial), IFD_SUCCESS);
    EXPECT_EQ(vp().open_handles(), 0);
}
