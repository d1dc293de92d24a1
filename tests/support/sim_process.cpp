// kovax-sim as a child process.
#include "support/sim_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kq::test {

// Runs the simulator's binary, named by KOVAX_SIM if that is set and not empty, with its output on
// a pipe. The constructor takes the first line as the terminal's path and exports it for the
// library; read_line() and line_counts() consume the lines after it. stop() clears what it has
// released, so the destructor can call it again.
const char* sim_binary() {
    const char* env = std::getenv("KOVAX_SIM");
    return env && *env ? env : KOVAX_SIM_PATH;
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (!child_pipe(fds)) return;
    std::vector<std::string> argv{sim_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = start_child(argv, fds[1]);
    // Left open here, this end would hide the child's exit from the reader of the pipe.
    close(fds[1]);
    pid_ = pid;
    out_fd_ = fds[0];
    lines_.set_fd(out_fd_);
    pty_ = read_line(5000);
    // With no line within 5 seconds, pty() is empty and the variable keeps its earlier value.
    if (!pty_.empty()) setenv("KOVAX_QJ_COM1", pty_.c_str(), 1);
}

SimProcess::~SimProcess() {
    stop();
}

std::string SimProcess::read_line(int timeout_ms) {
    return lines_.read_line(timeout_ms);
}

bool SimProcess::line_counts(LineCounts* counts, int timeout_ms) {
    if (pid_ <= 0 || kill(pid_, SIGUSR1) != 0) return false;
    // The timeout applies to each line, so a stream of events can stretch the whole wait.
    for (;;) {  // other lines (events) may come first
        const std::string line = read_line(timeout_ms);
        if (line.empty()) return false;
        if (std::sscanf(line.c_str(), "line: host %llu reader %llu", &counts->host,
                        &counts->reader) == 2)
            return true;
    }
}

int SimProcess::stop() {
    int status = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
        lines_.set_fd(-1);
    }
    return status;
}

}  // namespace kq::test
