"""ISO 15693 tags and their custom commands, and the I-CODE label commands. A mode byte
chooses the request flags: 0x01 select flag, 0x02 address flag (the command is for `uid`),
0x04 option flag; in inventories 0x01 is the AFI flag and 0x02 asks for one slot. A uid is
the tag's 8 bytes as the tag sends them (least significant first, 0xE0 last)."""

import ctypes

from . import _library
from . import _types as t
from .status import check

ADDRESSED = 0x02


def _f(name, *argtypes):
    return _library.function(name, t.status, t.handle, *argtypes)


def get_datalen():
    """The data length of the last reply with status 0."""
    return _library.function("rf_get_datalen", ctypes.c_int)()


def get_timeslots():
    """The number of time slots of the last I-CODE anticollision."""
    return _library.function("rf_get_timeslots", ctypes.c_int)()


def _counted(out):
    """The bytes after a leading count byte."""
    return bytes(out)[1:1 + out[0]]


class Iso15693:
    """Methods of Reader for ISO 15693 tags."""

    def inventory(self, mode=0, afi=0):
        """The tags found: a list of (dsfid, uid); empty when no tag answered."""
        out = t.buffer(256)
        st = _f("rf_inventory", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(afi, "afi"), out)
        if st == 1 and not mode & 0x02:
            return []  # sixteen slots, no tag in any of them
        check(st, "rf_inventory")
        records = _counted(out)
        return [(records[i], records[i + 1:i + 9]) for i in range(0, len(records) - 8, 9)]

    def select_uid(self, uid):
        check(_f("rf_select_uid", t.bytes_p)(self.handle, t.uid_in(uid, True)), "rf_select_uid")

    def reset_to_ready(self, mode, uid=None):
        check(_f("rf_reset_to_ready", t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED)), "rf_reset_to_ready")

    def stay_quiet(self, uid):
        check(_f("rf_stay_quiet", t.bytes_p)(self.handle, t.uid_in(uid, True)), "rf_stay_quiet")

    def get_sysinfo(self, mode, uid=None):
        """The system information record (flags, UID, then DSFID, AFI, ... as announced)."""
        out = t.buffer(14)
        check(_f("rf_get_sysinfo", t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED), out),
            "rf_get_sysinfo")
        return _counted(out)

    def read_mulblock(self, mode, first, count, uid=None):
        """count blocks of 4 bytes from first (with mode 0x04 each after its security byte)."""
        t.byte(count, "count")
        out = t.buffer(1 + 253)  # the whole reply after its count byte, whatever count asks
        check(_f("rf_read_mulblock", t.u8, t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(first, "first"), count,
            t.uid_in(uid, mode & ADDRESSED), out), "rf_read_mulblock")
        return _counted(out)

    def write_mulblock(self, mode, first, data, uid=None):
        if len(data) % 4:
            raise ValueError("data must be whole blocks of 4 bytes")
        check(_f("rf_write_mulblock", t.u8, t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(first, "first"), len(data) // 4,
            t.uid_in(uid, mode & ADDRESSED), t.data(data, "data", min_size=4, max_size=240)),
            "rf_write_mulblock")

    def _uid_command(self, name, mode, value, what, uid):
        check(_f(name, t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(value, what), t.uid_in(uid, mode & ADDRESSED)),
            name)

    def lock_block(self, mode, block, uid=None):
        self._uid_command("rf_lock_block", mode, block, "block", uid)

    def write_afi(self, mode, afi, uid=None):
        self._uid_command("rf_write_AFI", mode, afi, "afi", uid)

    def write_dsfid(self, mode, dsfid, uid=None):
        self._uid_command("rf_write_DSFID", mode, dsfid, "dsfid", uid)

    def lock_dsfid(self, mode, uid=None):
        check(_f("rf_lock_DSFID", t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED)), "rf_lock_DSFID")

    def lock_afi(self, mode, uid=None):
        check(_f("rf_lock_AFI", t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.uid_in(uid, mode & ADDRESSED)), "rf_lock_AFI")

    def get_mulblock_security(self, mode, first, count, uid=None):
        t.byte(count, "count")
        out = t.buffer(1 + 253)  # the whole reply after its count byte, whatever count asks
        check(_f("rf_get_mulblock_security", t.u8, t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(first, "first"), count,
            t.uid_in(uid, mode & ADDRESSED), out), "rf_get_mulblock_security")
        return _counted(out)

    def write_single_block(self, mode, block, data, uid=None):
        """Writes one block and reads it back (KovaxError KQ_E_ACK when it differs)."""
        check(_f("rf_write_single_block", t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(block, "block"),
            t.uid_in(uid, mode & ADDRESSED), t.data(data, "data", 4)), "rf_write_single_block")

    # ---- custom commands

    def _inventory_read(self, name, mode, afi, first, count):
        out = t.buffer(256)
        check(_f(name, t.u8, t.u8, t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(afi, "afi"), t.byte(first, "first"),
            t.byte(count, "count"), out), name)
        return _counted(out)

    def inventory_read(self, mode, afi, first, count):
        """The records of the tags found, back to back."""
        return self._inventory_read("rf_inventory_read", mode, afi, first, count)

    def fast_inventory_read(self, mode, afi, first, count):
        return self._inventory_read("rf_fast_inventory_read", mode, afi, first, count)

    def _eas(self, name, mode):
        check(_f(name, t.u8)(self.handle, t.byte(mode, "mode")), name)

    def set_eas(self, mode=0):
        self._eas("rf_set_EAS", mode)

    def clear_eas(self, mode=0):
        self._eas("rf_clear_EAS", mode)

    def lock_eas(self, mode=0):
        self._eas("rf_lock_EAS", mode)

    def alarm_eas(self, mode=0):
        out = t.buffer(32)
        check(_f("rf_alarm_EAS", t.u8, t.bytes_p)(self.handle, t.byte(mode, "mode"), out),
              "rf_alarm_EAS")
        return bytes(out)

    def write_2_blocks(self, mode, block, data, uid=None):
        check(_f("rf_write_2_blocks", t.u8, t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(mode, "mode"), t.byte(block, "block"),
            t.uid_in(uid, mode & ADDRESSED), t.data(data, "data", 8)), "rf_write_2_blocks")

    def lock_2_blocks(self, mode, block, uid=None):
        self._uid_command("rf_lock_2_blocks", mode, block, "block", uid)


