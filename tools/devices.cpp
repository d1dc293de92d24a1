// Finding out why a device could not be opened: the library's record of the last open, and
// the tool's own look at device nodes, sysfs and the lock table.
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

// Fills in what the library does not record: the holder's name, the owning group.
void complete(DeviceReport& d) {
    if (d.outcome == OpenOutcome::kHeld) {
        if (d.holder_pid == 0) d.holder_pid = find_holder(d.path);
        d.holder_name = command_name(d.holder_pid);
    }
    if (d.outcome == OpenOutcome::kNoPermission) d.group = owning_group(d.path);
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
        complete(d);
        return d;
    }
    if (!S_ISCHR(st.st_mode)) {
        d.outcome = kind == "serial" ? OpenOutcome::kNotSerial : OpenOutcome::kOtherDevice;
        return d;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        d.os_error = errno;
        d.outcome = outcome_of_errno(errno);
        complete(d);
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
    complete(d);
    return d;
}

}  // namespace

std::string reason_words(const DeviceReport& d) {
    switch (d.outcome) {
        case OpenOutcome::kUsable:
            return d.status_text.empty() ? "usable" : "usable, reader status " + d.status_text;
        case OpenOutcome::kNoPermission:
            return "permission denied (install the udev rules, or add yourself to the group "
                   "that owns it: " +
                   (d.group.empty() ? std::string("dialout") : d.group) + ")";
        case OpenOutcome::kHeld:
            if (d.holder_pid > 0)
                return "held by process " + std::to_string(d.holder_pid) +
                       (d.holder_name.empty() ? "" : " (" + d.holder_name + ")");
            return "held by another program";
        case OpenOutcome::kNoDevice:
            return "no such device";
        case OpenOutcome::kNotSerial:
            return "not a serial port";
        case OpenOutcome::kNotAnswering:
            return "no answer from the reader";
        case OpenOutcome::kOtherDevice:
            return "not a reader of this library";
        case OpenOutcome::kFailed:
            break;
    }
    return d.os_error ? std::string("cannot be opened: ") + std::strerror(d.os_error)
                      : "cannot be opened";
}

std::vector<std::string> hid_reader_paths() {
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

std::vector<DeviceReport> explain_open(int open_status, bool hid,
                                       const std::vector<std::string>& serial_paths) {
    std::vector<DeviceReport> out;
    for (std::size_t i = 0; i < link::open_attempt_count(); ++i) {
        const link::OpenAttempt& a = link::open_attempt(i);
        DeviceReport d;
        d.kind = a.kind == link::DeviceKind::kHid ? "usb" : "serial";
        d.path = a.path;
        d.outcome = a.outcome;
        d.os_error = a.os_error;
        d.holder_pid = a.holder_pid;
        complete(d);
        out.push_back(d);
    }
    if (!out.empty()) return out;
    // The library kept no record: look at the devices it would have tried.
    if (hid)
        for (const std::string& p : hid_reader_paths()) out.push_back(probe_hid(p));
    for (const std::string& p : serial_paths) {
        DeviceReport d = probe_serial(p);
        if (d.outcome == OpenOutcome::kUsable && open_status <= 0)
            d.outcome = OpenOutcome::kNotAnswering;
        out.push_back(d);
    }
    return out;
}

std::string com1_path() {
    const char* env = std::getenv("KOVAX_QJ_COM1");
    return env && *env ? env : "/dev/ttyS0";
}

std::string describe_devices(const std::vector<DeviceReport>& devices) {
    std::string out;
    for (const DeviceReport& d : devices) out += "\n  " + d.path + ": " + reason_words(d);
    return out;
}

}  // namespace kq::tool
