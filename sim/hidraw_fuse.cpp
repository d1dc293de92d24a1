// The hidraw devices of kovax-sim over FUSE's low-level API: a directory of regular files
// whose ioctls the kernel hands to this process, so that a host opens, locks and talks to
// them with the same system calls as to /dev/hidraw<N>.
//
// A FUSE file that is not a CUSE device gets only restricted ioctls: the kernel takes the
// size and direction of the argument from the command's _IOC encoding, copies that many
// bytes in (for _IOC_WRITE) and out (for _IOC_READ), and refuses fuse_reply_ioctl_retry.
// The hidraw commands are all encoded that way, HIDIOCSFEATURE(len) and HIDIOCGFEATURE(len)
// with the report's length, so restricted ioctls carry them unchanged. The one loss:
// HIDIOCGRDESC is _IOR, so the caller's size field does not reach us and the whole
// descriptor is returned, with its size.
#define FUSE_USE_VERSION 35
#include "hidraw_fuse.h"

#include <errno.h>
#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "endpoints.h"

namespace kq::sim {

namespace {

// The reader: one vendor-defined feature report, ID 6, of 256 data bytes.
constexpr uint8_t kReaderDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x06,        //   Report ID (6)
    0x09, 0x01,        //   Usage (1)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x96, 0x00, 0x01,  //   Report Count (256)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};
// Any other device: a three-button mouse, input reports only.
constexpr uint8_t kMouseDescriptor[] = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
    0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
    0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0,
};
constexpr std::size_t kReportLength = 257;  // report ID and 256 data bytes
constexpr uint8_t kReportId = 6;

struct Device {
    std::string name;
    HidrawDeviceSetup setup;
    std::unique_ptr<HidEndpoint> endpoint;  // null: not the reader, no feature report
};

struct Server {
    explicit Server(Reader& r) : reader(r) {}
    Reader& reader;
    std::vector<Device> devices;
    int vanish_after_commands = -1;
    int failed_sets = 0;
    int failed_gets = 0;
    bool vanish = false;  // the serve loop unmounts at its next turn
};

Server& server_of(fuse_req_t req) {
    return *static_cast<Server*>(fuse_req_userdata(req));
}

// Inode 1 is the directory, 2 + i the device hidraw<i>.
Device* device_of(Server& s, fuse_ino_t ino) {
    if (ino < 2 || ino - 2 >= s.devices.size()) return nullptr;
    return &s.devices[ino - 2];
}

bool attributes(Server& s, fuse_ino_t ino, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_uid = geteuid();
    st->st_gid = getegid();
    if (ino == FUSE_ROOT_ID) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return true;
    }
    const Device* d = device_of(s, ino);
    if (!d) return false;
    // A regular file: a character device node would lead the kernel to a driver of its own.
    st->st_mode = S_IFREG | d->setup.mode;
    st->st_nlink = 1;
    return true;
}

