"""Finding and loading the kovax_qj shared library, and declaring its functions."""

import ctypes
import ctypes.util
import os
import struct
import sys

_NAMES = ["kovax_qj.dll"] if os.name == "nt" else ["libkovax_qj.so.1", "libkovax_qj.so"]
_loaded = None
_functions = {}


def _candidates():
    """Where the library is looked for, in order."""
    setting = os.environ.get("KOVAX_QJ_LIBRARY")
    if setting:
        # A setting names the one library to use; nothing else is tried.
        return [setting]
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, n) for n in _NAMES]
    try:
        from . import _location  # written by the install: where the library went

        found.append(os.path.normpath(os.path.join(here, _location.LIBRARY)))
    except ImportError:
        pass
    # Last, the system's own search (LD_LIBRARY_PATH, ld.so.cache, PATH on Windows).
    found.extend(_NAMES)
    system = ctypes.util.find_library("kovax_qj")
    if system:
        found.append(system)
    return found


def library():
    """The loaded library, loaded on first use; OSError when it cannot be found."""
    global _loaded
    if _loaded is None:
        loader = ctypes.WinDLL if os.name == "nt" else ctypes.CDLL  # stdcall on Windows
        tried = []
        for path in _candidates():
            if os.sep in path and not os.path.exists(path):
                tried.append(path + " (missing)")
                continue
            try:
                _loaded = loader(path)
                break
            except OSError as e:
                if getattr(e, "winerror", None) == 193:  # ERROR_BAD_EXE_FORMAT
                    bits = 8 * struct.calcsize("P")
                    e = "a DLL of the other width: this is a %d-bit Python, which needs the " \
                        "DLL of the %s folder" % (bits, "x64" if bits == 64 else "x86")
                tried.append("%s (%s)" % (path, e))
        if _loaded is None:
            raise OSError(
                "kovax_qj: cannot load the kovax_qj library; set KOVAX_QJ_LIBRARY to its "
                "path. Tried: " + "; ".join(tried)
            )
    return _loaded


def function(name, restype, *argtypes):
    """The export `name` with its C prototype, declared once."""
    f = _functions.get(name)
    if f is None:
        f = getattr(library(), name)
        f.restype = restype
        f.argtypes = list(argtypes)
        _functions[name] = f
    return f


def _an_int(value, what):
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError("%s must be an int, not %s" % (what, type(value).__name__))


def in_range(value, low, high, what):
    """An int from low to high: TypeError for a value that is not an int, ValueError for one
    outside the range (checked before the library is called, which would cut or refuse it)."""
    _an_int(value, what)
    if not low <= value <= high:
        raise ValueError("%s must be an int from %d to %d, not %r" % (what, low, high, value))
    return value


def one_of(value, allowed, what):
    """An int that must be one of `allowed` (the library refuses the others)."""
    _an_int(value, what)
    if value not in allowed:
        raise ValueError("%s must be %s or %d, not %r" % (
            what, ", ".join(str(a) for a in allowed[:-1]), allowed[-1], value))
    return value


def byte(value, what):
    """An int that must fit one byte (the library would cut it silently)."""
    return in_range(value, 0, 0xFF, what)


def unsigned(value, bits, what):
    """An int that must fit `bits` unsigned bits."""
    return in_range(value, 0, (1 << bits) - 1, what)


if sys.byteorder != "little":  # pragma: no cover - the library's targets are little-endian
    raise ImportError("kovax_qj supports little-endian machines only")
