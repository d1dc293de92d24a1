"""ISO 14443-4 CPU cards and type B cards, the SAM and contact-card slots, SRIX4K tags, and
AT88RF020 and AT080 tags. Replies the library copies unchanged come back as the bytes that
arrived (their count is the library's reply length)."""

import ctypes

from . import _library
from . import _types as t
from .iso15693 import _arrived, get_datalen
from .status import check

REPLY_ROOM = 256  # a reply carries at most 255 bytes


def _f(name, *argtypes):
    return _library.function(name, t.status, t.handle, *argtypes)


def _slot(slot, last=3):
    """A SAM or contact-card slot number, 0 to `last` (the library refuses the others)."""
    return t.in_range(slot, 0, last, "slot")


def _block(data, header, what, max_data):
    """A command block: the header bytes, the data count, the data."""
    raw = bytes(t.data(data, what, min_size=0, max_size=max_data))[:len(data)]
    return t.data(bytes(header) + bytes([len(raw)]) + raw, what)


class Iso14443_4:
    """Methods of Reader for ISO 14443-4 CPU cards and type B cards."""

    def pro_rst(self):
        """Resets and activates the CPU card: returns its answer, normally the ATS (the bytes that
        arrived)."""
        out = t.buffer(REPLY_ROOM)
        check(_f("rf_pro_rst", t.bytes_p)(self.handle, out), "rf_pro_rst")
        return _arrived(out)

    def pro_trn(self, header, data):
        """Exchanges one transparent block with the CPU card: `header` (3 bytes) and `data` (at
        most 251 bytes) go out; returns the card's answer (the bytes that arrived)."""
        block = _block(data, t.data(header, "header", 3), "data", 251)
        out = t.buffer(REPLY_ROOM)
        check(_f("rf_pro_trn", t.bytes_p, t.bytes_p)(self.handle, block, out), "rf_pro_trn")
        return _arrived(out)

    def pro_halt(self):
        """Deselects the CPU card. Returns None."""
        check(_f("rf_pro_halt")(self.handle), "rf_pro_halt")

    def desfile_ats(self, cid):
        """Requests the ATS of the card with identifier `cid` (0 to 255): returns it (the bytes
        that arrived). The cid is kept for desfile_pps once the request is sent, even when the
        reply then fails."""
        out = t.buffer(REPLY_ROOM)
        check(_f("rf_desfile_ats", t.u8, t.bytes_p)(self.handle, t.byte(cid, "cid"), out),
              "rf_desfile_ats")
        return _arrived(out)

    def desfile_pps(self, parameter):
        """Sends a PPS with the one byte `parameter` (0 to 255). Returns None; KovaxError unless
        the card answers 0xD0 | cid, the cid of the last desfile_ats (0 before any)."""
        check(_f("rf_desfile_pps", t.u8)(self.handle, t.byte(parameter, "parameter")),
              "rf_desfile_pps")

    def desfile_trn(self, cid, data):
        """Exchanges `data` (at most 254 bytes) with the card `cid` (0 to 255): returns the card's
        answer after the cid, bytes. KovaxError when the reply does not start with that cid."""
        buf = t.data(data, "data", max_size=254)
        out, n = t.buffer(254), ctypes.c_ubyte(0)
        check(_f("rf_desfile_trn", t.u8, t.bytes_p, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(cid, "cid"), buf, len(data), out, ctypes.byref(n)),
            "rf_desfile_trn")
        return bytes(out)[:n.value]

    def tcl_command_pps(self, parameter):
        """Sends a PPS with the one byte `parameter` (0 to 255). Returns None; KovaxError unless
        the card answers 0xD0."""
        check(_f("TCL_Command_PPS", t.u8)(self.handle, t.byte(parameter, "parameter")),
              "TCL_Command_PPS")

    def requestb(self, p1, p2, p3):
        """Type B request with `p1`, `p2` and `p3` (each 0 to 255): returns the answer, normally
        the ATQB (the bytes that arrived)."""
        out = t.buffer(REPLY_ROOM)
        check(_f("rf_requestb", t.u8, t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(p1, "p1"), t.byte(p2, "p2"), t.byte(p3, "p3"), out), "rf_requestb")
        return _arrived(out)

    def attrib(self, pupi, p1, p2, p3, p4):
        """Type B ATTRIB of the card with the 4-byte identifier `pupi`, with the parameter bytes
        `p1` to `p4` (each 0 to 255, sent in that order). Returns None."""
        check(_f("rf_attrib", t.u32, t.u8, t.u8, t.u8, t.u8)(
            self.handle, t.serial_in(pupi, "pupi"), t.byte(p4, "p4"), t.byte(p1, "p1"),
            t.byte(p2, "p2"), t.byte(p3, "p3")), "rf_attrib")

    def apdu_trn(self, h0, h1, h2, data):
        """Transparent exchange: the header bytes `h0`, `h1`, `h2` (each 0 to 255) and `data` (at
        most 251 bytes) go out; returns the reply (3 header bytes, length, answer: the bytes
        that arrived)."""
        buf = t.data(data, "data", max_size=251)
        out = t.buffer(REPLY_ROOM)
        check(_f("rf_apdu_trn", t.u8, t.u8, t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(h0, "h0"), t.byte(h1, "h1"), t.byte(h2, "h2"), len(data), buf,
            out), "rf_apdu_trn")
        return _arrived(out)

    def haltb(self, pupi):
        """Halts the type B card with the 4-byte identifier `pupi`. Returns None; KovaxError with
        the card's answer byte when that is not 0, and when the reply ends before it."""
        check(_f("rf_haltb", t.u32)(self.handle, t.serial_in(pupi, "pupi")), "rf_haltb")

    def seek_card(self):
        """The reader's card search (its command 0x58 without data): returns 4 bytes, the first 4
        reply bytes (zeros after a shorter reply). KovaxError for an empty reply."""
        out = t.buffer(4)
        check(_f("SeekCard", t.bytes_p)(self.handle, out), "SeekCard")
        return bytes(out)

    def mf2_protocol(self, value, data):
        """Sends the reader's command 0x58 with `value` (0 to 65535) and `data` (at most 252
        bytes). Returns None."""
        buf = t.data(data, "data", max_size=252)
        check(_f("mf2_protocol", t.u16, t.u8, t.bytes_p)(
            self.handle, t.unsigned(value, 16, "value"), len(data), buf), "mf2_protocol")


