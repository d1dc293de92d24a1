"""ISO 15693 tags and their custom commands, and the I-CODE label commands. A mode byte
chooses the request flags: 0x01 select flag, 0x02 address flag (the command is for `uid`),
0x04 option flag; in inventories 0x01 is the AFI flag and 0x02 asks for one slot. A uid is
the tag's 8 bytes as the tag sends them (least significant first, 0xE0 last)."""

import ctypes

from . import _library
from . import _types as t
from .status import check

ADDRESSED = 0x02
OPTION = 0x04
_MAX_RECORD = 252  # the largest inventory-read record one reply holds
_ICODE_LAST_SLOT_CODE, _ICODE_LAST_BLOCK, _ICODE_READ_BLOCKS = 7, 15, 16
_LARGEST_SLOT_FIELD = 256 // 8  # one bit a slot of the largest slot count


def _f(name, *argtypes):
    return _library.function(name, t.status, t.handle, *argtypes)


def get_datalen():
    """Returns the data length (an int) of the last reply with status 0: how many bytes the methods
    that give "the bytes that arrived" return."""
    return _library.function("rf_get_datalen", ctypes.c_int)()


def _arrived(out):
    """The bytes of the reply buffer `out` that the last call's reply carried."""
    return bytes(out)[:get_datalen()]


def get_timeslots():
    """Returns the number of time slots (an int) of the last I-CODE anticollision."""
    return _library.function("rf_get_timeslots", ctypes.c_int)()


def _slot_code(code):
    """An I-CODE slot code: 0 to 7, for 1, 4, 8, 16, ... 256 time slots."""
    return t.in_range(code, 0, _ICODE_LAST_SLOT_CODE, "slot_code")


def _counted(out):
    """The bytes after a leading count byte."""
    return bytes(out)[1:1 + out[0]]


