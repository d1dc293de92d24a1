// Why an open failed, device by device; kovax devices; scan --wait against a running
// simulator whose cards are taken out of the field and put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "devices.h"
#include "platform/posix/hid_scan.h"
#include "run_tool.h"
#include "tool_files.h"
#include "support/sim_process.h"

using kq::test::contains;
using kq::test::Ran;
using kq::test::run_kovax;
using kq::test::run_program;
using kq::test::Running;

namespace {

// A pseudo-terminal's device side, closed with the test.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            path_ = ptsname(master_);
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
    }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    std::string path_;
};

// kovax as a user who may not open `device`: as root, the user nobody (through setpriv);
// otherwise this user, with the device's permissions taken away.
Ran run_kovax_unprivileged(const std::string& device, const std::vector<std::string>& args) {
    if (geteuid() != 0) {
        chmod(device.c_str(), 0);
        return run_kovax(args);
    }
    // A copy of kovax that the other user can reach (the build tree may sit in a folder only
    // this user may enter).
    static const std::string copy = [] {
        char dir[] = "/tmp/kovax-unprivileged-XXXXXX";
        if (!mkdtemp(dir)) return std::string(KOVAX_PATH);
        chmod(dir, 0755);
        const std::string to = std::string(dir) + "/kovax";
        std::filesystem::copy_file(KOVAX_PATH, to);
        chmod(to.c_str(), 0755);
        static std::string made;
        made = dir;
        std::atexit([] { std::filesystem::remove_all(made); });
        return to;
    }();
    std::vector<std::string> line = {"--reuid=65534", "--regid=65534", "--clear-groups", copy};
    line.insert(line.end(), args.begin(), args.end());
    return run_program("/usr/bin/setpriv", line);
}