class SamSlots:
    """Methods of Reader for the SAM and contact-card slots. A command is given as its two
    header bytes and its data (at most 252 bytes)."""

    def _reset(self, name, slot, parameter):
        out = t.buffer(REPLY_ROOM)
        check(_f(name, t.u8, t.u8, t.bytes_p)(
            self.handle, _slot(slot), t.byte(parameter, "parameter"), out), name)
        return _arrived(out)

    def sam_sel_rst(self, slot, parameter=0):
        """Resets the card in slot `slot` (0 to 3) with `parameter` (0 to 255): returns its ATR
        (the bytes that arrived). ValueError, nothing sent, for another slot."""
        return self._reset("rf_sam_sel_rst", slot, parameter)

    def arm_sam_sel_rst(self, slot, parameter=0):
        """As sam_sel_rst, in the reader's ARM code map: resets the card in slot `slot` (0 to 3)
        with `parameter` (0 to 255); returns its ATR (the bytes that arrived). ValueError,
        nothing sent, for another slot."""
        return self._reset("ARM_sam_sel_rst", slot, parameter)

    def sam_sel_trn(self, slot, header, data):
        """Sends a command to the card in slot `slot` (0 to 3): `header` (2 bytes) and `data` (at
        most 252 bytes). Returns the card's reply (the bytes that arrived). ValueError, nothing
        sent, for another slot."""
        block = _block(data, t.data(header, "header", 2), "data", 252)
        out = t.buffer(REPLY_ROOM)
        check(_f("rf_sam_sel_trn", t.u8, t.bytes_p, t.bytes_p)(
            self.handle, _slot(slot), block, out), "rf_sam_sel_trn")
        return _arrived(out)

    def _pps(self, name, slot, pps, last_slot):
        check(_f(name, t.u8, t.bytes_p)(self.handle, _slot(slot, last_slot),
                                        t.data(pps, "pps", 2)), name)

    def sam_sel_pps(self, slot, pps):
        """Sends the two PPS bytes `pps` (2 bytes) to the card in slot 0 or 1. Returns None;
        ValueError, nothing sent, for another slot."""
        self._pps("rf_sam_sel_pps", slot, pps, 1)

    def arm_sam_sel_pps(self, slot, pps):
        """As sam_sel_pps, in the reader's ARM code map: sends the two PPS bytes `pps` (2 bytes) to
        the card in slot `slot` (0 to 3). Returns None; ValueError, nothing sent, for another
        slot."""
        self._pps("ARM_sam_sel_pps", slot, pps, 3)

    def sam_sel_trans(self, slot, data, expected):
        """Sends `data` (at most 253 bytes) to the card in slot `slot` (0 to 3): returns exactly
        `expected` (0 to 255) bytes of the reply, zeros beyond a shorter one. ValueError,
        nothing sent, for another slot."""
        buf = t.data(data, "data", max_size=253)
        out = t.buffer(max(t.byte(expected, "expected"), 1))
        check(_f("rf_sam_sel_trans", t.u8, t.u8, t.bytes_p, t.u8, t.bytes_p)(
            self.handle, _slot(slot), len(data), buf, expected, out), "rf_sam_sel_trans")
        return bytes(out)[:expected]

    def arm_sam_sel_trn(self, slot, data):
        """Sends `data` (at most 254 bytes) to the card in slot `slot` (0 to 3), in the reader's
        ARM code map: returns the card's reply (the bytes that arrived). ValueError, nothing
        sent, for another slot."""
        buf = t.data(data, "data", max_size=254)
        out = t.buffer(REPLY_ROOM)
        check(_f("ARM_sam_sel_trn", t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, _slot(slot), len(data), buf, out), "ARM_sam_sel_trn")
        return _arrived(out)

    def _slot_reset(self, name, parameter):
        out = t.buffer(REPLY_ROOM)
        check(_f(name, t.u8, t.bytes_p)(self.handle, t.byte(parameter, "parameter"), out), name)
        return _arrived(out)

    def _slot_trn(self, name, header, data):
        block = _block(data, t.data(header, "header", 2), "data", 252)
        out = t.buffer(REPLY_ROOM)
        check(_f(name, t.bytes_p, t.bytes_p)(self.handle, block, out), name)
        return _arrived(out)

    def sam_rst(self, parameter=0):
        """Resets the card in the SAM slot with `parameter` (0 to 255): returns its ATR (the bytes
        that arrived)."""
        return self._slot_reset("rf_sam_rst", parameter)

    def sam_trn(self, header, data):
        """Sends a command to the card in the SAM slot: `header` (2 bytes) and `data` (at most 252
        bytes). Returns the card's reply (the bytes that arrived)."""
        return self._slot_trn("rf_sam_trn", header, data)

    def sam_off(self):
        """Switches the SAM slot off. Returns None."""
        check(_f("rf_sam_off")(self.handle), "rf_sam_off")

    def cpu_rst(self, parameter=0):
        """Resets the card in the contact CPU-card slot with `parameter` (0 to 255): returns its
        ATR (the bytes that arrived)."""
        return self._slot_reset("rf_cpu_rst", parameter)

    def cpu_trn(self, header, data):
        """Sends a command to the card in the contact CPU-card slot: `header` (2 bytes) and `data`
        (at most 252 bytes). Returns the card's reply (the bytes that arrived)."""
        return self._slot_trn("rf_cpu_trn", header, data)


