"""MIFARE Classic: card selection, keys and authentication, block and value operations,
access conditions and the high-level one-call operations. Serial numbers are the 4 bytes of
an anticollision as they arrived; keys are 6 bytes, blocks 16."""

import ctypes

from . import _library
from . import _types as t
from .iso15693 import _arrived
from .status import check


def _f(name, *argtypes):
    return _library.function(name, t.status, t.handle, *argtypes)


_LAST_SECTOR = 63
_MAX_VALUE = 0xFFFFFFFE  # a value block does not take 0xFFFFFFFF: the library refuses it unsent


def _auth_mode(mode, what="mode"):
    """An authentication key mode: 0 to 3 key A, 4 to 7 key B."""
    return t.in_range(mode, 0, 7, what)


def _sector(secnr, what="secnr"):
    return t.in_range(secnr, 0, _LAST_SECTOR, what)


def _trailer_sector(sector):
    """A sector number whose block 4 x sector + 3 is a trailer: 0 to 31, and from 32 on (the
    sixteen-block sectors of a 4K card) only those with sector % 4 == 3."""
    if _sector(sector, "sector") >= 32 and sector % 4 != 3:
        raise ValueError("sector must be 0 to 31, or 35, 39, ..., 63 (sector %% 4 == 3 from 32 "
                         "on: block 4 x sector + 3 is a trailer), not %d" % sector)
    return sector


def _value(value):
    return t.in_range(value, 0, _MAX_VALUE, "value")