TEST(KovaxOpen, PermissionDeniedNamesTheDeviceAndWhatToDo) {
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is needed to run kovax as another user";
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    chmod(pty.path().c_str(), 0600);
    const Ran r = run_kovax_unprivileged(pty.path(), {"--port", pty.path(), "info"});
    EXPECT_EQ(r.exit, 3) << r.err;
    // Mode 0600: joining the device's group would not help, so no group is named.
    EXPECT_TRUE(contains(r.err, pty.path() + ": permission denied (install the udev rules)\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "KQ_E_DENIED")) << r.err;

    const Ran j = run_kovax_unprivileged(pty.path(), {"--json", "--port", pty.path(), "info"});
    EXPECT_EQ(j.exit, 3);
    EXPECT_TRUE(contains(j.out, "{\"error\":{\"code\":-36,\"name\":\"KQ_E_DENIED\",")) << j.out;
    EXPECT_TRUE(contains(j.out, "\"device\":\"" + pty.path() + "\"},\"exit\":3}\n")) << j.out;

    // The library's own open, with COM1 on that device: the same words among the devices tried.
    setenv("KOVAX_QJ_COM1", pty.path().c_str(), 1);
    const Ran open = run_kovax_unprivileged(pty.path(), {"info"});
    unsetenv("KOVAX_QJ_COM1");
    EXPECT_EQ(open.exit, 3) << open.err;
    EXPECT_TRUE(contains(open.err, "kovax:   " + pty.path() + ": permission denied (install the "
                                                             "udev rules"))
        << open.err;

    const Ran d = run_kovax_unprivileged(pty.path(), {"--port", pty.path(), "devices"});
    EXPECT_EQ(d.exit, 0) << d.err;
    EXPECT_TRUE(std::regex_search(d.out, std::regex("serial +" + pty.path() +
                                                    " +permission denied")))
        << d.out;
}

// A group is named only where its bits grant access, and never root.
TEST(KovaxOpen, TheGroupNamedIsOneThatGrantsAccess) {
    char name[] = "/tmp/kovax-group-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const mode_t mode : {0600, 0640, 0660}) {
        chmod(name, mode);
        kq::tool::DeviceReport d;
        d.kind = "serial";
        d.path = name;
        d.outcome = kq::link::OpenOutcome::kNoPermission;
        kq::tool::complete_report(d);
        const bool named = mode == 0660 && getegid() != 0;
        EXPECT_EQ(!d.group.empty(), named) << std::oct << mode;
        EXPECT_EQ(contains(kq::tool::reason_words(d), "add yourself to the group"), named);
    }
    unlink(name);
}

// The udev rules give the reader's hidraw and tty devices to the seat's user and to plugdev,
// so that a user on ssh or a headless machine can be given them too.
TEST(KovaxOpen, TheUdevRulesGrantTheSeatAndPlugdev) {
    std::ifstream in(std::string(KQ_DOCS_DIR) + "/../packaging/udev/70-kovax-qj.rules");
    std::string line;
    int devices = 0;
    while (std::getline(in, line)) {
        if (line.rfind("SUBSYSTEM==\"hidraw\"", 0) != 0 && line.rfind("SUBSYSTEM==\"tty\"", 0) != 0)
            continue;
        ++devices;
        for (const char* part : {"TAG+=\"uaccess\"", "GROUP=\"plugdev\"", "MODE=\"0660\""})
            EXPECT_TRUE(contains(line, part)) << line;
    }
    EXPECT_EQ(devices, 2);
}

// A reader whose every reply fails its checks is told from a silent one.
TEST(KovaxOpen, DamagedRepliesSayWhatMayBeWrong) {
    kq::test::SimProcess sim({"--damage-checks", "-1"});
    ASSERT_TRUE(sim.running());
    const Ran info = run_kovax({"--port", sim.pty(), "info"});
    EXPECT_EQ(info.exit, 3);
    EXPECT_TRUE(contains(info.err, ": replies damaged: wrong baud rate or noise?")) << info.err;
    const Ran devices = run_kovax({"--port", sim.pty(), "devices"});
    EXPECT_TRUE(contains(devices.out, "replies damaged: wrong baud rate or noise?")) << devices.out;
    const Ran open = run_kovax({"info"}, {"KOVAX_QJ_COM1=" + sim.pty(), "KOVAX_QJ_HIDRAW=/nonexistent"});
    EXPECT_TRUE(contains(open.err, sim.pty() + ": replies damaged: wrong baud rate or noise?"))
        << open.err;
    EXPECT_FALSE(contains(open.err, "Attach a USB reader")) << open.err;
}

TEST(KovaxOpen, APortHeldByAnotherKovaxNamesTheProcess) {
    kq::test::SimProcess sim;
    ASSERT_TRUE(sim.running());
    Running holder(KOVAX_PATH, {"--port", sim.pty(), "scan", "--wait"});
    ASSERT_TRUE(contains(holder.read_line(), " in ")) << holder.err();  // it has the port

    const Ran r = run_kovax({"--port", sim.pty(), "info"});
    EXPECT_EQ(r.exit, 3) << r.err;
    EXPECT_TRUE(contains(r.err, sim.pty() + ": held by process " + std::to_string(holder.pid()) +
                                    " (kovax)"))
        << r.err;
    const Ran d = run_kovax({"--json", "--port", sim.pty(), "devices"});
    EXPECT_TRUE(contains(d.out, "\"state\":\"held\",\"reason\":\"held by process " +
                                    std::to_string(holder.pid()) + " (kovax)\",\"holder_pid\":" +
                                    std::to_string(holder.pid())))
        << d.out;
    EXPECT_EQ(holder.stop(SIGINT), 0) << holder.err();
}

TEST(KovaxDevices, EachDeviceWithItsState) {
    kq::test::SimProcess sim;
    ASSERT_TRUE(sim.running());
    Pty silent;
    struct Case {
        std::string port;
        std::string state;
        std::string words;
    } cases[] = {
        {sim.pty(), "usable", "usable, reader status KOVA-QJ SIM V1.0"},
        {"/nonexistent/kovax-port", "no_device", "no such device"},
        {"/dev/null", "not_serial", "not a serial port"},
        {silent.path(), "not_answering", "no answer from the reader"},
    };
    for (const Case& c : cases) {
        const Ran r = run_kovax({"--port", c.port, "devices"});
        EXPECT_EQ(r.exit, 0) << c.port << ": " << r.err;
        EXPECT_TRUE(contains(r.out, c.port)) << r.out;
        EXPECT_TRUE(contains(r.out, c.words)) << c.port << ": " << r.out;
        const Ran j = run_kovax({"--json", "--port", c.port, "devices"});
        EXPECT_TRUE(contains(j.out, "{\"devices\":[{\"kind\":\"serial\",\"path\":\"" + c.port +
                                        "\",\"state\":\"" + c.state + "\",\"reason\":\"" +
                                        c.words + "\""))
            << j.out;
    }
    // The library's own open: COM1 (here the simulator) is listed after any HID reader.
    const Ran r = run_kovax({"devices"}, {"KOVAX_QJ_COM1=" + sim.pty()});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("serial +" + sim.pty() + " +usable")))
        << r.out;
}