class Icode:
    """Methods of Reader for I-CODE labels. Each returns the bytes the export copied: the
    whole reply, rf_get_datalen() bytes of it (the exports copy the reply unchanged)."""

    def _reply(self, out):
        return bytes(out)[:min(get_datalen(), len(out))]

    def icode_config(self, a, b):
        check(_f("rf_icode_config", t.u8, t.u8)(self.handle, t.byte(a, "a"), t.byte(b, "b")),
              "rf_icode_config")

    def icode_get_info(self):
        out = t.buffer(256)  # room for any reply, whatever the export copies
        check(_f("rf_icode_get_info", t.bytes_p)(self.handle, out), "rf_icode_get_info")
        return self._reply(out)

    def icode_set_port(self, value):
        check(_f("rf_icode_set_port", t.u8)(self.handle, t.byte(value, "value")),
              "rf_icode_set_port")

    def icode_get_port(self):
        out = t.buffer(1)
        check(_f("rf_icode_get_port", t.bytes_p)(self.handle, out), "rf_icode_get_port")
        return out[0]

    def icode_read_unselected(self, p, slot_code, first, count):
        out = t.buffer(256)
        check(_f("rf_icode_read_unselected", t.u8, t.u8, t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(p, "p"), t.byte(slot_code, "slot_code"), t.byte(first, "first"),
            t.byte(count, "count"), out), "rf_icode_read_unselected")
        return self._reply(out)

    def icode_anticoll(self, p, slot_code):
        """8 bytes per time slot: a label's serial number, or zeros where none answered."""
        out = t.buffer(256)
        check(_f("rf_icode_anticoll", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(p, "p"), t.byte(slot_code, "slot_code"), out), "rf_icode_anticoll")
        return self._reply(out)

    def icode_read(self, first, count):
        out = t.buffer(256)
        check(_f("rf_icode_read", t.u8, t.u8, t.bytes_p)(
            self.handle, t.byte(first, "first"), t.byte(count, "count"), out), "rf_icode_read")
        return self._reply(out)

    def icode_write(self, p, block, data, slot_field):
        out = t.buffer(256)
        slots = get_timeslots()
        check(_f("rf_icode_write", t.u8, t.u8, t.bytes_p, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(p, "p"), t.byte(block, "block"), t.data(data, "data", 4),
            t.data(slot_field, "slot_field", (slots + 7) // 8), out), "rf_icode_write")
        return self._reply(out)

    def icode_halt(self, p, data):
        out = t.buffer(256)
        check(_f("rf_icode_halt", t.u8, t.bytes_p, t.bytes_p)(
            self.handle, t.byte(p, "p"), t.data(data, "data", 4), out), "rf_icode_halt")
        return self._reply(out)

    def reset_quiet_bit(self):
        check(_f("rf_reset_quiet_bit")(self.handle), "rf_reset_quiet_bit")

    def eas(self):
        out = t.buffer(256)
        check(_f("rf_eas", t.bytes_p)(self.handle, out), "rf_eas")
        return self._reply(out)

    def config_mode(self, mode, value):
        check(_f("rf_config_mode", t.u8, t.u8)(self.handle, t.byte(mode, "mode"),
                                               t.byte(value, "value")), "rf_config_mode")
