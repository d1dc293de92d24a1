// kovax-sim as a child process.
#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kq::test {

const char* sim_binary() {
    const char* env = std::getenv("KOVAX_SIM");
    return env && *env ? env : KOVAX_SIM_PATH;
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(sim_binary()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    out_fd_ = fds[0];
    pty_ = read_line(5000);
    if (!pty_.empty()) setenv("KOVAX_QJ_COM1", pty_.c_str(), 1);
}

SimProcess::~SimProcess() {
    stop();
}

std::string SimProcess::read_line(int timeout_ms) {
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        pollfd p{out_fd_, POLLIN, 0};
        if (out_fd_ < 0 || poll(&p, 1, timeout_ms) <= 0) return "";
        char buf[256];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) return "";
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

bool SimProcess::line_counts(LineCounts* counts, int timeout_ms) {
    if (pid_ <= 0 || kill(pid_, SIGUSR1) != 0) return false;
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
    }
    return status;
}

}  // namespace kq::test