class Iso15693:
    """Methods of Reader for ISO 15693 tags."""

    def inventory(self, mode=0, afi=0):
        """Inventory of the ISO 15693 tags in the field: returns a list of (dsfid as an int, uid as
        8 bytes), empty when no tag answered. `mode` (0 to 255): 0x01 the AFI flag (only tags of
        application family `afi`, 0 to 255, answer), 0x02 one slot instead of sixteen."""
        out = t.buffer(256)
        st = _f("rf_inventory", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(afi, "afi"), out)
        if st == 1 and not mode & 0x02:
            return []  # sixteen slots, no tag in any of them
        check(st, "rf_inventory")
        records = _counted(out)
        return [(records[i], records[i + 1:i + 9]) for i in range(0, len(records) - 8, 9)]

    def select_uid(self, uid):
        """Selects the tag `uid` (8 bytes); the others that were selected go back to ready. Returns
        None."""
        check(_f("rf_select_uid", t.bytes_p)(self.handle, t.uid_in(uid, True)), "rf_select_uid")

    def reset_to_ready(self, mode, uid=None):
        """Puts the tag or tags chosen back into the ready state. Returns None. `mode` (0 to 255)
        gives the request flags: 0x01 select flag, 0x02 address flag (the command is for `uid`,
        8 bytes, needed then: ValueError without it)."""
        check(_f("rf_reset_to_ready", t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED)), "rf_reset_to_ready")

    def stay_quiet(self, uid):
        """Sends the tag `uid` (8 bytes) to the quiet state (the tag itself does not answer).
        Returns None."""
        check(_f("rf_stay_quiet", t.bytes_p)(self.handle, t.uid_in(uid, True)), "rf_stay_quiet")

    def get_sysinfo(self, mode, uid=None):
        """Returns the tag's system information record as bytes: information flags, UID (8 bytes),
        then one byte each for DSFID, AFI, memory size and IC reference as far as the flags
        announce them (9 to 13 bytes). `mode` (0 to 255) gives the request flags: 0x01 select
        flag, 0x02 address flag (the command is for `uid`, 8 bytes, needed then: ValueError
        without it)."""
        out = t.buffer(14)
        check(_f("rf_get_sysinfo", t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED), out),
            "rf_get_sysinfo")
        return _counted(out)

    def read_mulblock(self, mode, first, count, uid=None):
        """Reads `count` (0 to 255) blocks of 4 bytes from block `first` (0 to 255): returns the
        bytes that arrived after the reply's status, whatever count asked (with 0x04 each block
        after its security status byte). `mode` (0 to 255) gives the request flags: 0x01 select
        flag, 0x02 address flag (the command is for `uid`, 8 bytes, needed then: ValueError
        without it), 0x04 option flag."""
        t.byte(count, "count")
        out = t.buffer(1 + 253)  # the whole reply after its count byte, whatever count asks
        check(_f("rf_read_mulblock", t.u8, t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(first, "first"), count,
            t.uid_in(uid, mode & ADDRESSED), out), "rf_read_mulblock")
        return _counted(out)

    def write_mulblock(self, mode, first, data, uid=None):
        """Writes `data` (0 to 240 bytes, whole blocks of 4: at most 60 blocks) to the blocks from
        `first` (0 to 255). Returns None; ValueError for data that is not whole blocks or more
        than 60 of them, nothing sent. `mode` (0 to 255) gives the request flags: 0x01 select
        flag, 0x02 address flag (the command is for `uid`, 8 bytes, needed then: ValueError
        without it), 0x04 option flag."""
        if len(data) % 4:
            raise ValueError("data must be whole blocks of 4 bytes")
        check(_f("rf_write_mulblock", t.u8, t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(first, "first"), len(data) // 4,
            t.uid_in(uid, mode & ADDRESSED), t.data(data, "data", max_size=240)),
            "rf_write_mulblock")

    def _uid_command(self, name, mode, value, what, uid):
        check(_f(name, t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(value, what), t.uid_in(uid, mode & ADDRESSED)),
            name)

    def lock_block(self, mode, block, uid=None):
        """Locks block `block` (0 to 255) for good. Returns None. `mode` (0 to 255) gives the
        request flags: 0x01 select flag, 0x02 address flag (the command is for `uid`, 8 bytes,
        needed then: ValueError without it), 0x04 option flag."""
        self._uid_command("rf_lock_block", mode, block, "block", uid)

    def write_afi(self, mode, afi, uid=None):
        """Writes the tag's AFI (application family identifier, `afi`, 0 to 255). Returns None.
        `mode` (0 to 255) gives the request flags: 0x01 select flag, 0x02 address flag (the
        command is for `uid`, 8 bytes, needed then: ValueError without it), 0x04 option flag."""
        self._uid_command("rf_write_AFI", mode, afi, "afi", uid)

    def write_dsfid(self, mode, dsfid, uid=None):
        """Writes the tag's DSFID (data storage format identifier, `dsfid`, 0 to 255). Returns
        None. `mode` (0 to 255) gives the request flags: 0x01 select flag, 0x02 address flag
        (the command is for `uid`, 8 bytes, needed then: ValueError without it), 0x04 option
        flag."""
        self._uid_command("rf_write_DSFID", mode, dsfid, "dsfid", uid)

    def lock_dsfid(self, mode, uid=None):
        """Locks the tag's DSFID. Returns None. `mode` (0 to 255) gives the request flags: 0x01
        select flag, 0x02 address flag (the command is for `uid`, 8 bytes, needed then:
        ValueError without it), 0x04 option flag."""
        check(_f("rf_lock_DSFID", t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED)), "rf_lock_DSFID")

    def lock_afi(self, mode, uid=None):
        """Locks the tag's AFI. Returns None. `mode` (0 to 255) gives the request flags: 0x01
        select flag, 0x02 address flag (the command is for `uid`, 8 bytes, needed then:
        ValueError without it), 0x04 option flag."""
        check(_f("rf_lock_AFI", t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED)), "rf_lock_AFI")

    def get_mulblock_security(self, mode, first, count, uid=None):
        """Returns the security status of `count` (0 to 255) blocks from block `first` (0 to 255):
        bytes, one a block (1 locked), as many as the tag answered, whatever count asked. `mode`
        (0 to 255) gives the request flags: 0x01 select flag, 0x02 address flag (the command is
        for `uid`, 8 bytes, needed then: ValueError without it)."""
        t.byte(count, "count")
        out = t.buffer(1 + 253)  # the whole reply after its count byte, whatever count asks
        check(_f("rf_get_mulblock_security", t.u8, t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(first, "first"), count,
            t.uid_in(uid, mode & ADDRESSED), out), "rf_get_mulblock_security")
        return _counted(out)

    def write_single_block(self, mode, block, data, uid=None):
        """Writes `data` (4 bytes) to block `block` (0 to 255) and reads it back, both with the
        option flag set. Returns None; KovaxError when the block then holds something else.
        `mode` (0 to 255) gives the request flags: 0x01 select flag, 0x02 address flag (the
        command is for `uid`, 8 bytes, needed then: ValueError without it)."""
        check(_f("rf_write_single_block", t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(block, "block"),
            t.uid_in(uid, mode & ADDRESSED), t.data(data, "data", 4)), "rf_write_single_block")

    # ---- custom commands

    def _inventory_read(self, name, mode, afi, first, count):
        # A tag's record (its UID with the option flag, then the blocks) must fit one reply.
        uid_bytes = 8 if t.byte(mode, "mode") & OPTION else 0
        t.in_range(count, 0, (_MAX_RECORD - uid_bytes) // 4, "count")
        out = t.buffer(256)
        check(_f(name, t.u8, t.u8, t.u8, t.u8, t.bytes_p)(
            self.handle, mode, t.byte(afi, "afi"), t.byte(first, "first"), count, out), name)
        return _counted(out)

    def inventory_read(self, mode, afi, first, count):
        """Inventory with block data: `mode` (0 to 255) 0x01 the AFI flag (only tags of family
        `afi`, 0 to 255, answer), 0x02 one slot, 0x04 option flag (each record starts with the
        tag's 8-byte UID); `count` blocks from block `first` (0 to 255) of each tag, as many as
        a record of at most 252 bytes holds: 0 to 63, 0 to 61 with the option flag. Returns the
        records of the tags found back to back, as bytes (empty when none answered).
        ValueError for a larger count, nothing sent."""
        return self._inventory_read("rf_inventory_read", mode, afi, first, count)

    def fast_inventory_read(self, mode, afi, first, count):
        """As inventory_read (count 0 to 63, 0 to 61 with the option flag), answered by the tags
        at the fast data rate: returns the records of the tags found back to back, as bytes."""
        return self._inventory_read("rf_fast_inventory_read", mode, afi, first, count)

    def _eas(self, name, mode):
        check(_f(name, t.u8)(self.handle, t.byte(mode, "mode")), name)

    def set_eas(self, mode=0):
        """Sets the EAS bit of the tags in the field (`mode` bit 0: only the selected tag). Returns
        None."""
        self._eas("rf_set_EAS", mode)

    def clear_eas(self, mode=0):
        """Clears the EAS bit (`mode` bit 0: only the selected tag). Returns None."""
        self._eas("rf_clear_EAS", mode)

    def lock_eas(self, mode=0):
        """Locks the EAS bit (`mode` bit 0: only the selected tag). Returns None."""
        self._eas("rf_lock_EAS", mode)

    def alarm_eas(self, mode=0):
        """EAS alarm (`mode` bit 0: only the selected tag): returns the 32 bytes that a tag whose
        EAS bit is set answers. KovaxError when fewer arrive."""
        out = t.buffer(32)
        check(_f("rf_alarm_EAS", t.u8, t.bytes_p)(self.handle, t.byte(mode, "mode"), out),
              "rf_alarm_EAS")
        return bytes(out)

    def write_2_blocks(self, mode, block, data, uid=None):
        """Writes `data` (8 bytes) to blocks `block` (even, 0 to 254) and block + 1, with the
        option flag. Returns None; ValueError, nothing sent, for an odd block. `mode` (0 to 255)
        gives the request flags: 0x01 select flag, 0x02 address flag (the command is for `uid`,
        8 bytes, needed then: ValueError without it)."""
        if t.byte(block, "block") % 2:
            raise ValueError("block must be even (0 to 254), not %d" % block)
        check(_f("rf_write_2_blocks", t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), block,
            t.uid_in(uid, mode & ADDRESSED), t.data(data, "data", 8)), "rf_write_2_blocks")

    def lock_2_blocks(self, mode, block, uid=None):
        """Locks blocks `block` and block + 1 (0 to 255; the tag judges the number), with the
        option flag. Returns None. `mode` (0 to 255) gives the request flags: 0x01 select flag,
        0x02 address flag (the command is for `uid`, 8 bytes, needed then: ValueError without
        it)."""
        self._uid_command("rf_lock_2_blocks", mode, block, "block", uid)