bool take(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Server& s = server_of(req);
    if (parent == FUSE_ROOT_ID) {
        for (std::size_t i = 0; i < s.devices.size(); ++i) {
            if (s.devices[i].name != name) continue;
            fuse_entry_param e{};
            e.ino = 2 + i;
            attributes(s, e.ino, &e.attr);
            fuse_reply_entry(req, &e);
            return;
        }
    }
    fuse_reply_err(req, ENOENT);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    struct stat st;
    if (!attributes(server_of(req), ino, &st)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    fuse_reply_attr(req, &st, 0);
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    Server& s = server_of(req);
    if (ino != FUSE_ROOT_ID) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<std::string> names = {".", ".."};
    for (const Device& d : s.devices) names.push_back(d.name);
    std::vector<char> buf(size);
    std::size_t used = 0;
    for (std::size_t i = static_cast<std::size_t>(offset); i < names.size(); ++i) {
        struct stat st {};
        st.st_ino = i < 2 ? FUSE_ROOT_ID : 2 + (i - 2);
        st.st_mode = i < 2 ? S_IFDIR : S_IFREG;
        const std::size_t need = fuse_add_direntry(req, buf.data() + used, size - used,
                                                   names[i].c_str(), &st, off_t(i + 1));
        if (need > size - used) break;
        used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if (!device_of(server_of(req), ino)) {
        fuse_reply_err(req, ino == FUSE_ROOT_ID ? EISDIR : ENOENT);
        return;
    }
    fi->direct_io = 1;
    fi->nonseekable = 1;
    fuse_reply_open(req, fi);
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    fuse_reply_err(req, 0);
}

// HIDIOCSFEATURE(len): the report goes to the device; the result is its length. A report the
// device does not have is stalled (EPIPE), as a USB device does.
void set_feature(fuse_req_t req, Server& s, Device& d, std::size_t len, const uint8_t* in,
                 std::size_t in_size) {
    if (len == 0 || in_size < len) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (!d.endpoint || in[0] != kReportId || take(s.failed_sets)) {
        fuse_reply_err(req, EPIPE);
        return;
    }
    if (s.vanish_after_commands >= 0 &&
        s.reader.received.size() >= static_cast<std::size_t>(s.vanish_after_commands))
        s.vanish = true;  // this command is taken; its reply is never fetched
    d.endpoint->set_feature({in, std::min(len, kReportLength)});
    fuse_reply_ioctl(req, static_cast<int>(len), nullptr, 0);
}

// HIDIOCGFEATURE(len): byte 0 names the report; the device's report comes back, cut to len,
// and the result is the number of bytes returned, report ID included.
void get_feature(fuse_req_t req, Server& s, Device& d, std::size_t len, const uint8_t* in,
                 std::size_t in_size) {
    if (len == 0 || in_size < 1) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (!d.endpoint || in[0] != kReportId) {
        fuse_reply_err(req, EPIPE);
        return;
    }
    if (take(s.failed_gets)) {
        fuse_reply_err(req, EIO);
        return;
    }
    uint8_t report[kReportLength];
    d.endpoint->get_feature(report);
    const std::size_t n = std::min(len, kReportLength);
    fuse_reply_ioctl(req, static_cast<int>(n), report, n);
}

void op_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void*, fuse_file_info*, unsigned,
              const void* in_buf, size_t in_size, size_t out_size) {
    Server& s = server_of(req);
    Device* d = device_of(s, ino);
    if (!d || _IOC_TYPE(cmd) != 'H') {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    const std::span<const uint8_t> descriptor = d->endpoint
                                                    ? std::span<const uint8_t>(kReaderDescriptor)
                                                    : std::span<const uint8_t>(kMouseDescriptor);
    const auto* in = static_cast<const uint8_t*>(in_buf);
    const std::size_t len = _IOC_SIZE(cmd);
    const unsigned both = _IOC_READ | _IOC_WRITE;
    if (cmd == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(descriptor.size());
        fuse_reply_ioctl(req, 0, &size, sizeof size);
    } else if (cmd == HIDIOCGRDESC) {
        hidraw_report_descriptor r{};
        r.size = static_cast<uint32_t>(descriptor.size());
        std::memcpy(r.value, descriptor.data(), descriptor.size());
        fuse_reply_ioctl(req, 0, &r, std::min(sizeof r, out_size));
    } else if (cmd == HIDIOCGRAWINFO) {
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        info.vendor = static_cast<int16_t>(d->setup.vendor_id);
        info.product = static_cast<int16_t>(d->setup.product_id);
        fuse_reply_ioctl(req, 0, &info, sizeof info);
    } else if (_IOC_NR(cmd) == 0x04 && _IOC_DIR(cmd) == _IOC_READ) {  // HIDIOCGRAWNAME(len)
        const char* name = d->endpoint ? "kovax-sim reader" : "kovax-sim mouse";
        const std::size_t n = std::min(len, std::strlen(name) + 1);
        fuse_reply_ioctl(req, static_cast<int>(n), name, n);
    } else if (_IOC_NR(cmd) == 0x06 && _IOC_DIR(cmd) == both) {
        set_feature(req, s, *d, len, in, in_size);
    } else if (_IOC_NR(cmd) == 0x07 && _IOC_DIR(cmd) == both) {
        get_feature(req, s, *d, len, in, in_size);
    } else {
        fuse_reply_err(req, ENOTTY);
    }
}

}  // namespace

int serve_hidraw(Reader& reader, const HidrawOptions& options, const std::atomic<bool>& stop,
                 const std::function<void(const std::string&)>& ready,
                 const std::function<void()>& between) {
    const std::string& dir = options.dir;
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        std::fprintf(stderr, "kovax-sim: cannot mount hidraw devices on %s: /dev/fuse: %s\n",
                     dir.c_str(), std::strerror(errno));
        return 1;
    }
    Server s(reader);
    s.vanish_after_commands = options.vanish_after_commands;
    s.failed_sets = options.failed_sets;
    s.failed_gets = options.failed_gets;
    std::vector<HidrawDeviceSetup> setups = options.devices;
    if (setups.empty()) setups.emplace_back();
    for (std::size_t i = 0; i < setups.size(); ++i) {
        Device d;
        d.name = "hidraw" + std::to_string(i);
        d.setup = setups[i];
        if (d.setup.vendor_id == 0x10C4 && d.setup.product_id == 0x82CD)
            d.endpoint = std::make_unique<HidEndpoint>(reader);  // every reader one firmware
        s.devices.push_back(std::move(d));
    }

    fuse_lowlevel_ops ops{};
    ops.lookup = op_lookup;
    ops.getattr = op_getattr;
    ops.readdir = op_readdir;
    ops.open = op_open;
    ops.release = op_release;
    ops.ioctl = op_ioctl;
    // No flock operation: the kernel then keeps flock() locks itself, as for a device node.
    // The kernel checks the files' modes; other users reach the mount only as root.
    std::string mount_options = "fsname=kovax-sim,subtype=hidraw,default_permissions";
    if (geteuid() == 0) mount_options += ",allow_other";
    std::string arg0 = "kovax-sim", arg1 = "-o";
    char* argv[] = {arg0.data(), arg1.data(), mount_options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    mkdir(dir.c_str(), 0755);  // an existing directory stays as it is
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, &s);
    fuse_opt_free_args(&args);  // the parse may have made a copy of its own
    if (!se || fuse_session_mount(se, dir.c_str()) != 0) {
        std::fprintf(stderr, "kovax-sim: cannot mount hidraw devices on %s\n", dir.c_str());
        if (se) fuse_session_destroy(se);
        return 1;
    }
    ready(dir + "/hidraw0");

    fuse_buf buf{};
    const int fd = fuse_session_fd(se);
    while (!stop.load() && !fuse_session_exited(se) && !s.vanish) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            if (!(p.revents & POLLIN)) break;  // unmounted from outside
            const int n = fuse_session_receive_buf(se, &buf);
            if (n == -EINTR || n == -EAGAIN) continue;
            if (n <= 0) break;
            fuse_session_process_buf(se, &buf);
        }
        if (between) between();
    }
    std::free(buf.mem);
    if (s.vanish) {
        std::printf("hidraw: device gone\n");
        std::fflush(stdout);
    }
    // A file still open keeps the detached mount until its process closes it; its requests
    // fail from here on (ENOTCONN), as those of an unplugged device do.
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    return 0;
}

}  // namespace kq::sim
