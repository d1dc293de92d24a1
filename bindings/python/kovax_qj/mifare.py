"""MIFARE Classic: card selection, keys and authentication, block and value operations,
access conditions and the high-level one-call operations. Serial numbers are the 4 bytes of
an anticollision as they arrived; keys are 6 bytes, blocks 16."""

import ctypes

from . import _library
from . import _types as t
from .iso15693 import get_datalen
from .status import check


def _f(name, *argtypes):
    return _library.function(name, t.status, t.handle, *argtypes)


def set_reader_mode(mode):
    """Chooses the sector rows load_key sends (0 or 1); returns the mode stored."""
    return _library.function("Set_Reader_Mode", t.i32, t.u8)(t.byte(mode, "mode"))


class Mifare:
    """Methods of Reader for MIFARE Classic cards."""

    # ---- selection

    def _request(self, name, mode):
        tagtype = ctypes.c_ushort(0)
        check(_f(name, t.u8, t.u16_p)(self.handle, t.byte(mode, "mode"), ctypes.byref(tagtype)),
              name)
        return tagtype.value

    def request(self, mode=0):
        """The card type (an int) of the cards in the field; mode 1 wakes halted cards."""
        return self._request("rf_request", mode)

    def request_std(self, mode=0):
        return self._request("rf_request_std", mode)

    def anticoll(self):
        """The serial number (4 bytes) of one card."""
        snr = ctypes.c_uint32(0)
        check(_f("rf_anticoll", t.u8, t.u32_p)(self.handle, 0, ctypes.byref(snr)), "rf_anticoll")
        return t.serial_out(snr.value)

    def select(self, snr):
        """Selects the card; returns the first byte of its answer (the SAK)."""
        size = t.buffer(4)
        check(_f("rf_select", t.u32, t.bytes_p)(self.handle, t.serial_in(snr), size), "rf_select")
        return size[0]

    def halt(self):
        check(_f("rf_halt")(self.handle), "rf_halt")

    def anticoll_level(self, level):
        out = t.buffer(4)
        check(_f("rf_anticoll_level", t.u8, t.bytes_p)(self.handle, t.byte(level, "level"), out),
              "rf_anticoll_level")
        return bytes(out)[:min(4, get_datalen())]  # the bytes that arrived, as copied

    def select_2(self, snr):
        size = t.buffer(4)
        check(_f("rf_select_2", t.bytes_p, t.bytes_p)(self.handle, t.data(snr, "snr", 4), size),
              "rf_select_2")
        return size[0]

    def card(self, mode=0):
        """Request, anticollision and select: the serial number (4 bytes)."""
        snr = ctypes.c_uint32(0)
        check(_f("rf_card", t.u8, t.u32_p)(self.handle, t.byte(mode, "mode"), ctypes.byref(snr)),
              "rf_card")
        return t.serial_out(snr.value)

    def get_snr(self):
        """The 7-byte serial number of a double-size-serial card."""
        out = t.buffer(7)
        check(_f("rf_get_snr", t.bytes_p)(self.handle, out), "rf_get_snr")
        return bytes(out)

    # ---- keys and authentication

    def load_key(self, mode, secnr, key):
        check(_f("rf_load_key", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(secnr, "secnr"), t.data(key, "key", 6)),
            "rf_load_key")

    def load_key_hex(self, mode, secnr, hexkey):
        check(_f("rf_load_key_hex", t.u8, t.u8, t.char_p)(
            self.handle, t.byte(mode, "mode"), t.byte(secnr, "secnr"), t.hex_text(hexkey, "hexkey", 12)),
            "rf_load_key_hex")

    def authentication(self, mode, secnr):
        """Authenticates with the stored key of (mode, secnr); modes 0-3 key A, 4-7 key B.
        Returns None."""
        check(_f("rf_authentication", t.u8, t.u8)(self.handle, t.in_range(mode, 0, 7, "mode"),
                                                  t.byte(secnr, "secnr")), "rf_authentication")

    def authentication_key(self, mode, addr, key):
        """Authenticates with `key` (6 bytes) given in the call; mode 0 to 7. Returns None."""
        check(_f("rf_authentication_key", t.u8, t.u8, t.bytes_p)(
            self.handle, t.in_range(mode, 0, 7, "mode"), t.byte(addr, "addr"), t.data(key, "key", 6)),
            "rf_authentication_key")

    def authentication_2(self, mode, keynr, blocknr):
        check(_f("rf_authentication_2", t.u8, t.u8, t.u8)(
            self.handle, t.byte(mode, "mode"), t.byte(keynr, "keynr"), t.byte(blocknr, "blocknr")),
            "rf_authentication_2")

    def hl_authentication(self, reqmode, snr, authmode, secnr):
        check(_f("rf_HL_authentication", t.u8, t.u32, t.u8, t.u8)(
            self.handle, t.byte(reqmode, "reqmode"), t.serial_in(snr), t.byte(authmode, "authmode"),
            t.byte(secnr, "secnr")), "rf_HL_authentication")

    # ---- blocks and values

    def read(self, adr):
        out = t.buffer(16)
        check(_f("rf_read", t.u8, t.bytes_p)(self.handle, t.byte(adr, "adr"), out), "rf_read")
        return bytes(out)

    def write(self, adr, data):
        check(_f("rf_write", t.u8, t.bytes_p)(self.handle, t.byte(adr, "adr"),
                                              t.data(data, "data", 16)), "rf_write")

    def restore(self, adr):
        check(_f("rf_restore", t.u8)(self.handle, t.byte(adr, "adr")), "rf_restore")

    def transfer(self, adr):
        check(_f("rf_transfer", t.u8)(self.handle, t.byte(adr, "adr")), "rf_transfer")

    def decrement_transfer(self, adr, value):
        check(_f("rf_decrement_transfer", t.u8, t.u32)(
            self.handle, t.byte(adr, "adr"), t.unsigned(value, 32, "value")),
            "rf_decrement_transfer")

    def read_hex(self, adr):
        out = ctypes.create_string_buffer(33)
        check(_f("rf_read_hex", t.u8, t.char_p)(self.handle, t.byte(adr, "adr"), out),
              "rf_read_hex")
        return out.value.decode("ascii")

    def write_hex(self, adr, data):
        check(_f("rf_write_hex", t.u8, t.char_p)(self.handle, t.byte(adr, "adr"),
                                                 t.hex_text(data, "data", 32)), "rf_write_hex")

    def readval(self, adr):
        value = ctypes.c_uint32(0)
        check(_f("rf_readval", t.u8, t.u32_p)(self.handle, t.byte(adr, "adr"),
                                              ctypes.byref(value)), "rf_readval")
        return value.value

    def _value_op(self, name, adr, value):
        check(_f(name, t.u8, t.u32)(self.handle, t.byte(adr, "adr"),
                                    t.unsigned(value, 32, "value")), name)

    def initval(self, adr, value):
        self._value_op("rf_initval", adr, value)

    def increment(self, adr, value):
        self._value_op("rf_increment", adr, value)

    def decrement(self, adr, value):
        self._value_op("rf_decrement", adr, value)

    def readval_ml(self):
        value = ctypes.c_ushort(0)
        check(_f("rf_readval_ml", t.u16_p)(self.handle, ctypes.byref(value)), "rf_readval_ml")
        return value.value

    def initval_ml(self, value):
        check(_f("rf_initval_ml", t.u16)(self.handle, t.unsigned(value, 16, "value")),
              "rf_initval_ml")

    def decrement_ml(self, value):
        check(_f("rf_decrement_ml", t.u16)(self.handle, t.unsigned(value, 16, "value")),
              "rf_decrement_ml")

    def check_write(self, snr, authmode, adr, data):
        """Checks without writing that block adr holds data (KovaxError KQ_E_VERIFY if not)."""
        check(_f("rf_check_write", t.u32, t.u8, t.u8, t.bytes_p)(
            self.handle, t.serial_in(snr), t.byte(authmode, "authmode"), t.byte(adr, "adr"),
            t.data(data, "data", 16)), "rf_check_write")

    def check_writehex(self, snr, authmode, adr, data):
        check(_f("rf_check_writehex", t.u32, t.u8, t.u8, t.char_p)(
            self.handle, t.serial_in(snr), t.byte(authmode, "authmode"), t.byte(adr, "adr"),
            t.hex_text(data, "data", 32)), "rf_check_writehex")

    # ---- access conditions

    def changeb3(self, sector, keya, b0, b1, b2, b3, bk, keyb):
        """Writes the sector trailer: key A, access conditions (C1C2C3 as 0-7), user byte,
        key B."""
        check(_f("rf_changeb3", t.u8, t.bytes_p, t.u8, t.u8, t.u8, t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(sector, "sector"), t.data(keya, "keya", 6), t.byte(b0, "b0"),
            t.byte(b1, "b1"), t.byte(b2, "b2"), t.byte(b3, "b3"), t.byte(bk, "bk"),
            t.data(keyb, "keyb", 6)), "rf_changeb3")

    # ---- high-level operations

    def _hl_value(self, name, mode, secnr, value, snr):
        svalue, ssnr = ctypes.c_uint32(0), ctypes.c_uint32(0)
        check(_f(name, t.u8, t.u8, t.u32, t.u32, t.u32_p, t.u32_p)(
            self.handle, t.byte(mode, "mode"), t.byte(secnr, "secnr"),
            t.unsigned(value, 32, "value"), t.serial_in(snr), ctypes.byref(svalue),
            ctypes.byref(ssnr)), name)
        return svalue.value, t.serial_out(ssnr.value)

    def hl_decrement(self, mode, secnr, value, snr=bytes(4)):
        """Returns (new value, serial number)."""
        return self._hl_value("rf_HL_decrement", mode, secnr, value, snr)

    def hl_increment(self, mode, secnr, value, snr=bytes(4)):
        return self._hl_value("rf_HL_increment", mode, secnr, value, snr)

    def hl_write(self, mode, adr, data, snr=bytes(4)):
        """Writes and verifies a block; returns the serial number of the card."""
        n = ctypes.c_uint32(t.serial_in(snr))
        check(_f("rf_HL_write", t.u8, t.u8, t.u32_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), ctypes.byref(n),
            t.data(data, "data", 16)), "rf_HL_write")
        return t.serial_out(n.value)

    def hl_writehex(self, mode, adr, data, snr=bytes(4)):
        n = ctypes.c_uint32(t.serial_in(snr))
        check(_f("rf_HL_writehex", t.u8, t.u8, t.u32_p, t.char_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), ctypes.byref(n),
            t.hex_text(data, "data", 32)), "rf_HL_writehex")
        return t.serial_out(n.value)

    def hl_read(self, mode, adr, snr=bytes(4)):
        """Reads a block twice; returns (16 bytes, serial number)."""
        out, n = t.buffer(20), ctypes.c_uint32(0)
        check(_f("rf_HL_read", t.u8, t.u8, t.u32, t.bytes_p, t.u32_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), t.serial_in(snr), out,
            ctypes.byref(n)), "rf_HL_read")
        return bytes(out)[:16], t.serial_out(n.value)

    def hl_readhex(self, mode, adr, snr=bytes(4)):
        out, n = ctypes.create_string_buffer(33), ctypes.c_uint32(0)
        check(_f("rf_HL_readhex", t.u8, t.u8, t.u32, t.char_p, t.u32_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), t.serial_in(snr), out,
            ctypes.byref(n)), "rf_HL_readhex")
        return out.value.decode("ascii"), t.serial_out(n.value)

    def hl_initval(self, mode, secnr, value, snr=bytes(4)):
        n = ctypes.c_uint32(t.serial_in(snr))
        check(_f("rf_HL_initval", t.u8, t.u8, t.u32, t.u32_p)(
            self.handle, t.byte(mode, "mode"), t.byte(secnr, "secnr"),
            t.unsigned(value, 32, "value"), ctypes.byref(n)), "rf_HL_initval")
        return t.serial_out(n.value)