class Srix4k:
    """Methods of Reader for SRIX4K tags."""

    def srix4k_poll(self):
        """Returns the chip ID (an int, 0 to 255) of a tag in the field."""
        out = ctypes.c_ubyte(0)
        check(_f("srix4k_poll", t.bytes_p)(self.handle, ctypes.byref(out)), "srix4k_poll")
        return out.value

    def srix4k_select(self, chip_id):
        """Selects the tag with chip ID `chip_id` (0 to 255, as srix4k_poll gives it). Returns
        None; KovaxError when the tag does not echo the ID."""
        check(_f("srix4k_select", t.u8)(self.handle, t.byte(chip_id, "chip_id")), "srix4k_select")

    def srix4k_completion(self):
        """Puts the selected tag into the deselected state. Returns None."""
        check(_f("srix4k_completion")(self.handle), "srix4k_completion")

    def srix4k_reset_to_inventory(self):
        """Returns the selected tag to the inventory state. Returns None."""
        check(_f("srix4k_reset_to_inventory")(self.handle), "srix4k_reset_to_inventory")

    def srix4k_read(self, block):
        """Reads block `block` (0 to 255): returns its 4 bytes."""
        out = t.buffer(4)
        check(_f("srix4k_read", t.u8, t.bytes_p)(self.handle, t.byte(block, "block"), out),
              "srix4k_read")
        return bytes(out)

    def srix4k_write(self, block, data):
        """Writes `data` (4 bytes) to block `block` (0 to 255). Returns None."""
        check(_f("srix4k_write", t.u8, t.bytes_p)(self.handle, t.byte(block, "block"),
                                                  t.data(data, "data", 4)), "srix4k_write")

    def srix4k_getuid(self):
        """Returns the tag's UID: 8 bytes, in the order the reply carries them."""
        out = t.buffer(8)
        check(_f("srix4k_getuid", t.bytes_p)(self.handle, out), "srix4k_getuid")
        return bytes(out)


