"""Reader connection: opening and closing the reader, and the HID reply time-out."""

import ctypes

from . import _library
from .status import NO_ANSWER, NoReaderError


def open_reader():
    """rf_usbopen: a USB HID reader first, else COM1. Returns the handle."""
    handle = _library.function("rf_usbopen", ctypes.c_int32)()
    if handle <= 0:
        raise NoReaderError(handle, NO_ANSWER if handle == 0 else None, "rf_usbopen")
    return handle


def close_reader(handle):
    """rf_usbclose: returns its status (0, or -1 for a handle that could not be closed)."""
    return _library.function("rf_usbclose", ctypes.c_int16, ctypes.c_int32)(handle)


def usb_set_timeouts(timeout_ms):
    """Sets the HID reply time-out in ms (every HID open restores 5000)."""
    _library.unsigned(timeout_ms, 32, "timeout_ms")
    _library.function("usb_set_timeouts", None, ctypes.c_uint32)(timeout_ms)