class Icode:
    """Methods of Reader for I-CODE labels. Each returns the bytes the export copied: the
    whole reply, get_datalen() bytes of it (the exports copy the reply unchanged)."""

    def icode_config(self, a, b):
        """Sends the two configuration bytes `a` and `b` (each 0 to 255) to the reader's I-CODE
        unit. Returns None; KovaxError with the unit's answer byte when that is not 0."""
        check(_f("rf_icode_config", t.u8, t.u8)(self.handle, t.byte(a, "a"), t.byte(b, "b")),
              "rf_icode_config")

    def icode_get_info(self):
        """The I-CODE unit's information: returns the bytes that arrived (normally 3)."""
        out = t.buffer(256)  # room for any reply, whatever the export copies
        check(_f("rf_icode_get_info", t.bytes_p)(self.handle, out), "rf_icode_get_info")
        return _arrived(out)

    def icode_set_port(self, value):
        """Sets the I-CODE unit's port byte to `value` (0 to 255). Returns None; KovaxError unless
        the reader echoes value."""
        check(_f("rf_icode_set_port", t.u8)(self.handle, t.byte(value, "value")),
              "rf_icode_set_port")

    def icode_get_port(self):
        """Reads the I-CODE unit's port byte: returns it as an int (0 to 255)."""
        out = t.buffer(1)
        check(_f("rf_icode_get_port", t.bytes_p)(self.handle, out), "rf_icode_get_port")
        return out[0]

    def icode_read_unselected(self, p, slot_code, first, count):
        """Reads `count` blocks (0 to 255) from block `first` (0 to 255) of every label, each
        answering in its time slot of `slot_code` (0 to 7), without an anticollision; the low
        five bits of `p` (0 to 255) are sent. Returns the bytes that arrived (a full reply has
        1 + 4 x count bytes a slot). ValueError, nothing sent, for a slot code above 7."""
        out = t.buffer(256)
        check(_f("rf_icode_read_unselected", t.u8, t.u8, t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(p, "p"), _slot_code(slot_code), t.byte(first, "first"),
            t.byte(count, "count"), out), "rf_icode_read_unselected")
        return _arrived(out)

    def icode_anticoll(self, p, slot_code):
        """Anticollision of the I-CODE labels in the time slots of `slot_code` (0 to 7; the low
        five bits of `p`, 0 to 255, are sent): returns the bytes that arrived, 8 a time slot:
        a label's serial number, or zeros where none answered. The slot count is kept for
        get_timeslots, icode_read and icode_write. ValueError, nothing sent and the slot count
        unchanged, for a slot code above 7."""
        out = t.buffer(256)
        check(_f("rf_icode_anticoll", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(p, "p"), _slot_code(slot_code), out), "rf_icode_anticoll")
        return _arrived(out)

    def icode_read(self, first, count):
        """Reads `count` blocks (0 to 16) from block `first` (0 to 15) in the time slots of the
        last icode_anticoll: returns the bytes that arrived (a full reply has get_timeslots() x
        (1 + 4 x count)). ValueError, nothing sent, for first above 15 or count above 16."""
        out = t.buffer(256)
        check(_f("rf_icode_read", t.u8, t.u8, t.bytes_p)(
            self.handle, t.in_range(first, 0, _ICODE_LAST_BLOCK, "first"),
            t.in_range(count, 0, _ICODE_READ_BLOCKS, "count"), out), "rf_icode_read")
        return _arrived(out)

    def icode_write(self, p, block, data, slot_field):
        """Writes `data` (4 bytes) to block `block` (0 to 15) of the labels in the time slots
        marked in `slot_field`: one bit a slot of the last icode_anticoll, slot 0 in bit 0 of
        the first byte, (get_timeslots() + 7) // 8 bytes. The low five bits of `p` (0 to 255)
        are sent. Returns the bytes that arrived (a full reply has one a slot). ValueError,
        nothing sent, for a block above 15."""
        t.in_range(block, 0, _ICODE_LAST_BLOCK, "block")
        out = t.buffer(256)
        field = bytes(t.data(slot_field, "slot_field", (get_timeslots() + 7) // 8))
        # The library reads the field of this reader's own slot count, which is the count above
        # unless another reader ran an anticollision since: room for the largest field, 256
        # slots, so that it never reads past what is handed over.
        room = t.data(field.ljust(_LARGEST_SLOT_FIELD, b"\0"), "slot_field")
        check(_f("rf_icode_write", t.u8, t.u8, t.bytes_p, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(p, "p"), block, t.data(data, "data", 4), room, out),
              "rf_icode_write")
        return _arrived(out)

    def icode_halt(self, p, data):
        """Halts labels: `p` (0 to 255) and `data` (4 bytes) are sent as they are. Returns the
        bytes that arrived (a full reply has one a time slot of the last icode_anticoll)."""
        out = t.buffer(256)
        check(_f("rf_icode_halt", t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(p, "p"), t.data(data, "data", 4), out), "rf_icode_halt")
        return _arrived(out)

    def reset_quiet_bit(self):
        """Wakes the halted labels. Returns None; KovaxError with the reader's answer byte when
        that is not 0."""
        check(_f("rf_reset_quiet_bit")(self.handle), "rf_reset_quiet_bit")

    def eas(self):
        """EAS check of the labels: returns the bytes that arrived (normally 1)."""
        out = t.buffer(256)
        check(_f("rf_eas", t.bytes_p)(self.handle, out), "rf_eas")
        return _arrived(out)

    def config_mode(self, mode, value):
        """Sends the configuration `value` (0 to 255): with `mode` 0 through the I-CODE unit (as
        icode_config(2, value)), with mode 1 as the reader's configuration command. Returns
        None; ValueError, nothing sent, for another mode."""
        check(_f("rf_config_mode", t.u8, t.u8)(self.handle, t.one_of(mode, (0, 1), "mode"),
                                               t.byte(value, "value")), "rf_config_mode")
