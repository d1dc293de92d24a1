// The Linux HID search linked from the library's own objects, so that the open report and
// the roots of the sysfs scan are reachable: which devices an open tries, in which order,
// and why each was passed over; the same for a user who may not open the reader.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kovax_qj.h"
#include "link/api.h"
#include "link/transport.h"
#include "platform/posix/hid_posix.h"
#include "support/hidraw_sim.h"

using kq::test::HidrawSim;

namespace {

// The HID attempts of the last open as "<file name> <outcome>".
std::vector<std::string> hid_attempts() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kq::link::open_attempt_count(); ++i) {
        const kq::link::OpenAttempt& a = kq::link::open_attempt(i);
        if (a.kind != kq::link::DeviceKind::kHid) continue;
        std::string path = a.path;
        out.push_back(path.substr(path.rfind('/') + 1) + " " +
                      kq::link::open_outcome_name(a.outcome));
    }
    return out;
}

using Lines = std::vector<std::string>;

// A sysfs class directory of hidraw nodes with the given uevent texts.
struct FakeSysfs {
    explicit FakeSysfs(const std::string& root) : root_(root) { mkdir(root.c_str(), 0755); }
    void node(const std::string& name, const std::string& uevent) {
        const std::string dir = root_ + "/" + name;
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/device").c_str(), 0755);
        std::ofstream(dir + "/device/uevent") << uevent;
        made_.push_back(dir);
    }
    ~FakeSysfs() {
        for (const auto& d : made_) {
            unlink((d + "/device/uevent").c_str());
            rmdir((d + "/device").c_str());
            rmdir(d.c_str());
        }
        rmdir(root_.c_str());
    }
    std::string root_;
    std::vector<std::string> made_;
};

std::string uevent(const char* hid_id) {
    return std::string("DRIVER=hid-generic\nHID_ID=") + hid_id +
           "\nHID_NAME=test\nMODALIAS=hid:b0003\n";
}

class HidrawScan : public ::testing::Test {
  protected:
    void TearDown() override {
        kq::platform::hid_set_scan_roots(nullptr, nullptr);
        unsetenv("KOVAX_QJ_HIDRAW");
    }
};

}  // namespace

// Only nodes whose HID_ID names 10C4:82CD are opened, in numeric order (hidraw2 before
// hidraw10); the mouse at hidraw0 is never touched.
TEST_F(HidrawScan, SysfsNamesTheNodesToOpen) {
    START(sim, {"--hidraw-devices", "046D:C077,10C4:82CD,10C4:82CD"});
    unsetenv("KOVAX_QJ_HIDRAW");
    FakeSysfs sys(sim.dir() + "/sys");
    sys.node("hidraw0", uevent("0003:0000046D:0000C077"));
    sys.node("hidraw1", uevent("0003:000010C4:000082CD"));
    sys.node("hidraw10", uevent("0003:000010C4:000082CD"));  // no node behind it
    sys.node("hidraw2", uevent("0005:000010C4:000082CD"));   // any bus
    sys.node("hidraw3", "DRIVER=hid-generic\n");             // no HID_ID
    sys.node("hidrawx", uevent("0003:000010C4:000082CD"));   // not a hidraw node name
    kq::platform::hid_set_scan_roots(sys.root_.c_str(), sim.mount().c_str());

    const ReaderHandle first = rf_usbopen();
    ASSERT_GT(first, 0);
    EXPECT_EQ(hid_attempts(), (Lines{"hidraw1 usable"}));
    const ReaderHandle second = rf_usbopen();
    ASSERT_GT(second, 0);
    EXPECT_EQ(hid_attempts(), (Lines{"hidraw1 held", "hidraw2 usable"}));
    EXPECT_EQ(kq::link::open_attempt(0).holder_pid, getpid());
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);
    EXPECT_EQ(hid_attempts(), (Lines{"hidraw1 held", "hidraw2 held", "hidraw10 no_device"}));
    EXPECT_EQ(rf_usbclose(first), 0);
    EXPECT_EQ(rf_usbclose(second), 0);

    kq::platform::hid_set_scan_roots((sim.dir() + "/no-sysfs").c_str(), sim.mount().c_str());
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);  // no hidraw class: no HID device at all
    EXPECT_EQ(hid_attempts(), Lines{});
}

