"""ctypes helpers shared by the family modules: argument checks and buffers."""

import ctypes
import sys

from . import _library

u8 = ctypes.c_ubyte
u16 = ctypes.c_ushort
u32 = ctypes.c_uint32
i16 = ctypes.c_int16
i32 = ctypes.c_int32
handle = ctypes.c_int32
status = ctypes.c_int16
bytes_p = ctypes.POINTER(ctypes.c_ubyte)
u16_p = ctypes.POINTER(ctypes.c_ushort)
u32_p = ctypes.POINTER(ctypes.c_uint32)
char_p = ctypes.c_char_p

byte = _library.byte
unsigned = _library.unsigned
in_range = _library.in_range
one_of = _library.one_of


def data(value, what, size=None, min_size=0, max_size=None):
    """Bytes in: a bytes-like value of `size` bytes (or min_size to max_size), as a buffer."""
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("%s must be bytes, not %s" % (what, type(value).__name__))
    value = bytes(value)
    if size is not None and len(value) != size:
        raise ValueError("%s must be %d bytes, not %d" % (what, size, len(value)))
    if len(value) < min_size or (max_size is not None and len(value) > max_size):
        raise ValueError("%s must be %d to %s bytes, not %d" % (what, min_size, max_size, len(value)))
    return (ctypes.c_ubyte * max(len(value), 1)).from_buffer_copy(value or b"\0")


def buffer(size):
    """Room for `size` bytes out."""
    return (ctypes.c_ubyte * size)()


def text(value, what, max_len=None):
    """ASCII text in, as a NUL-terminated char array."""
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s" % (what, type(value).__name__))
    raw = value.encode("ascii")
    if max_len is not None and len(raw) > max_len:
        raise ValueError("%s must be at most %d characters" % (what, max_len))
    return ctypes.create_string_buffer(raw)


_HEX = frozenset("0123456789abcdefABCDEF")


def hex_text(value, what, digits):
    """Hex text in: exactly `digits` hex digits (either case), checked here so that a bad
    digit is a ValueError before anything is sent, as a NUL-terminated char array."""
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s" % (what, type(value).__name__))
    if len(value) != digits or not set(value) <= _HEX:
        raise ValueError("%s must be %d hex digits, not %r" % (what, digits, value))
    return ctypes.create_string_buffer(value.encode("ascii"))


def serial_in(value, what="snr"):
    """A 4-byte serial number in (bytes, as the anticollision gave them) as its kq_ulong."""
    return int.from_bytes(bytes(data(value, what, 4)), sys.byteorder)


def serial_out(number):
    """The 4 serial-number bytes of a kq_ulong, in memory order."""
    return int(number).to_bytes(4, sys.byteorder)


def uid_in(value, needed):
    """An ISO 15693 UID (8 bytes); zeros when the command does not read it."""
    if value is None:
        if needed:
            raise ValueError("uid is needed with mode bit 1 (address flag) set")
        return data(bytes(8), "uid", 8)
    return data(value, "uid", 8)
