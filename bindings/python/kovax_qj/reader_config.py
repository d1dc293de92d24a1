"""Reader configuration and status: the reader's status text, configuration bytes, reset,
control bits, port byte, protocol and work mode, and the serial check mode."""

import ctypes

from . import _library
from .status import check

_u8 = ctypes.c_ubyte
_h = ctypes.c_int32
_st = ctypes.c_int16

CHECK_XOR = 0x00
CHECK_CRC16 = 0x01
CHECK_CRC8 = 0x81
_CHECK_MODES = (CHECK_XOR, CHECK_CRC16, CHECK_CRC8)  # the library refuses any other mode


def lib_ver():
    """Returns the version text of the loaded library, a str such as "KOVAX#DRV-QJV1.0.0"; nothing
    is sent to a reader."""
    buf = ctypes.create_string_buffer(32)
    _library.function("lib_ver", _st, ctypes.c_char_p)(buf)
    return buf.value.decode("ascii")


def set_host_check(mode):
    """Sets only the library's serial check mode (CHECK_XOR, CHECK_CRC16 or CHECK_CRC8: 0, 1 or
    0x81), not the reader's (comm_check agrees one with the reader). Returns None; ValueError
    for any other mode, before the library is called."""
    check(_library.function("set_host_check", _st, _u8)(
        _library.one_of(mode, _CHECK_MODES, "mode")), "set_host_check")


def set_host_485(flag):
    """Sets the library's RS-485 flag (true or false). Returns None."""
    check(_library.function("set_host_485", _st, _u8)(1 if flag else 0), "set_host_485")


def _status_of(handle):
    """The reader's status query on `handle`: the library's status and the status text (bytes,
    cut at its first NUL; empty unless the status is 0)."""
    buf = (ctypes.c_ubyte * 256)()  # room for any reply
    f = _library.function("rf_get_status", _st, _h, ctypes.POINTER(ctypes.c_ubyte))
    status = f(handle, buf)
    return status, bytes(buf).split(b"\0", 1)[0] if status == 0 else b""


class ReaderConfig:
    """Methods of Reader for the reader's configuration and status."""

    def _byte_command(self, name, value, what):
        f = _library.function(name, _st, _h, _u8)
        check(f(self.handle, _library.byte(value, what)), name)

    def get_status(self):
        """Returns the reader's status text as bytes (its first four characters name the kind of
        reader)."""
        status, text = _status_of(self.handle)
        check(status, "rf_get_status")
        return text

    def config(self, flags, baud):
        """Sends the reader its two configuration bytes, `flags` and `baud` (each 0 to 255).
        Returns None."""
        f = _library.function("rf_config", _st, _h, _u8, _u8)
        check(f(self.handle, _library.byte(flags, "flags"), _library.byte(baud, "baud")),
              "rf_config")

    def reset(self, msec):
        """Resets the reader with its 16-bit parameter `msec` (0 to 65535). Returns None."""
        f = _library.function("rf_reset", _st, _h, ctypes.c_ushort)
        check(f(self.handle, _library.unsigned(msec, 16, "msec")), "rf_reset")

    def set_control_bit(self, bit):
        """Sets the reader's control bit `bit` (0 to 255). Returns None."""
        self._byte_command("rf_set_control_bit", bit, "bit")

    def clr_control_bit(self, bit):
        """Clears the reader's control bit `bit` (0 to 255). Returns None."""
        self._byte_command("rf_clr_control_bit", bit, "bit")

    def setport(self, value):
        """Writes the reader's port byte (`value`, 0 to 255). Returns None."""
        self._byte_command("rf_setport", value, "value")

    def getport(self):
        """Reads the reader's port byte: returns it as an int (0 to 255)."""
        out = ctypes.c_ubyte(0)
        f = _library.function("rf_getport", _st, _h, ctypes.POINTER(ctypes.c_ubyte))
        check(f(self.handle, ctypes.byref(out)), "rf_getport")
        return out.value

    def comm_check(self, mode):
        """Agrees a serial check mode with the reader (CHECK_XOR, CHECK_CRC16 or CHECK_CRC8: 0, 1
        or 0x81). Returns None; ValueError for any other mode, nothing sent."""
        self._byte_command("rf_comm_check", _library.one_of(mode, _CHECK_MODES, "mode"), "mode")

    def set_485(self, value):
        """Writes the reader's RS-485 setting byte (`value`, 0 to 255). Returns None."""
        self._byte_command("rf_set_485", value, "value")

    def select_protocal(self, protocol):
        """Chooses the reader's protocol (`protocol`, 0 to 255; the name is the library's
        spelling). Returns None."""
        self._byte_command("rf_select_protocal", protocol, "protocol")

    def set_work_mode(self, mode):
        """Sets the reader's work mode (`mode`, 0 to 255); the reader gets the same command as from
        select_protocal. Returns None."""
        self._byte_command("set_work_mode", mode, "mode")