// KOVAX_QJ_HIDRAW replaces the scan, is read at every open, and names each device tried.
TEST_F(HidrawScan, EnvironmentListReplacesTheScan) {
    START(sim, {"--hidraw-devices", "046D:C077,10C4:82CD"});
    kq::platform::hid_set_scan_roots((sim.dir() + "/no-sysfs").c_str(), "/nonexistent");
    setenv("KOVAX_QJ_HIDRAW",
           (sim.dir() + "/missing:" + sim.device(0) + ":" + sim.device(1)).c_str(), 1);
    const ReaderHandle h = rf_usbopen();
    ASSERT_GT(h, 0);
    EXPECT_EQ(hid_attempts(),
              (Lines{"missing no_device", "hidraw0 other_device", "hidraw1 usable"}));
    EXPECT_EQ(kq::link::hid_report_length_of(h), 257);  // from the device's report descriptor
    EXPECT_EQ(rf_usbclose(h), 0);
    // A file that is no HID device, and a path too long for the search's buffer.
    const std::string plain = sim.dir() + "/plain";
    std::ofstream(plain) << "not a device";
    setenv("KOVAX_QJ_HIDRAW", (plain + ":/" + std::string(300, 'a')).c_str(), 1);
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);
    ASSERT_EQ(hid_attempts().size(), 2u);
    EXPECT_EQ(hid_attempts()[0], "plain failed");
    EXPECT_EQ(kq::link::open_attempt(1).outcome, kq::link::OpenOutcome::kFailed);
    EXPECT_EQ(kq::link::open_attempt(1).os_error, ENAMETOOLONG);
    unlink(plain.c_str());

    setenv("KOVAX_QJ_HIDRAW", sim.device(1).c_str(), 1);
    const ReaderHandle again = rf_usbopen();
    ASSERT_GT(again, 0);
    EXPECT_EQ(hid_attempts(), (Lines{"hidraw1 usable"}));
    EXPECT_EQ(rf_usbclose(again), 0);
}

// Another program's lock names that program.
TEST_F(HidrawScan, HeldByAnotherProcessNamesIt) {
    START(sim);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(sim.device(0).c_str(), O_RDWR);
        flock(fd, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(rf_usbopen(), KQ_E_OPEN);
    EXPECT_EQ(hid_attempts(), (Lines{"hidraw0 held"}));
    EXPECT_EQ(kq::link::open_attempt(0).holder_pid, holder);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// A reader that opens but does not answer the open's status query is recorded as not
// answering, and kovax says so of it.
TEST_F(HidrawScan, ReaderThatDoesNotAnswerTheOpensQueryIsNotUsable) {
    for (const std::vector<std::string>& fault :
         {std::vector<std::string>{"--damage-checks", "-1"}, {"--wrong-report-id", "-1"}}) {
        START(sim, fault);
        EXPECT_EQ(rf_usbopen(), 0) << fault[0];
        EXPECT_EQ(hid_attempts(), (Lines{"hidraw0 not_answering"})) << fault[0];

        std::string out;
        FILE* p = popen((std::string(KOVAX_PATH) + " info 2>&1").c_str(), "r");
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        const int status = p ? pclose(p) : -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << fault[0] << ": " << out;
        EXPECT_NE(out.find(sim.device(0) + ": no answer from the reader"), std::string::npos)
            << fault[0] << ": " << out;
    }
}

// A user who may not open the reader's file: the open reports it found but denied, and
// kovax finds no reader and says which file it was denied. Needs root, to run the programs as another user.
TEST_F(HidrawScan, ReaderTheUserMayNotOpenIsFoundButDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
    START(sim, {"--hidraw-devices", "10C4:82CD@0600"});
    const std::string as_nobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string env =
        "KOVAX_QJ_HIDRAW=" + sim.device(0) + " KOVAX_QJ_COM1=" + sim.dir() + "/no-serial-port ";
    auto run = [](const std::string& cmd, int* status) {
        std::string out;
        FILE* p = popen((cmd + " 2>&1").c_str(), "r");
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        *status = p ? pclose(p) : -1;
        return out;
    };
    int status = 0;
    std::string out = run("env " + env + as_nobody + KQ_OPEN_REPORT_PATH, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("rf_usbopen -32\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hid " + sim.device(0) + " denied " + std::to_string(EACCES)),
              std::string::npos)
        << out;
    out = run("env " + env + as_nobody + KOVAX_PATH + " info", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << out;
    // kovax names the device it found and why it could not use it.
    EXPECT_NE(out.find(sim.device(0) + ": permission denied"), std::string::npos) << out;

    // The same user may open a file whose mode lets it.
    out = run("env " + env + " " + KQ_OPEN_REPORT_PATH, &status);
    EXPECT_NE(out.find("hid " + sim.device(0) + " usable"), std::string::npos) << out;
}
