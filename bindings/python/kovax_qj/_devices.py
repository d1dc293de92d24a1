"""Why a reader could not be opened, device by device, in words: the HID readers the system
knows (through sysfs, so that one this user may not open is found too) and the serial port
the open tries, each looked at without sending anything."""

import errno
import fcntl
import grp
import os
import stat
import termios

# The HID_ID line of a reader's hidraw node in sysfs: bus 0003 (USB), vendor, product.
READER_HID_ID = "HID_ID=0003:000010C4:000082CD"


def com1_path():
    """The device COM1 stands for: KOVAX_QJ_COM1, else /dev/ttyS0."""
    return os.environ.get("KOVAX_QJ_COM1") or "/dev/ttyS0"


def hid_reader_paths():
    """The /dev/hidrawN nodes of the readers, in numeric order."""
    base = "/sys/class/hidraw"
    found = []
    try:
        names = os.listdir(base)
    except OSError:
        return []
    for name in names:
        try:
            with open(os.path.join(base, name, "device", "uevent")) as f:
                if READER_HID_ID in f.read().split("\n"):
                    found.append((int(name[6:]) if name[6:].isdigit() else 0, "/dev/" + name))
        except OSError:
            continue
    return [path for _, path in sorted(found)]


def _holder(path):
    """The process holding a lock on the device (from /proc/locks), else 0."""
    try:
        st = os.stat(path)
        with open("/proc/locks") as f:
            lines = f.read().splitlines()
    except OSError:
        return 0
    for line in lines:
        parts = line.split()
        if len(parts) > 1 and parts[1] == "->":
            del parts[1]
        if len(parts) < 6:
            continue
        try:
            major, minor, inode = parts[5].split(":")
            if (int(major, 16), int(minor, 16), int(inode)) == (
                    os.major(st.st_dev), os.minor(st.st_dev), st.st_ino):
                pid = int(parts[4])
                if pid != os.getpid():
                    return pid
        except ValueError:
            continue
    return 0


def _command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def _group(path):
    try:
        gid = os.stat(path).st_gid
        return grp.getgrgid(gid).gr_name
    except (OSError, KeyError):
        return "dialout"


def reason(state, path, holder=0, error=0):
    """The words for a device's state, as kovax prints them."""
    if state == "denied":
        return ("permission denied (install the udev rules, or add yourself to the group that "
                "owns it: %s)" % _group(path))
    if state == "held":
        if holder:
            name = _command_name(holder)
            return "held by process %d" % holder + (" (%s)" % name if name else "")
        return "held by another program"
    return {
        "usable": "usable",
        "no_device": "no such device",
        "not_serial": "not a serial port",
        "not_answering": "no answer from the reader",
        "other_device": "not a reader of this library",
    }.get(state, "cannot be opened: " + os.strerror(error) if error else "cannot be opened")


def probe(path, kind="serial"):
    """What opening the device would meet: a dict with kind, path, state, reason and, for a
    held one, holder_pid. "usable" means it can be opened (not that a reader answers)."""
    state, error, holder = "failed", 0, 0
    try:
        st = os.stat(path)
        if not stat.S_ISCHR(st.st_mode):
            state = "not_serial" if kind == "serial" else "other_device"
        else:
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
            try:
                if kind == "serial":
                    termios.tcgetattr(fd)
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                state = "usable"
            except termios.error:
                state = "not_serial"  # /dev/null and other character devices
            except OSError:
                state = "held"
            finally:
                os.close(fd)
    except OSError as e:
        error = e.errno
        state = {errno.EACCES: "denied", errno.EPERM: "denied", errno.EBUSY: "held",
                 errno.ENOENT: "no_device", errno.ENXIO: "no_device", errno.ENODEV: "no_device",
                 errno.ENOTDIR: "no_device"}.get(e.errno, "failed")
    if state == "held":
        holder = _holder(path)
    found = {"kind": kind, "path": path, "state": state,
             "reason": reason(state, path, holder, error)}
    if holder:
        found["holder_pid"] = holder
    return found


class HidReadersHeld:
    """While it lives, every HID reader node this process can open is locked, so that the
    library's open (which skips locked devices) goes straight to the serial port."""

    def __init__(self):
        self._fds = []

    def __enter__(self):
        for path in hid_reader_paths():
            try:
                fd = os.open(path, os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
            except OSError:
                continue  # the library cannot open it either
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                self._fds.append(fd)
            except OSError:
                os.close(fd)
        return self

    def __exit__(self, *exc):
        for fd in self._fds:
            os.close(fd)
        self._fds = []
        return False