def set_reader_mode(mode):
    """Chooses which sector rows load_key sends (0 or 1; any value 0 to 255 is stored): returns the
    mode stored, an int. Kept until changed or the library unloads; nothing is sent."""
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
        """As request, with the reader's other request command: returns the card type (an int) of
        the cards in the field; mode 1 wakes halted cards."""
        return self._request("rf_request_std", mode)

    def anticoll(self):
        """The serial number (4 bytes) of one card."""
        snr = ctypes.c_uint32(0)
        check(_f("rf_anticoll", t.u8, t.u32_p)(self.handle, 0, ctypes.byref(snr)), "rf_anticoll")
        return t.serial_out(snr.value)

    def select(self, snr):
        """Selects the card whose serial number is `snr` (4 bytes, as anticoll gives it): returns
        the first byte of its answer (the SAK, an int)."""
        size = t.buffer(4)
        check(_f("rf_select", t.u32, t.bytes_p)(self.handle, t.serial_in(snr), size), "rf_select")
        return size[0]

    def halt(self):
        """Halts the selected card. Returns None."""
        check(_f("rf_halt")(self.handle), "rf_halt")

    def anticoll_level(self, level):
        """Anticollision at cascade level `level` (0 to 255): returns the serial-number bytes that
        arrived (at most 4). KovaxError for an empty reply."""
        out = t.buffer(4)
        check(_f("rf_anticoll_level", t.u8, t.bytes_p)(self.handle, t.byte(level, "level"), out),
              "rf_anticoll_level")
        return _arrived(out)  # the bytes that arrived, as copied (4 at most: its room)

    def select_2(self, snr):
        """As select, with the reader's second select command: selects the card whose serial number
        is `snr` (4 bytes); returns the first byte of its answer (the SAK, an int)."""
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
        """Loads `key` (6 bytes) into the reader's key store under key mode `mode` and sector
        `secnr` (each 0 to 255), for authentication to use; which rows are sent depends on
        set_reader_mode. Returns None. KovaxError, nothing sent, when the reader mode stored is
        neither 0 nor 1."""
        check(_f("rf_load_key", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(secnr, "secnr"), t.data(key, "key", 6)),
            "rf_load_key")

    def load_key_hex(self, mode, secnr, hexkey):
        """As load_key, with the key as a str of 12 hex digits (either case). Returns None;
        ValueError for any other text, before anything is sent."""
        check(_f("rf_load_key_hex", t.u8, t.u8, t.char_p)(
            self.handle, t.byte(mode, "mode"), t.byte(secnr, "secnr"), t.hex_text(hexkey, "hexkey", 12)),
            "rf_load_key_hex")

    def authentication(self, mode, secnr):
        """Authenticates with the stored key of (mode, secnr); modes 0-3 key A, 4-7 key B (secnr
        0 to 255). Returns None; ValueError for a mode above 7, nothing sent."""
        check(_f("rf_authentication", t.u8, t.u8)(self.handle, _auth_mode(mode),
                                                  t.byte(secnr, "secnr")), "rf_authentication")

    def authentication_key(self, mode, addr, key):
        """Authenticates with `key` (6 bytes) given in the call; mode 0 to 7 (0-3 key A, 4-7 key
        B), `addr` 0 to 255. Returns None; ValueError for a mode above 7, nothing sent."""
        check(_f("rf_authentication_key", t.u8, t.u8, t.bytes_p)(
            self.handle, _auth_mode(mode), t.byte(addr, "addr"), t.data(key, "key", 6)),
            "rf_authentication_key")

    def authentication_2(self, mode, keynr, blocknr):
        """The reader's third authentication command: `mode`, `keynr` and `blocknr` (each 0 to 255)
        are sent as they are. Returns None."""
        check(_f("rf_authentication_2", t.u8, t.u8, t.u8)(
            self.handle, t.byte(mode, "mode"), t.byte(keynr, "keynr"), t.byte(blocknr, "blocknr")),
            "rf_authentication_2")

    def hl_authentication(self, reqmode, snr, authmode, secnr):
        """Request (with `reqmode`, 0 to 255), anticollision, select and authentication with the
        stored key of (`authmode`, 0 to 7 as in authentication, `secnr`, 0 to 255) in one call;
        when bit 1 or bit 7 of reqmode is set there is no anticollision and the card `snr` (4
        bytes) is selected directly. Returns None and leaves the card selected and
        authenticated; KovaxError carries the status of the first step that failed.
        ValueError for an authmode above 7, nothing sent."""
        check(_f("rf_HL_authentication", t.u8, t.u32, t.u8, t.u8)(
            self.handle, t.byte(reqmode, "reqmode"), t.serial_in(snr),
            _auth_mode(authmode, "authmode"), t.byte(secnr, "secnr")), "rf_HL_authentication")

    # ---- blocks and values

    def read(self, adr):
        """Reads block `adr` (0 to 255): returns its 16 bytes. KovaxError for a shorter reply."""
        out = t.buffer(16)
        check(_f("rf_read", t.u8, t.bytes_p)(self.handle, t.byte(adr, "adr"), out), "rf_read")
        return bytes(out)

    def write(self, adr, data):
        """Writes `data` (16 bytes) to block `adr` (0 to 255). Returns None."""
        check(_f("rf_write", t.u8, t.bytes_p)(self.handle, t.byte(adr, "adr"),
                                              t.data(data, "data", 16)), "rf_write")

    def restore(self, adr):
        """Loads value block `adr` (0 to 255) into the card's value register, for transfer. Returns
        None."""
        check(_f("rf_restore", t.u8)(self.handle, t.byte(adr, "adr")), "rf_restore")

    def transfer(self, adr):
        """Writes the card's value register to block `adr` (0 to 255). Returns None."""
        check(_f("rf_transfer", t.u8)(self.handle, t.byte(adr, "adr")), "rf_transfer")

    def decrement_transfer(self, adr, value):
        """Decrements value block `adr` by `value` (an int, 0 to 2**32 - 1) and transfers the
        result back to it, in one command. Returns None."""
        check(_f("rf_decrement_transfer", t.u8, t.u32)(
            self.handle, t.byte(adr, "adr"), t.unsigned(value, 32, "value")),
            "rf_decrement_transfer")

    def read_hex(self, adr):
        """As read: returns block `adr` as a str of 32 upper-case hex digits."""
        out = ctypes.create_string_buffer(33)
        check(_f("rf_read_hex", t.u8, t.char_p)(self.handle, t.byte(adr, "adr"), out),
              "rf_read_hex")
        return out.value.decode("ascii")

    def write_hex(self, adr, data):
        """As write, with the block as a str of 32 hex digits (either case). Returns None;
        ValueError for any other text, before anything is sent."""
        check(_f("rf_write_hex", t.u8, t.char_p)(self.handle, t.byte(adr, "adr"),
                                                 t.hex_text(data, "data", 32)), "rf_write_hex")

    def readval(self, adr):
        """Reads value block `adr` (0 to 255): returns its value, an int from 0 to 2**32 - 1.
        KovaxError when the block cannot be read or is not a value block."""
        value = ctypes.c_uint32(0)
        check(_f("rf_readval", t.u8, t.u32_p)(self.handle, t.byte(adr, "adr"),
                                              ctypes.byref(value)), "rf_readval")
        return value.value

    def _value_op(self, name, adr, value):
        check(_f(name, t.u8, t.u32)(self.handle, t.byte(adr, "adr"),
                                    t.unsigned(value, 32, "value")), name)

    def initval(self, adr, value):
        """Writes `value` (an int, 0 to 2**32 - 2) to block `adr` (0 to 255) as a value block (its
        address byte is adr). Returns None. ValueError, nothing sent, for 0xFFFFFFFF."""
        self._value_op("rf_initval", adr, _value(value))

    def increment(self, adr, value):
        """Reads value block `adr`, adds `value` (an int, 0 to 2**32 - 1) and transfers the sum
        back to adr. Returns None. KovaxError when the block is not a readable value block, and,
        nothing more sent, when the sum would be 0xFFFFFFFF or above."""
        self._value_op("rf_increment", adr, value)

    def decrement(self, adr, value):
        """Reads value block `adr`, subtracts `value` (an int, 0 to 2**32 - 1) and transfers the
        result back. Returns None. KovaxError when the block is not a readable value block, and,
        nothing more sent, when value is larger than the block's value."""
        self._value_op("rf_decrement", adr, value)

    def readval_ml(self):
        """Reads the 16-bit value of block 4: returns it as an int (0 to 65535), from the first
        copy when that is valid, else from the second. KovaxError when neither copy is valid."""
        value = ctypes.c_ushort(0)
        check(_f("rf_readval_ml", t.u16_p)(self.handle, ctypes.byref(value)), "rf_readval_ml")
        return value.value

    def initval_ml(self, value):
        """Writes `value` (0 to 65535) as the first copy of the 16-bit value in block 4 (the
        block's other bytes 0xFF). Returns None."""
        check(_f("rf_initval_ml", t.u16)(self.handle, t.unsigned(value, 16, "value")),
              "rf_initval_ml")

    def decrement_ml(self, value):
        """Decrements the 16-bit value of block 4 by `value` (0 to 65535). Returns None."""
        check(_f("rf_decrement_ml", t.u16)(self.handle, t.unsigned(value, 16, "value")),
              "rf_decrement_ml")

    def check_write(self, snr, authmode, adr, data):
        """Checks, without writing, that block `adr` (0 to 255) of the card `snr` (4 bytes) holds
        `data` (16 bytes), authenticating with key mode `authmode` (0 to 7, as in
        authentication). Returns None; KovaxError when the block holds other bytes; ValueError
        for an authmode above 7, nothing sent."""
        check(_f("rf_check_write", t.u32, t.u8, t.u8, t.bytes_p)(
            self.handle, t.serial_in(snr), _auth_mode(authmode, "authmode"), t.byte(adr, "adr"),
            t.data(data, "data", 16)), "rf_check_write")

    def check_writehex(self, snr, authmode, adr, data):
        """As check_write (authmode 0 to 7), with the block as a str of 32 hex digits. Returns None;
        ValueError for any other text or an authmode above 7, before anything is sent."""
        check(_f("rf_check_writehex", t.u32, t.u8, t.u8, t.char_p)(
            self.handle, t.serial_in(snr), _auth_mode(authmode, "authmode"), t.byte(adr, "adr"),
            t.hex_text(data, "data", 32)), "rf_check_writehex")

    # ---- access conditions

    def changeb3(self, sector, keya, b0, b1, b2, b3, bk, keyb):
        """Writes the trailer of sector `sector`: `keya` (6 bytes), the access conditions of blocks
        0 to 3 `b0` to `b3` (C1C2C3 each as an int 0 to 7; higher bits are ignored), the user
        byte `bk` and `keyb` (6 bytes). `sector` is 0 to 31, or from 32 on (a 4K card's
        sixteen-block sectors) one of 35, 39, ..., 63, the number whose block 4 x sector + 3
        is that sector's trailer. Returns None; ValueError for any other sector, nothing
        sent."""
        check(_f("rf_changeb3", t.u8, t.bytes_p, t.u8, t.u8, t.u8, t.u8, t.u8, t.bytes_p)(
            self.handle, _trailer_sector(sector), t.data(keya, "keya", 6), t.byte(b0, "b0"),
            t.byte(b1, "b1"), t.byte(b2, "b2"), t.byte(b3, "b3"), t.byte(bk, "bk"),
            t.data(keyb, "keyb", 6)), "rf_changeb3")

    # ---- high-level operations

    def _hl_value(self, name, mode, secnr, value, snr):
        svalue, ssnr = ctypes.c_uint32(0), ctypes.c_uint32(0)
        check(_f(name, t.u8, t.u8, t.u32, t.u32, t.u32_p, t.u32_p)(
            self.handle, t.byte(mode, "mode"), _sector(secnr),
            t.unsigned(value, 32, "value"), t.serial_in(snr), ctypes.byref(svalue),
            ctypes.byref(ssnr)), name)
        return svalue.value, t.serial_out(ssnr.value)

    def hl_decrement(self, mode, secnr, value, snr=bytes(4)):
        """Decrements the value of sector `secnr` (0 to 63) by `value` (an int, 0 to 2**32 - 1) in
        one call: the value is kept in the sector's blocks 1 and 2, which must agree before and
        after. `mode` and `snr` as in hl_read. Returns (the new value as an int, the card's
        serial number as 4 bytes). KovaxError when value is larger than the sector's value or
        the copies differ; ValueError, nothing sent, for a sector above 63."""
        return self._hl_value("rf_HL_decrement", mode, secnr, value, snr)

    def hl_increment(self, mode, secnr, value, snr=bytes(4)):
        """As hl_decrement, adding `value` (an int, 0 to 2**32 - 1) to the value of sector
        `secnr` (0 to 63): returns (the new value as an int, the card's serial number as 4
        bytes). KovaxError, with no increment sent, when the sum would be 0xFFFFFFFF or above;
        ValueError, nothing sent, for a sector above 63."""
        return self._hl_value("rf_HL_increment", mode, secnr, value, snr)

    def hl_write(self, mode, adr, data, snr=bytes(4)):
        """Writes `data` (16 bytes) to block `adr` (0 to 255) in one call and reads it back. `mode`
        and `snr` as in hl_read. Returns the serial number (4 bytes) of the card written (snr
        when no anticollision ran). KovaxError when the block read back differs."""
        n = ctypes.c_uint32(t.serial_in(snr))
        check(_f("rf_HL_write", t.u8, t.u8, t.u32_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), ctypes.byref(n),
            t.data(data, "data", 16)), "rf_HL_write")
        return t.serial_out(n.value)

    def hl_writehex(self, mode, adr, data, snr=bytes(4)):
        """As hl_write, with the block as a str of 32 hex digits: returns the serial number (4
        bytes) of the card written. ValueError for any other text, before anything is sent."""
        n = ctypes.c_uint32(t.serial_in(snr))
        check(_f("rf_HL_writehex", t.u8, t.u8, t.u32_p, t.char_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), ctypes.byref(n),
            t.hex_text(data, "data", 32)), "rf_HL_writehex")
        return t.serial_out(n.value)

    def hl_read(self, mode, adr, snr=bytes(4)):
        """Reads block `adr` (0 to 255) twice in one call: request, anticollision, select,
        authentication for the block's sector, the reads, halt. `mode` (0 to 255): bits 0 and 7
        the request mode, bits 2 to 4 the key mode of the authentication (0 to 7); with bit 1 or
        7 set there is no anticollision and the card `snr` (4 bytes) is selected. Returns (the
        block's 16 bytes, the card's serial number as 4 bytes). KovaxError when the two reads
        differ."""
        out, n = t.buffer(20), ctypes.c_uint32(0)
        check(_f("rf_HL_read", t.u8, t.u8, t.u32, t.bytes_p, t.u32_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), t.serial_in(snr), out,
            ctypes.byref(n)), "rf_HL_read")
        return bytes(out)[:16], t.serial_out(n.value)

    def hl_readhex(self, mode, adr, snr=bytes(4)):
        """As hl_read, with the block as text: returns (a str of 32 upper-case hex digits, the
        card's serial number as 4 bytes)."""
        out, n = ctypes.create_string_buffer(33), ctypes.c_uint32(0)
        check(_f("rf_HL_readhex", t.u8, t.u8, t.u32, t.char_p, t.u32_p)(
            self.handle, t.byte(mode, "mode"), t.byte(adr, "adr"), t.serial_in(snr), out,
            ctypes.byref(n)), "rf_HL_readhex")
        return out.value.decode("ascii"), t.serial_out(n.value)

    def hl_initval(self, mode, secnr, value, snr=bytes(4)):
        """Writes `value` (an int, 0 to 2**32 - 2) into blocks 1 and 2 of sector `secnr` (0 to 63)
        as value blocks and reads both back in one call; `mode` and `snr` as in hl_read. Returns
        the card's serial number (4 bytes). KovaxError when a copy read back differs;
        ValueError, nothing sent, for 0xFFFFFFFF or a sector above 63."""
        n = ctypes.c_uint32(t.serial_in(snr))
        check(_f("rf_HL_initval", t.u8, t.u8, t.u32, t.u32_p)(
            self.handle, t.byte(mode, "mode"), _sector(secnr), _value(value), ctypes.byref(n)),
            "rf_HL_initval")
        return t.serial_out(n.value)
