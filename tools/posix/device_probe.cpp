// What the tool finds out about a device by itself on a POSIX system: whether it opens, who
// holds it (from /proc), the group that owns it, and the HID readers sysfs knows.
#include "devices.h"
#include "platform/posix/hid_scan.h"
#include "platform/posix/open_reasons.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kq::tool {

using link::OpenOutcome;

namespace {

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The process holding a lock on the device (from /proc/locks), else one that has it open
// (from /proc/*/fd, which shows only processes this user may look at); 0 when none is found.
int find_holder(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    const pid_t self = getpid();
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:12 0 EOF"
        std::istringstream in(line);
        std::string n, type, mode, rw, where;
        long pid = 0;
        if (!(in >> n >> type)) continue;
        if (type == "->") in >> type;  // a waiting lock
        if (!(in >> mode >> rw >> pid >> where)) continue;
        unsigned maj = 0, min = 0;
        unsigned long ino = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &maj, &min, &ino) != 3) continue;
        if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino && pid != self)
            return static_cast<int>(pid);
    }
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int found = 0;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == self || found) continue;
        const std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* d = opendir(fds.c_str());
        if (!d) continue;
        while (dirent* f = readdir(d)) {
            struct stat target {};
            if (f->d_name[0] == '.') continue;
            if (stat((fds + "/" + f->d_name).c_str(), &target) == 0 &&
                S_ISCHR(target.st_mode) && target.st_rdev == st.st_rdev) {
                found = pid;
                break;
            }
        }
        closedir(d);
    }
    closedir(proc);
    return found;
}

std::string command_name(int pid) {
    return pid > 0 ? first_line("/proc/" + std::to_string(pid) + "/comm") : "";
}

// The group whose members may read and write the device, when it is not root's.
std::string owning_group(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    if (st.st_gid == 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return "";
    const group* g = getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}


// The library's own reading of an errno, so that kovax devices and the open report agree.
OpenOutcome outcome_of_errno(int error, const std::string& kind) {
    return platform::open_outcome_of_errno(
        error, kind == "serial" ? link::DeviceKind::kSerial : link::DeviceKind::kHid);
}

DeviceReport probe(const std::string& kind, const std::string& path) {
    DeviceReport d;
    d.kind = kind;
    d.path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        d.os_error = errno;
        d.outcome = outcome_of_errno(errno, kind);
        complete_report(d);
        return d;
    }
    // A HID device named by KOVAX_QJ_HIDRAW may be a regular file (a simulated one served
    // through FUSE), as the library accepts it.
    if (!S_ISCHR(st.st_mode) && !(kind == "usb" && S_ISREG(st.st_mode))) {
        d.outcome = kind == "serial" ? OpenOutcome::kNotSerial : OpenOutcome::kOtherDevice;
        return d;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        d.os_error = errno;
        d.outcome = outcome_of_errno(errno, kind);
        complete_report(d);
        return d;
    }
    termios tio{};
    if (kind == "serial" && tcgetattr(fd, &tio) != 0) {
        d.outcome = OpenOutcome::kNotSerial;  // /dev/null and other character devices
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        d.outcome = OpenOutcome::kHeld;
    } else {
        d.outcome = OpenOutcome::kUsable;
    }
    close(fd);
    complete_report(d);
    return d;
}

}  // namespace

// Fills in what the library does not record: the holder's name, the owning group.
void complete_report(DeviceReport& d) {
    if (d.outcome == OpenOutcome::kHeld) {
        if (d.holder_pid == 0) d.holder_pid = find_holder(d.path);
        d.holder_name = command_name(d.holder_pid);
    }
    if (d.outcome == OpenOutcome::kNoPermission) d.group = owning_group(d.path);
}

std::vector<std::string> hid_reader_paths() {
    // KOVAX_QJ_HIDRAW replaces the scan, as in the library's open: a `:`-separated list.
    if (const char* listed = std::getenv("KOVAX_QJ_HIDRAW"); listed && *listed) {
        std::vector<std::string> paths;
        std::string item;
        std::istringstream in(listed);
        while (std::getline(in, item, ':'))
            if (!item.empty()) paths.push_back(item);
        return paths;
    }
    // The library's own scan: any bus, the IDs in either case, in numeric order.
    std::vector<std::string> paths;
    platform::scan_reader_nodes(
        "/sys/class/hidraw", "/dev", 64,
        [](const char* path, void* into) {
            static_cast<std::vector<std::string>*>(into)->push_back(path);
        },
        &paths);
    return paths;
}

std::vector<std::string> serial_port_paths(const std::string& dev, const std::string& sys_tty) {
    std::vector<std::string> paths;
    for (const char* prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
        const std::size_t n = std::strlen(prefix);
        std::vector<long> numbers;
        DIR* d = opendir(dev.c_str());
        if (!d) return paths;
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, prefix, n) != 0) continue;
            char* end = nullptr;
            const long number = std::strtol(e->d_name + n, &end, 10);
            if (end == e->d_name + n || *end != '\0') continue;
            // The kernel makes ttyS0 to ttyS31 whether or not a UART is there; one that it
            // found has a type other than 0 (PORT_UNKNOWN).
            if (std::strcmp(prefix, "ttyS") == 0) {
                const std::string type = first_line(sys_tty + "/" + e->d_name + "/type");
                if (type.empty() || type == "0") continue;
            }
            numbers.push_back(number);
        }
        closedir(d);
        std::sort(numbers.begin(), numbers.end());
        for (const long number : numbers) paths.push_back(dev + "/" + prefix + std::to_string(number));
    }
    return paths;
}

DeviceReport probe_serial(const std::string& path) {
    return probe("serial", path);
}

DeviceReport probe_hid(const std::string& path) {
    return probe("usb", path);
}

}  // namespace kq::tool
