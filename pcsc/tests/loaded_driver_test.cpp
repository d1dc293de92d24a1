// The built driver as pcscd loads it (dlopen, its exported entry points only) against two
// kovax-sim readers on pseudo-terminals: each opened by its DEVICENAME path, used from a
// thread of its own as pcscd does, a slow reader that does not hold up a fast one, and an
// APDU too long for one exchange refused with nothing on the line.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <ifdhandler.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.h"

using Bytes = std::vector<uint8_t>;

namespace {

struct Driver {
    void* lib = nullptr;
    RESPONSECODE (*create)(DWORD, LPSTR) = nullptr;
    RESPONSECODE (*close)(DWORD) = nullptr;
    RESPONSECODE (*power)(DWORD, DWORD, PUCHAR, PDWORD) = nullptr;
    RESPONSECODE(*transmit)
    (DWORD, SCARD_IO_HEADER, PUCHAR, DWORD, PUCHAR, PDWORD, PSCARD_IO_HEADER) = nullptr;
    RESPONSECODE (*presence)(DWORD) = nullptr;
    RESPONSECODE (*capability)(DWORD, DWORD, PDWORD, PUCHAR) = nullptr;

    explicit Driver(const char* path = KQ_IFD_DRIVER_PATH) {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        capability = reinterpret_cast<decltype(capability)>(dlsym(lib, "IFDHGetCapabilities"));
        create = reinterpret_cast<decltype(create)>(dlsym(lib, "IFDHCreateChannelByName"));
        close = reinterpret_cast<decltype(close)>(dlsym(lib, "IFDHCloseChannel"));
        power = reinterpret_cast<decltype(power)>(dlsym(lib, "IFDHPowerICC"));
        transmit = reinterpret_cast<decltype(transmit)>(dlsym(lib, "IFDHTransmitToICC"));
        presence = reinterpret_cast<decltype(presence)>(dlsym(lib, "IFDHICCPresence"));
    }
    ~Driver() {
        if (lib) dlclose(lib);
    }
    bool loaded() const { return create && close && power && transmit && presence && capability; }
    int slots(DWORD lun) {
        UCHAR v[4];
        DWORD n = sizeof v;
        return capability(lun, TAG_IFD_SLOTS_NUMBER, &n, v) == IFD_SUCCESS ? v[0] : -1;
    }

    Bytes atr(DWORD lun) {
        UCHAR a[MAX_ATR_SIZE];
        DWORD n = sizeof a;
        if (power(lun, IFD_POWER_UP, a, &n) != IFD_SUCCESS) return {};
        return Bytes(a, a + n);
    }
    Bytes send(DWORD lun, Bytes apdu, RESPONSECODE* rc = nullptr) {
        UCHAR rx[300];
        DWORD n = sizeof rx;
        const RESPONSECODE r = transmit(lun, SCARD_IO_HEADER{SCARD_PROTOCOL_T1, 8}, apdu.data(),
                                        static_cast<DWORD>(apdu.size()), rx, &n, nullptr);
        if (rc) *rc = r;
        return r == IFD_SUCCESS ? Bytes(rx, rx + n) : Bytes{};
    }
};

// The status word's second byte, or 0xFF when nothing came back.
uint8_t sw2(const Bytes& answer) {
    return answer.size() < 2 ? 0xFF : answer.back();
}

// The line's byte counts once they stop changing: the host's acknowledgement of the last
// reply may still be on its way to the simulator when the call that sent it has returned.
bool settled_counts(kq::test::SimProcess& sim, kq::test::SimProcess::LineCounts* counts) {
    kq::test::SimProcess::LineCounts last;
    if (!sim.line_counts(&last, 10000)) return false;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!sim.line_counts(counts, 10000)) return false;
        if (counts->total() == last.total()) return true;
        last = *counts;
    }
    return false;
}

const Bytes kSelectApp = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xA0, 0x00,
                          0x00, 0x00, 0x03, 0x86, 0x98, 0x07, 0x01};
const Bytes kSelectEf = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x15};
const Bytes kRead = {0x00, 0xB0, 0x00, 0x00, 0x05};
const Bytes kHello = {'H', 'E', 'L', 'L', 'O', 0x90, 0x00};

}  // namespace