// A tree of files standing for /sys and /dev, removed with the test.
class FakeTree {
  public:
    std::string put(const std::string& path, const std::string& text = "") {
        const std::filesystem::path p = dir_.path(path);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }
    std::string path(const std::string& name) const { return dir_.path(name); }

  private:
    kq::test::Scratch dir_;
};

// kovax devices finds the HID readers with the library's own scan: any bus (0005 is
// Bluetooth), the IDs in either case, in numeric order; other devices are left out.
TEST(KovaxDevices, TheHidScanIsTheLibrarysOwn) {
    FakeTree t;
    t.put("sys/hidraw10/device/uevent", "DRIVER=hid-generic\nHID_ID=0005:000010c4:000082cd\n");
    t.put("sys/hidraw2/device/uevent", "HID_ID=0003:000010C4:000082CD\nHID_NAME=reader\n");
    t.put("sys/hidraw3/device/uevent", "HID_ID=0003:0000046D:0000C52B\n");
    t.put("sys/hidrawx/device/uevent", "HID_ID=0003:000010C4:000082CD\n");
    std::vector<std::string> found;
    kq::platform::scan_reader_nodes(
        t.path("sys").c_str(), "/dev", 64,
        [](const char* path, void* into) {
            static_cast<std::vector<std::string>*>(into)->push_back(path);
        },
        &found);
    EXPECT_EQ(found, (std::vector<std::string>{"/dev/hidraw2", "/dev/hidraw10"}));
}

// A path through a regular file is "no such device" to the library's open (kovax info) and
// to kovax devices alike.
TEST(KovaxDevices, OneReasonForEachFailedOpen) {
    const Ran info = run_kovax({"--port", "/etc/passwd/x", "info"});
    EXPECT_EQ(info.exit, 3);
    EXPECT_TRUE(contains(info.err, "cannot open port /etc/passwd/x: no such device")) << info.err;
    const Ran devices = run_kovax({"--port", "/etc/passwd/x", "devices"});
    EXPECT_TRUE(std::regex_search(devices.out, std::regex("/etc/passwd/x +no such device\n")))
        << devices.out;
}

// Every serial port a reader could be on: USB serial adapters, CDC ACM devices, and the
// ttyS ports with a UART behind them, each kind in numeric order.
TEST(KovaxDevices, EverySerialPortIsListed) {
    FakeTree t;
    for (const char* dev : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "tty1",
                            "ttyUSBx", "hidraw0"})
        t.put(std::string("dev/") + dev);
    t.put("sys/ttyS0/type", "4\n");
    t.put("sys/ttyS1/type", "0\n");
    t.put("sys/ttyS10/type", "4\n");
    EXPECT_EQ(kq::tool::serial_port_paths(t.path("dev"), t.path("sys")),
              (std::vector<std::string>{t.path("dev/ttyUSB0"), t.path("dev/ttyUSB1"),
                                        t.path("dev/ttyACM0"), t.path("dev/ttyS0"),
                                        t.path("dev/ttyS10")}));
}

TEST(KovaxScan, WaitShowsCardsComingAndGoingUntilInterrupted) {
    char dir[] = "/tmp/kovax-wait-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/field";
    kq::test::SimProcess sim({"--control", fifo});
    ASSERT_TRUE(sim.running());
    auto field = [&](const char* line) {
        const int fd = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, line, strlen(line)), static_cast<ssize_t>(strlen(line)));
        close(fd);
    };
    Running wait(KOVAX_PATH, {"--json", "--port", sim.pty(), "scan", "--wait"});
    const std::regex event(
        R"re(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","event":"(in|out)","card":\{"family":"([a-z0-9-]+)",.*\}\})re");
    // Every card of the default field comes in, one object a line, then goes out and back.
    auto events = [&](const char* kind) {
        std::set<std::string> families;
        std::smatch m;
        for (std::string line; families.size() < 7;) {
            line = wait.read_line();
            if (line.empty()) break;
            EXPECT_TRUE(std::regex_match(line, m, event)) << line;
            if (m.size() == 3) {
                EXPECT_EQ(m[1], kind) << line;
                families.insert(m[2]);
            }
        }
        return families;
    };
    const std::set<std::string> all = {"mifare", "iso15693", "icode", "iso14443-4",
                                       "type-b", "srix4k",   "at080"};
    EXPECT_EQ(events("in"), all);
    field("out\n");
    EXPECT_EQ(events("out"), all);
    field("in\n");
    EXPECT_EQ(events("in"), all);
    EXPECT_EQ(wait.stop(SIGINT), 0) << wait.err();
    EXPECT_EQ(wait.read_line(100), "");  // nothing after the last event
    rmdir(dir);
}

