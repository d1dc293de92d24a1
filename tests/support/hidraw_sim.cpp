// kovax-sim --hidraw as a child process, and the cleanup of its mount.
#include "support/hidraw_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "support/sim_process.h"

namespace kq::test {

// Starts the simulator on a FUSE mount in a fresh temporary directory and takes both down again.
// The constructor counts the start as good once the first printed line is the path of device 0;
// otherwise it stops the child, which makes running() false, and sorts the cause into a skip
// reason or an error. The destructor stops the child, detaches the mount and removes the
// directories from the inside out, as rmdir takes only empty ones.
HidrawSim::HidrawSim(const std::vector<std::string>& args) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        skip_reason_ = std::string("no usable /dev/fuse (") + std::strerror(errno) +
                       "): the hidraw tests over FUSE do not run here";
        return;
    }
    char tmpl[] = "/tmp/kq-hidraw-XXXXXX";
    if (!mkdtemp(tmpl)) {
        skip_reason_ = "no temporary directory";
        return;
    }
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    mount_ = dir_ + "/hid";
    int out[2], err[2];
    if (!child_pipe(out) || !child_pipe(err)) return;
    std::vector<std::string> argv = {sim_binary(), "--hidraw", mount_};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = start_child(argv, out[1], err[1]);
    // While the parent holds these write ends, the pipes cannot reach end of file when the child
    // ends.
    close(out[1]);
    close(err[1]);
    pid_ = pid;
    out_fd_ = out[0];
    lines_.set_fd(out_fd_);
    const std::string first = read_line(10000);
    if (first != device(0)) {
        // No mount: kovax-sim said why on standard error.
        char why[512] = {};
        // The wait is bounded in case the child is alive but silent. If it has exited, read gives
        // 0 and `why` stays empty.
        pollfd p{err[0], POLLIN, 0};
        if (poll(&p, 1, 2000) > 0) {
            const ssize_t n = read(err[0], why, sizeof why - 1);
            if (n > 0) why[n] = '\0';
        }
        stop();
        // Only a mount that FUSE refused is a reason to skip; anything else is a failure.
        if (std::strstr(why, "kovax-sim: cannot mount") == why) {
            if (char* nl = std::strchr(why, '\n')) *nl = '\0';
            skip_reason_ = std::string("FUSE cannot mount here: ") + why;
        } else {
            error_ = "kovax-sim --hidraw did not start: " + first + why;
        }
    }
    close(err[0]);
    if (running()) {
        setenv("KOVAX_QJ_HIDRAW", device(0).c_str(), 1);
        setenv("KOVAX_QJ_COM1", (dir_ + "/no-serial-port").c_str(), 1);
    }
}

namespace {
// A killed server leaves its mount behind: root detaches it, anyone else asks fusermount3.
void detach(const std::string& mount) {
    // MNT_DETACH works on a busy mount too. EINVAL (not a mount point) and ENOENT mean there is
    // nothing to detach, so a repeated call does no harm.
    if (umount2(mount.c_str(), MNT_DETACH) == 0 || errno == EINVAL || errno == ENOENT) return;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("fusermount3", "fusermount3", "-u", "-z", mount.c_str(), nullptr);
        // _exit, not exit: the forked copy must not run the test process's exit handlers or flush
        // its buffers.
        _exit(127);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}
}  // namespace

HidrawSim::~HidrawSim() {
    stop();
    if (!mount_.empty()) {
        detach(mount_);
        rmdir(mount_.c_str());
    }
    if (!dir_.empty()) rmdir(dir_.c_str());
}

std::string HidrawSim::read_line(int timeout_ms) {
    return lines_.read_line(timeout_ms);
}

std::vector<std::string> HidrawSim::lines(int timeout_ms) {
    std::vector<std::string> out;
    // The timeout starts anew with each line.
    for (std::string l = read_line(timeout_ms); !l.empty(); l = read_line(timeout_ms))
        out.push_back(l);
    return out;
}

// After a kill the output pipe stays open, so lines printed before it can still be read; the
// destructor's plain stop() closes it. Clearing pid_ keeps a second call from signalling a process
// that has been reaped; that call returns -1.
int HidrawSim::stop(bool kill_it) {
    int status = -1;
    if (pid_ > 0) {
        kill(pid_, kill_it ? SIGKILL : SIGTERM);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (kill_it && !mount_.empty()) detach(mount_);
    if (out_fd_ >= 0 && !kill_it) {
        close(out_fd_);
        out_fd_ = -1;
        lines_.set_fd(-1);
    }
    return status;
}

// Polls every 10 ms. Success clears pid_, so a later stop() neither signals nor waits; if the
// child was reaped before, this returns true and leaves *status alone.
bool HidrawSim::wait_exit(int timeout_ms, int* status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0) {
        const pid_t r = waitpid(pid_, status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace kq::test