TEST(LoadedDriver, TwoSerialReadersFromTwoThreads) {
    Driver d;
    ASSERT_TRUE(d.loaded()) << dlerror();
    kq::test::SimProcess a;
    kq::test::SimProcess b({"--cpu-card", "none", "--type-b", "none"});
    ASSERT_FALSE(a.pty().empty());
    ASSERT_FALSE(b.pty().empty());
    ASSERT_EQ(d.create(0x00000, const_cast<char*>(a.pty().c_str())), IFD_SUCCESS);
    ASSERT_EQ(d.create(0x10000, const_cast<char*>(b.pty().c_str())), IFD_SUCCESS);
    EXPECT_EQ(d.atr(0x00000).at(1), 0x85);  // the CPU card
    EXPECT_EQ(d.atr(0x10000).at(1), 0x8F);  // the MIFARE card, as a storage card
    // Reader B's SAM: SAM slot 2, the second slot pcscd sees.
    ASSERT_EQ(d.atr(0x10001).size(), 12u);

    int good[2] = {};
    auto cpu = [&] {
        for (int i = 0; i < 20; ++i) {
            if (sw2(d.send(0, kSelectApp)) == 0x00 && sw2(d.send(0, kSelectEf)) == 0x00 &&
                d.send(0, kRead) == kHello)
                ++good[0];
            d.presence(0);
        }
    };
    auto sam = [&] {
        for (int i = 0; i < 20; ++i) {
            if (sw2(d.send(0x10001, kSelectApp)) == 0x00 &&
                sw2(d.send(0x10001, kSelectEf)) == 0x00 && d.send(0x10001, kRead) == kHello)
                ++good[1];
            d.presence(0x10000);
        }
    };
    std::thread t1(cpu), t2(sam);
    t1.join();
    t2.join();
    EXPECT_EQ(good[0], 20);
    EXPECT_EQ(good[1], 20);
    EXPECT_EQ(d.close(0x00000), IFD_SUCCESS);
    EXPECT_EQ(d.close(0x10000), IFD_SUCCESS);
}

