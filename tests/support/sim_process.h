// Runs kovax-sim as a child process for end-to-end tests and points COM1 at its terminal.
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace kq::test {

class SimProcess {
  public:
    // Starts kovax-sim with `args`, reads the terminal's path from its first line and sets
    // KOVAX_QJ_COM1 to it.
    explicit SimProcess(const std::vector<std::string>& args = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& pty() const { return pty_; }
    bool running() const { return pid_ > 0; }
    // The next line kovax-sim printed, or "" when none came within `timeout_ms`.
    std::string read_line(int timeout_ms = 2000);
    // The bytes moved on the line so far (kovax-sim's answer to SIGUSR1); false when it did
    // not answer within `timeout_ms`.
    struct LineCounts {
        unsigned long long host = 0;    // from the host
        unsigned long long reader = 0;  // to the host
        unsigned long long total() const { return host + reader; }
    };
    bool line_counts(LineCounts* counts, int timeout_ms = 2000);
    // Stops it (SIGTERM) and waits; returns its exit status.
    int stop();

  private:
    int pid_ = -1;
    int out_fd_ = -1;
    std::string pty_;
    LineReader lines_;
};

// Path of the kovax-sim binary under test.
const char* sim_binary();

}  // namespace kq::test
