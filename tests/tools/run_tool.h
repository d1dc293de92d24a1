// Runs a program as a user would and collects its exit code, standard output and error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace kq::test {

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

// `env` entries ("NAME=value", or "NAME" to remove it) apply to the child only.
inline Ran run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    int out[2], err[2];
    Ran r;
    if (!child_pipe(out) || !child_pipe(err)) return r;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = start_child(argv, out[1], err[1], env);
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, 20000) <= 0) break;  // a hung tool fails the test instead of hanging it
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                into[i]->append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A program left running, whose standard output is read line by line (standard error is
// kept in a file the test may read).
class Running {
  public:
    Running(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}) {
        int out[2];
        if (!child_pipe(out)) return;
        char err_name[] = "/tmp/kovax-test-stderr-XXXXXX";
        err_fd_ = mkostemp(err_name, O_CLOEXEC);
        unlink(err_name);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = start_child(argv, out[1], err_fd_, env);
        close(out[1]);
        out_fd_ = out[0];
        lines_.set_fd(out_fd_);
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    int pid() const { return pid_; }
    // The next line of standard output without its newline; "" at its end or when none came
    // within `timeout_ms`.
    std::string read_line(int timeout_ms = 20000) { return lines_.read_line(timeout_ms); }
    // Sends `signal` and waits for the exit code (128 + signal when it did not exit).
    int stop(int signal) {
        kill(pid_, signal);
        return wait_exit();
    }
    int wait_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string err() const {
        std::string text;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(err_fd_, buf, sizeof buf, at)) > 0; at += n)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

  private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    LineReader lines_;
};

inline Ran run_kovax(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}) {
    return run_program(KOVAX_PATH, args, env);
}

}  // namespace kq::test