// A reader unplugged while scan --wait runs is said to be gone and waited for; when one is
// back on the same device (here a link that is pointed at a new simulator), the scan goes on.
TEST(KovaxScan, WaitSurvivesAnUnpluggedReader) {
    char dir[] = "/tmp/kovax-unplug-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string port = std::string(dir) + "/port";
    const std::vector<std::string> one_card = {"--new-card", "1k:0A0B0C0D", "--iso15693", "none",
                                               "--icode", "none", "--cpu-card", "none",
                                               "--type-b", "none", "--srix4k", "none",
                                               "--at080", "none"};
    auto first = std::make_unique<kq::test::SimProcess>(one_card);
    ASSERT_TRUE(first->running());
    ASSERT_EQ(symlink(first->pty().c_str(), port.c_str()), 0);
    Running wait(KOVAX_PATH, {"--json", "--port", port, "scan", "--wait"});
    const auto event_of = [](const std::string& line) {
        std::smatch m;
        return std::regex_search(line, m, std::regex("\"event\":\"([a-z_]+)\"")) ? m[1].str()
                                                                              : line;
    };
    EXPECT_EQ(event_of(wait.read_line()), "in");
    first.reset();  // unplugged
    const std::string gone = wait.read_line();
    EXPECT_EQ(event_of(gone), "reader_gone") << gone;
    EXPECT_TRUE(contains(gone, "waiting for it to come back")) << gone;
    kq::test::SimProcess second(one_card);
    ASSERT_TRUE(second.running());
    unlink(port.c_str());
    ASSERT_EQ(symlink(second.pty().c_str(), port.c_str()), 0);
    EXPECT_EQ(event_of(wait.read_line()), "reader_back");
    EXPECT_EQ(event_of(wait.read_line()), "in");
    EXPECT_EQ(wait.stop(SIGINT), 0) << wait.err();
    unlink(port.c_str());
    rmdir(dir);
}

TEST(KovaxScan, WaitWithATimeout) {
    kq::test::SimProcess sim;
    ASSERT_TRUE(sim.running());
    const Ran seen = run_kovax({"--port", sim.pty(), "scan", "--wait", "--timeout", "1"});
    EXPECT_EQ(seen.exit, 0) << seen.err;
    EXPECT_TRUE(std::regex_search(seen.out, std::regex(R"(^\d\d:\d\d:\d\d\.\d{3}  in   mifare )")))
        << seen.out;
    const Ran alone = run_kovax({"--port", sim.pty(), "scan", "--timeout", "1"});
    EXPECT_EQ(alone.exit, 2);  // --timeout goes with --wait
}

}  // namespace

// The demo's set-up installs only what building kovax needs; the tests' set-up the rest. The
// package tools are stand-ins that record what would be installed.
TEST(Setup, TheDemoInstallsOnlyACompilerCmakeMakeAndPkgConfig) {
    char dir[] = "/tmp/kovax-setup-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string bin = dir, log = std::string(dir) + "/installed";
    const auto tool = [&](const std::string& name, const std::string& body) {
        const std::string path = bin + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    };
    tool("dpkg", "exit 1");  // nothing is installed yet
    tool("sudo", "exec \"$@\"");
    tool("apt-get", "for a; do case \"$a\" in install) on=1;; -*|*=*) ;; *) [ -n \"$on\" ] && "
                    "echo \"$a\" >> " + log + ";; esac; done; exit 0");
    const std::string setup = std::string(KQ_DOCS_DIR) + "/../scripts/setup.sh";
    const auto installed = [&](const std::string& args) {
        unlink(log.c_str());
        const std::string cmd = "PATH=" + bin + ":/usr/bin:/bin bash " + setup + " " + args +
                                " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(log);
        std::set<std::string> got;
        for (std::string p; std::getline(in, p);) got.insert(p);
        return got;
    };
    EXPECT_EQ(installed("--demo"), (std::set<std::string>{"cmake", "g++", "make", "pkg-config"}));
    const auto all = installed("");
    for (const char* p : {"cmake", "libgtest-dev", "pcscd", "fuse3", "valgrind"})
        EXPECT_EQ(all.count(p), 1u) << p;
    std::filesystem::remove_all(dir);
}