class AtTags:
    """Methods of Reader for AT88RF020 and AT080 tags."""

    def at88rf020_read(self, cid, page):
        """Reads page `page` of the tag `cid` (each 0 to 2**32 - 1): returns the page bytes that
        arrived (at most 8). KovaxError with the tag's status byte when the reply does not echo
        the page number, and when no page byte arrived."""
        out = t.buffer(8)
        check(_f("at88rf020_read", t.u32, t.u32, t.bytes_p)(
            self.handle, t.unsigned(cid, 32, "cid"), t.unsigned(page, 32, "page"), out),
            "at88rf020_read")
        # Only the page bytes that arrived (after the reply's 6 leading bytes) were copied.
        return bytes(out)[:max(0, min(8, get_datalen() - 6))]

    def at88rf020_write(self, cid, page, data):
        """Writes `data` (8 bytes) to page `page` of the tag `cid` (each 0 to 2**32 - 1). Returns
        None."""
        check(_f("at88rf020_write", t.u32, t.u32, t.bytes_p)(
            self.handle, t.unsigned(cid, 32, "cid"), t.unsigned(page, 32, "page"),
            t.data(data, "data", 8)), "at88rf020_write")

    def _at88(self, name, cid, data, size, what):
        check(_f(name, t.u32, t.bytes_p)(self.handle, t.unsigned(cid, 32, "cid"),
                                         t.data(data, what, size)), name)

    def at88rf020_lock(self, cid, lock):
        """Writes the lock bytes `lock` (4 bytes) of the tag `cid` (0 to 2**32 - 1). Returns None.
        """
        self._at88("at88rf020_lock", cid, lock, 4, "lock")

    def at88rf020_check(self, cid, code):
        """Presents the check code `code` (8 bytes) to the tag `cid` (0 to 2**32 - 1). Returns
        None."""
        self._at88("at88rf020_check", cid, code, 8, "code")

    def at88rf020_count(self, cid, data):
        """Sends the 6 counter bytes `data` to the tag `cid` (0 to 2**32 - 1). Returns None."""
        self._at88("at88rf020_count", cid, data, 6, "data")

    def at88rf020_deselect(self, cid):
        """Deselects the tag `cid` (0 to 2**32 - 1). Returns None."""
        check(_f("at88rf020_deselect", t.u32)(self.handle, t.unsigned(cid, 32, "cid")),
              "at88rf020_deselect")

    def at080_request(self):
        """Requests an AT080 tag: returns the 4 reply bytes."""
        out = t.buffer(4)
        check(_f("at080_request", t.bytes_p)(self.handle, out), "at080_request")
        return bytes(out)

    def at080_authen(self, w, b, key):
        """Authenticates with `w` (0 to 65535, sent low byte first), `b` (0 to 255) and `key` (8
        bytes). Returns None."""
        check(_f("at080_authen", t.u16, t.u8, t.bytes_p)(
            self.handle, t.unsigned(w, 16, "w"), t.byte(b, "b"), t.data(key, "key", 8)),
            "at080_authen")

    def at080_read(self, block):
        """Reads block `block` (0 to 255): returns its 16 bytes."""
        out = t.buffer(16)
        check(_f("at080_read", t.u8, t.bytes_p)(self.handle, t.byte(block, "block"), out),
              "at080_read")
        return bytes(out)

    def at080_write(self, block, data):
        """Writes `data` (16 bytes) to block `block` (0 to 255). Returns None."""
        check(_f("at080_write", t.u8, t.bytes_p)(self.handle, t.byte(block, "block"),
                                                 t.data(data, "data", 16)), "at080_write")

    def _at080_value(self, name, b1, b2, value):
        check(_f(name, t.u8, t.u8, t.bytes_p)(self.handle, t.byte(b1, "b1"), t.byte(b2, "b2"),
                                              t.data(value, "value", 4)), name)

    def at080_write_val(self, b1, b2, value):
        """Writes the value `value` (4 bytes) with `b1` and `b2` (each 0 to 255). Returns None."""
        self._at080_value("at080_write_val", b1, b2, value)

    def at080_decrement(self, b1, b2, value):
        """Decrements by `value` (4 bytes) with `b1` and `b2` (each 0 to 255). Returns None."""
        self._at080_value("at080_decrement", b1, b2, value)

    def at080_increment(self, b1, b2, value):
        """Increments by `value` (4 bytes) with `b1` and `b2` (each 0 to 255). Returns None."""
        self._at080_value("at080_increment", b1, b2, value)

    def at080_read_val(self, b1, b2):
        """Reads the value with `b1` and `b2` (each 0 to 255): returns it as 4 bytes."""
        out = t.buffer(4)
        check(_f("at080_read_val", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(b1, "b1"), t.byte(b2, "b2"), out), "at080_read_val")
        return bytes(out)

    def at080_common_decrement(self, b1, b2, value):
        """Decrements by `value` (4 bytes) with `b1` and `b2` (each 0 to 255), without checking the
        tag's acknowledgement: returns the 4 reply bytes."""
        out = t.buffer(4)
        check(_f("at080_common_decrement", t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(b1, "b1"), t.byte(b2, "b2"), t.data(value, "value", 4), out),
            "at080_common_decrement")
        return bytes(out)

    def at080_commit(self):
        """Commits the pending value change. Returns None."""
        check(_f("at080_commit")(self.handle), "at080_commit")

    def at080_halt(self):
        """Halts the tag. Returns None."""
        check(_f("at080_halt")(self.handle), "at080_halt")

    def at080_write_key(self, b, key):
        """Writes the key `key` (4 bytes) with `b` (0 to 255). Returns None."""
        check(_f("at080_write_key", t.u8, t.bytes_p)(self.handle, t.byte(b, "b"),
                                                     t.data(key, "key", 4)), "at080_write_key")

    def at080_write_afi(self, w, b, c):
        """Writes the AFI with `w` (0 to 65535, sent low byte first), `b` and `c` (each 0 to 255).
        Returns None."""
        check(_f("at080_write_afi", t.u16, t.u8, t.u8)(
            self.handle, t.unsigned(w, 16, "w"), t.byte(b, "b"), t.byte(c, "c")), "at080_write_afi")
