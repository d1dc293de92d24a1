// kovax-sim serving hidraw devices through FUSE, as a child process, in a directory of its
// own; KOVAX_QJ_HIDRAW points at its first device and COM1 at nothing.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace kq::test {

class HidrawSim {
  public:
    // Starts kovax-sim --hidraw <dir>/hid with `args`. When FUSE is missing or cannot mount,
    // running() is false and skip_reason() says why in one line.
    // START(sim, args) in a test body skips or fails the test when it is not running.
    explicit HidrawSim(const std::vector<std::string>& args = {});
    ~HidrawSim();
    HidrawSim(const HidrawSim&) = delete;
    HidrawSim& operator=(const HidrawSim&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& skip_reason() const { return skip_reason_; }
    // When it is not running and there is no reason to skip: what went wrong.
    const std::string& error() const { return error_; }
    // The mount point, and the path of device hidraw<n>; `dir()` is the temporary folder
    // above it (mode 0755, so that other users reach the mount).
    const std::string& mount() const { return mount_; }
    std::string device(int n) const { return mount_ + "/hidraw" + std::to_string(n); }
    const std::string& dir() const { return dir_; }
    int pid() const { return pid_; }
    // The next line kovax-sim printed, or "" when none came within `timeout_ms`.
    std::string read_line(int timeout_ms = 2000);
    // Every line printed within `timeout_ms` of quiet.
    std::vector<std::string> lines(int timeout_ms = 200);
    // Stops it (SIGTERM, or SIGKILL with kill) and waits; returns its wait status.
    int stop(bool kill = false);
    // Waits for it to end on its own; false when it did not within `timeout_ms`.
    bool wait_exit(int timeout_ms, int* status);

  private:
    int pid_ = -1;
    int out_fd_ = -1;
    std::string dir_, mount_, skip_reason_, error_;
    LineReader lines_;
};

#define START(sim, ...)                                                    \
    ::kq::test::HidrawSim sim{__VA_ARGS__};                                \
    if (!sim.running()) {                                                  \
        if (!sim.skip_reason().empty()) GTEST_SKIP() << sim.skip_reason(); \
        FAIL() << sim.error();                                             \
    }

}  // namespace kq::test
