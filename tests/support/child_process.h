// Starting a program as a child process with its output on pipes, and reading what it prints
// line by line: the one way the tests start kovax, kovax-sim and their helpers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kq::test {

// A pipe whose two ends are closed in any program the test starts, so that a child holds
// only the end it was handed as its standard output or error.
inline bool child_pipe(int fds[2]) {
    return pipe2(fds, O_CLOEXEC) == 0;
}

// Runs `argv[0]` with `argv` in a child process, its standard output on `out_fd` and its
// standard error on `err_fd` (-1 leaves the test's own); `env` entries ("NAME=value", or
// "NAME" to remove it) apply to the child only. The child's pid, or -1 when fork failed.
inline pid_t start_child(const std::vector<std::string>& argv, int out_fd, int err_fd = -1,
                         const std::vector<std::string>& env = {}) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (out_fd >= 0) dup2(out_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    for (const auto& e : env) {
        const auto eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// The lines a child prints on the pipe end `fd` (owned by the caller).
class LineReader {
  public:
    // Reads from `fd` from now on (-1: none; lines already read stay to be taken).
    void set_fd(int fd) { fd_ = fd; }
    // The next line without its newline; "" at the end of the output or when none came
    // within `timeout_ms`.
    std::string read_line(int timeout_ms) {
        for (;;) {
            const auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            if (fd_ < 0) return "";
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return "";
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return "";
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace kq::test
