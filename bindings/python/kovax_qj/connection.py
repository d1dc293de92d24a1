"""Reader connection: opening and closing the reader, and the HID reply time-out."""

import ctypes
import os

from . import _library
from .reader_config import _status_of
from .status import NO_ANSWER, NoReaderError


def _devices():
    """The module that says why a device does not open: the POSIX probes (fcntl, termios,
    grp), loaded only when an open needs them; where those cannot be imported (Windows),
    the one that asks Windows about the COM port."""
    if os.name != "nt":
        try:
            from . import _devices as devices_module

            return devices_module
        except ImportError:
            pass
    from . import _devices_windows

    return _devices_windows


def _explain(serial_paths, hid=True):
    """The devices an open tried and why each failed: the HID readers the system lists (when
    `hid`), then the serial ports given; an openable port after a failed open is one whose
    reader is silent."""
    d = _devices()
    found = [d.probe(p, "usb") for p in d.hid_reader_paths()] if hid else []
    for path in serial_paths:
        port = d.probe(path, "serial")
        if port["state"] == "usable":
            port["state"], port["reason"] = "not_answering", d.reason("not_answering", path)
        found.append(port)
    return found


def _no_reader(handle, devices):
    return NoReaderError(handle, NO_ANSWER if handle == 0 else None, "rf_usbopen", devices)


def open_reader():
    """Opens the reader as the library does: a USB HID reader first, else COM1 (on Linux the
    device $KOVAX_QJ_COM1 names, else /dev/ttyS0). Returns the handle.

    Raises NoReaderError when none opens; its devices name each device tried and why it
    failed."""
    handle = _library.function("rf_usbopen", ctypes.c_int32)()
    if handle <= 0:
        raise _no_reader(handle, _explain([_devices().com1_path()]))
    return handle


def _same_device(handle, port):
    """Whether the open handle (a descriptor on Linux) is the device `port`."""
    try:
        return os.path.samefile("/proc/self/fd/%d" % handle, port)
    except OSError:
        return False


def open_port(port):
    """The serial reader on `port` only: the library's open with COM1 pointed at the port
    for this call (KOVAX_QJ_COM1 is put back afterwards) and every HID reader held, so that
    none is preferred. Returns the handle; NoReaderError names the port and why it failed."""
    if os.name == "nt":  # pragma: no cover - the Windows library opens COM1 itself
        raise NotImplementedError("Reader(port=...) names a device on Linux only")
    before = os.environ.get("KOVAX_QJ_COM1")
    os.environ["KOVAX_QJ_COM1"] = port  # read by the library at every open
    try:
        with _devices().HidReadersHeld():
            handle = _library.function("rf_usbopen", ctypes.c_int32)()
    finally:
        if before is None:
            del os.environ["KOVAX_QJ_COM1"]
        else:
            os.environ["KOVAX_QJ_COM1"] = before
    if handle > 0 and not _same_device(handle, port):
        # A HID reader this process could not hold was opened instead.
        close_reader(handle)
        handle = -32
    if handle <= 0:
        raise _no_reader(handle, _explain([port], hid=False))
    return handle


def close_reader(handle):
    """Closes the library's handle `handle` (an int) without sending anything: returns the
    library's status, 0, or -1 for a handle that could not be closed."""
    return _library.function("rf_usbclose", ctypes.c_int16, ctypes.c_int32)(handle)


def _answering(d):
    """A serial port that can be opened, as kovax devices reports it: whether a reader answers
    there (its status query) and its status text."""
    try:
        handle = open_port(d["path"])
    except NoReaderError as e:  # the port's state as the failed open left it
        return dict(e.devices[-1])
    except NotImplementedError:  # no open by port on this system: what the probe saw
        return d
    try:
        status, raw = _status_of(handle)
        text = raw.decode("latin-1") if status == 0 else ""
    finally:
        close_reader(handle)
    found = dict(d)
    if text:
        found["reason"] = "usable, reader status " + text
        found["status_text"] = text
    return found


def devices():
    """Lists the devices the library's open tries, in its order, with the states kovax devices
    gives them: every HID reader the system knows, then the serial port COM1. Returns a list
    of dicts: kind ("usb" or "serial"), path, state ("usable", "denied", "held", "no_device",
    "not_serial", "not_answering", "failed"), reason (in words), and holder_pid for a held
    device. A serial port that opens is asked for the reader's status (usable, with
    status_text, when a reader answers; else not_answering); nothing else is sent."""
    d = _devices()
    found = [d.probe(p, "usb") for p in d.hid_reader_paths()]
    serial = d.probe(d.com1_path(), "serial")
    found.append(_answering(serial) if serial["state"] == "usable" else serial)
    return found


def usb_set_timeouts(timeout_ms):
    """Sets the HID reply time-out in ms (`timeout_ms`, 0 to 2**32 - 1); every HID open restores
    5000. Returns None."""
    _library.unsigned(timeout_ms, 32, "timeout_ms")
    _library.function("usb_set_timeouts", None, ctypes.c_uint32)(timeout_ms)