// A slow reader does not hold up a fast one for more than one of its exchanges at a time:
// while reader S (a line of 4800 baud, an empty field) tries again and again to power up its
// field, each try a dozen exchanges, reader F's APDUs go through between them. The bound is
// relative (a fraction of one of S's tries), so a loaded machine slows both alike.
TEST(LoadedDriver, ASlowReaderDoesNotHoldUpAnother) {
    Driver d;
    ASSERT_TRUE(d.loaded()) << dlerror();
    kq::test::SimProcess fast;
    kq::test::SimProcess slow({"--line-rate", "4800",        "--no-card", "--cpu-card",
                               "none",        "--type-b",    "none",      "--iso15693",
                               "none",        "--icode",     "none",      "--srix4k",
                               "none",        "--at88rf020", "none",      "--at080",
                               "none",        "--sam-slots", "none",      "--no-contact-card"});
    ASSERT_EQ(d.create(0x00000, const_cast<char*>(fast.pty().c_str())), IFD_SUCCESS);
    ASSERT_EQ(d.create(0x10000, const_cast<char*>(slow.pty().c_str())), IFD_SUCCESS);
    ASSERT_EQ(d.atr(0).at(1), 0x85);
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    std::atomic<int> tries{0};
    std::atomic<long long> tried_ns{0};
    std::thread slow_thread([&] {
        while (!stop) {
            const auto start = Clock::now();
            EXPECT_TRUE(d.atr(0x10000).empty());  // nothing in its field
            tried_ns +=
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            ++tries;
        }
    });
    while (tries == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Clock::duration longest{};
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(sw2(d.send(0, kSelectApp)), 0x00);
        longest = std::max(longest, Clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
    }
    stop = true;
    slow_thread.join();
    const auto one_try = std::chrono::nanoseconds(tried_ns / tries);
    EXPECT_LT(longest, one_try / 2)
        << "one try of the slow reader: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(one_try).count() << " ms";
    EXPECT_EQ(d.close(0x00000), IFD_SUCCESS);
    EXPECT_EQ(d.close(0x10000), IFD_SUCCESS);
}

// The slot list of the installed Info.plist holds for the bundle's library and for the
// serial copy beside the bundle; pcscd's environment comes first.
TEST(LoadedDriver, TheInfoPlistsSlotList) {
    namespace fs = std::filesystem;
    const fs::path drivers = fs::temp_directory_path() / ("kq-drivers-" + std::to_string(getpid()));
    fs::create_directories(drivers / "ifd-kovax_qj.bundle/Contents/Linux");
    fs::create_directories(drivers / "serial");
    const fs::path in_bundle = drivers / "ifd-kovax_qj.bundle/Contents/Linux/libifd-kovax_qj.so";
    const fs::path serial = drivers / "serial/libifd-kovax_qj.so";
    fs::copy_file(KQ_IFD_DRIVER_PATH, in_bundle);
    fs::copy_file(KQ_IFD_DRIVER_PATH, serial);
    std::ofstream(drivers / "ifd-kovax_qj.bundle/Contents/Info.plist")
        << "<dict>\n\t<key>KovaxSlots</key>\n\t<string>0,3</string>\n</dict>\n";
    kq::test::SimProcess sim;  // SAM slot 2 and the contact slot answer
    for (const fs::path& library : {in_bundle, serial}) {
        Driver d(library.c_str());
        ASSERT_TRUE(d.loaded()) << dlerror();
        ASSERT_EQ(d.create(0, const_cast<char*>(sim.pty().c_str())), IFD_SUCCESS);
        EXPECT_EQ(d.slots(0), 2) << library;  // the field and SAM slot 2, as listed
        EXPECT_EQ(d.atr(1).size(), 12u);
        EXPECT_EQ(d.close(0), IFD_SUCCESS);
        setenv("KOVAX_QJ_SLOTS", "0", 1);
        ASSERT_EQ(d.create(0, const_cast<char*>(sim.pty().c_str())), IFD_SUCCESS);
        unsetenv("KOVAX_QJ_SLOTS");
        EXPECT_EQ(d.slots(0), 1) << library;
        EXPECT_EQ(d.close(0), IFD_SUCCESS);
    }
    // The plist as installed: the slots that answer.
    Driver built;
    ASSERT_EQ(built.create(0, const_cast<char*>(sim.pty().c_str())), IFD_SUCCESS);
    EXPECT_EQ(built.slots(0), 3);
    EXPECT_EQ(built.close(0), IFD_SUCCESS);
    fs::remove_all(drivers);
}

TEST(LoadedDriver, AnApduTooLongForOneExchangeLeavesTheLineQuiet) {
    Driver d;
    ASSERT_TRUE(d.loaded()) << dlerror();
    kq::test::SimProcess sim;
    ASSERT_EQ(d.create(0, const_cast<char*>(sim.pty().c_str())), IFD_SUCCESS);
    ASSERT_EQ(d.atr(0).at(1), 0x85);
    kq::test::SimProcess::LineCounts before, after;
    Bytes apdu = {0x00, 0xD6, 0x00, 0x00, 247};
    apdu.resize(252, 0x11);
    ASSERT_TRUE(settled_counts(sim, &before));
    RESPONSECODE rc = 0;
    d.send(0, apdu, &rc);
    EXPECT_EQ(rc, IFD_COMMUNICATION_ERROR);
    ASSERT_TRUE(settled_counts(sim, &after));
    EXPECT_EQ(after.total(), before.total());
    EXPECT_EQ(sw2(d.send(0, kSelectApp)), 0x00);  // and the session goes on
    EXPECT_EQ(d.close(0), IFD_SUCCESS);
}

TEST(LoadedDriver, ADeviceThatIsNoReader) {
    Driver d;
    ASSERT_TRUE(d.loaded()) << dlerror();
    EXPECT_EQ(d.create(0, const_cast<char*>("/dev/null")), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(d.create(0, const_cast<char*>("/nonexistent/tty")), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(d.presence(0), IFD_COMMUNICATION_ERROR);
}
