"""Hex text conversion and DES, on the host, and the reader's own DES unit."""

import ctypes

from . import _library
from . import _types as t
from .status import check


def hex_a(data):
    """Returns `data` (bytes, at most 255 of them) as a str of upper-case hex digits, two for each
    byte; converted on the host."""
    buf = t.data(data, "data", max_size=255)
    out = ctypes.create_string_buffer(2 * len(data) + 1)
    _library.function("hex_a", t.status, t.bytes_p, t.char_p, t.i32)(buf, out, len(data))
    return out.value.decode("ascii")


_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")


def a_hex(text):
    """Converts hex text (a str of an even number of digits, either case, at most 254) on the
    host; returns the bytes. Raises TypeError for a value that is not a str (bytes included)
    and ValueError for any other text, before the library is called."""
    if not isinstance(text, str):
        raise TypeError("text must be a str, not %s" % type(text).__name__)
    if len(text) % 2 or len(text) > 254:
        raise ValueError("text must be an even number of hex digits (at most 254)")
    bad = [c for c in text if c not in _HEX_DIGITS]
    if bad:
        raise ValueError("text holds %r, which is not a hex digit" % bad[0])
    out = t.buffer(len(text) // 2 + 1)
    check(_library.function("a_hex", t.status, t.char_p, t.bytes_p, t.i32)(
        t.text(text, "text"), out, len(text)), "a_hex")
    return bytes(out)[:len(text) // 2]


def _des(name, key, data):
    buf = t.data(data, "data", max_size=0xFFFF)
    size = (len(data) + 7) // 8 * 8
    out = t.buffer(max(size, 1))  # a buffer even for b"": the library takes no null pointer
    check(_library.function(name, t.status, t.bytes_p, t.bytes_p, t.i32, t.bytes_p)(
        t.data(key, "key", 8), buf, len(data), out), name)
    return bytes(out)[:size]


def encrypt(key, data):
    """Enciphers `data` (0 to 65535 bytes) with single DES and `key` (8 bytes) on the host,
    electronic codebook, the last block completed with zeros: returns the cipher text, bytes,
    data's length rounded up to a multiple of 8."""
    return _des("rf_encrypt", key, data)


def decrypt(key, data):
    """Deciphers `data` (0 to 65535 bytes) with single DES and `key` (8 bytes) on the host, the
    inverse of encrypt on whole blocks: returns the plain text, bytes, data's length rounded up
    to a multiple of 8 (a short last block is completed with zeros first)."""
    return _des("rf_decrypt", key, data)


class ReaderDes:
    """Methods of Reader for the reader's DES unit."""

    def des_op(self, block):
        """Runs one block, `block` (8 bytes), through the reader's DES unit with the reader's own
        key (no key is sent): returns the 8 bytes it gives back."""
        out = t.buffer(8)
        check(_library.function("des_op", t.status, t.handle, t.i32, t.bytes_p, t.bytes_p)(
            self.handle, 0, t.data(block, "block", 8), out), "des_op")
        return bytes(out)
