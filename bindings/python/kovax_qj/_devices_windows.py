"""Why a reader could not be opened, on a system without the POSIX probes (Windows): the COM
port the open tries, looked at by opening it (nothing is sent). Windows says nothing a
program may read about a port's holder, and the HID readers are found by the library's own
enumeration only, so none is listed here."""

import os

# What the library's open calls COM1 on Windows.
COM1 = "COM1"

# Windows error codes of CreateFile on a COM port, and the state each one means.
_STATES = {
    2: "no_device",    # ERROR_FILE_NOT_FOUND: no such port
    3: "no_device",    # ERROR_PATH_NOT_FOUND
    5: "held",         # ERROR_ACCESS_DENIED: another program has the port open
    32: "held",        # ERROR_SHARING_VIOLATION
}


def com1_path():
    """The port the library's open tries: COM1."""
    return COM1


def hid_reader_paths():
    """No HID readers are listed: only the library's enumeration finds them on Windows."""
    return []


def reason(state, path="", holder=0, error=0):
    """The words for a device's state, as kovax.exe prints them."""
    del path, holder  # Windows names no holder of a port
    if state == "held":
        return "held by another program (close it, or see Device Manager, Ports (COM & LPT))"
    if state == "no_device":
        return "no such port (Device Manager, Ports (COM & LPT), lists the COM ports)"
    return {
        "usable": "usable",
        "not_answering": "no answer from the reader",
    }.get(state, "cannot be opened (Windows error %d)" % error if error else "cannot be opened")


def state_of_error(error):
    """The state a CreateFile failure with Windows error `error` means."""
    return _STATES.get(error, "failed")


def _open_error(path):
    """0 when the port opens (it is closed again at once), else the Windows error; None where
    the Win32 API is not there to ask."""
    try:
        import ctypes
        from ctypes import wintypes

        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    except (ImportError, AttributeError, OSError):
        return None
    create = kernel32.CreateFileW
    create.restype = wintypes.HANDLE
    create.argtypes = [wintypes.LPCWSTR, wintypes.DWORD, wintypes.DWORD, ctypes.c_void_p,
                       wintypes.DWORD, wintypes.DWORD, wintypes.HANDLE]
    name = path if path.startswith("\\\\.\\") else "\\\\.\\" + path
    handle = create(name, 0xC0000000, 0, None, 3, 0, None)  # read/write, exclusive, existing
    if handle in (None, wintypes.HANDLE(-1).value):
        return ctypes.get_last_error()
    kernel32.CloseHandle(wintypes.HANDLE(handle))
    return 0


def probe(path, kind="serial"):
    """What opening the port would meet: a dict with kind, path, state and reason."""
    error = _open_error(path) if os.name == "nt" else None
    if error is None:
        state = "failed"
    elif error == 0:
        state = "usable"
    else:
        state = state_of_error(error)
    return {"kind": kind, "path": path, "state": state,
            "reason": reason(state, path, 0, error or 0)}


class HidReadersHeld:
    """Nothing to hold: no HID reader is listed."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False
