// What the tool finds out about a device by itself on a POSIX system: whether it opens, who
// holds it (from /proc), the group that owns it, and the HID readers sysfs knows.
#include "devices.h"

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

// The HID_ID line a reader's hidraw node carries in sysfs: bus 0003 (USB), vendor, product.
constexpr const char* kReaderHidId = "HID_ID=0003:000010C4:000082CD";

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

std::string owning_group(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    const group* g = getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}


OpenOutcome outcome_of_errno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return OpenOutcome::kNoPermission;
        case EBUSY:
            return OpenOutcome::kHeld;
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
            return OpenOutcome::kNoDevice;
        default:
            return OpenOutcome::kFailed;
    }
}

DeviceReport probe(const std::string& kind, const std::string& path) {
    DeviceReport d;
    d.kind = kind;
    d.path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        d.os_error = errno;
        d.outcome = outcome_of_errno(errno);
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
        d.outcome = outcome_of_errno(errno);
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
    std::vector<std::pair<int, std::string>> found;
    DIR* d = opendir("/sys/class/hidraw");
    if (!d) return {};
    while (dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
        std::ifstream uevent(std::string("/sys/class/hidraw/") + e->d_name + "/device/uevent");
        std::string line;
        bool reader = false;
        while (std::getline(uevent, line)) reader = reader || line == kReaderHidId;
        if (reader) found.emplace_back(std::atoi(e->d_name + 6), std::string("/dev/") + e->d_name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(f.second);
    return paths;
}

DeviceReport probe_serial(const std::string& path) {
    return probe("serial", path);
}

DeviceReport probe_hid(const std::string& path) {
    return probe("usb", path);
}

}  // namespace kq::tool
