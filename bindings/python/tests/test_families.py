"""The command families of the Python package against kovax-sim: MIFARE Classic, ISO 15693
and I-CODE, the reader's devices, hex and DES; and one method or function per export of the
library."""

import ctypes
import os
import re

import pytest

import kovax_qj
from kovax_qj import KovaxError, Reader

TRANSPORT_KEY = b"\xff" * 6
SERIAL = bytes.fromhex("A1B2C3D4")


def test_mifare_selection_keys_blocks_and_values(sim):
    with Reader() as r:
        assert r.card(0) == SERIAL
        r.authentication_key(0, 1, TRANSPORT_KEY)
        block = bytes(range(16))
        r.write(4, block)
        assert r.read(4) == block
        assert r.read_hex(4) == block.hex().upper()
        r.initval(5, 1000)
        r.increment(5, 25)
        r.decrement(5, 5)
        assert r.readval(5) == 1020
        with pytest.raises(KovaxError) as e:
            r.decrement(5, 2000)
        assert (e.value.code, e.value.name) == (-80, "KQ_E_DECREMENT")

        # Stored keys, and a refused key as the card's own status.
        r.load_key(0, 2, TRANSPORT_KEY)
        r.halt()
        assert r.request(1) == 0x0004  # the card type of a 1K card
        assert r.anticoll() == SERIAL
        assert r.select(SERIAL) == 0x08
        r.authentication(0, 2)
        with pytest.raises(KovaxError) as e:
            r.authentication_key(0, 3, b"\x00" * 6)
        assert e.value.code == 0x04 and e.value.name == "reader status"


def test_mifare_high_level_operations_and_trailers(sim):
    with Reader() as r:
        data = b"\x5a" * 16
        # Mode bit 0 wakes the card each call halted; bits 2-4 choose the stored key
        # (0: key A of set 0, loaded for sector 2 first).
        r.load_key(0, 2, TRANSPORT_KEY)
        assert r.hl_write(1, 8, data) == SERIAL
        assert r.hl_read(1, 8) == (data, SERIAL)
        assert r.hl_initval(1, 2, 500) == SERIAL
        assert r.hl_decrement(1, 2, 100) == (400, SERIAL)
        assert r.hl_increment(1, 2, 1) == (401, SERIAL)
        with pytest.raises(KovaxError) as e:
            r.hl_read(0, 8)  # without the wake-up bit the halted card does not answer
        assert e.value.code == 0x01

        r.card(1)
        r.authentication_key(0, 3, TRANSPORT_KEY)
        r.changeb3(3, b"\xa0" * 6, 0, 0, 0, 1, 0x69, b"\xb0" * 6)
        r.card(0)
        with pytest.raises(KovaxError):
            r.authentication_key(0, 3, TRANSPORT_KEY)
        r.card(0)
        r.authentication_key(0, 3, b"\xa0" * 6)
        assert r.read(15)[6:] == bytes.fromhex("FF078069B0B0B0B0B0B0")


def test_iso15693_inventory_blocks_and_icode_labels(sim):
    with Reader() as r:
        tags = r.inventory()
        uids = [uid for _, uid in tags]
        assert uids == [bytes.fromhex(u) for u in
                        ("11223344010104E0", "52627282020104E0", "A7B7C7D7030104E0")]
        uid = uids[1]
        r.write_single_block(0x02, 7, b"\xc0\xff\xee\x15", uid)
        assert r.read_mulblock(0x02, 7, 1, uid) == b"\xc0\xff\xee\x15"
        r.write_mulblock(0x02, 8, b"\x01\x02\x03\x04\x05\x06\x07\x08", uid)
        assert r.read_mulblock(0x02, 8, 2, uid) == bytes(range(1, 9))
        assert r.get_sysinfo(0x02, uid)[1:9] == uid
        r.lock_block(0x02, 7, uid)
        with pytest.raises(KovaxError) as e:
            r.write_mulblock(0x02, 7, b"\x00" * 4, uid)
        assert e.value.code == 0x12  # the tag's error: locked
        assert r.get_mulblock_security(0x02, 7, 2, uid) == b"\x01\x00"
        with pytest.raises(ValueError):
            r.read_mulblock(0x02, 0, 1)  # addressed, and no uid given

        slots = r.icode_anticoll(0, 3)
        assert kovax_qj.get_timeslots() == 16 and len(slots) == 128
        assert slots[8 * 12:8 * 13] == bytes.fromhex("3C158A2061000100")


def test_empty_field_is_an_empty_inventory(start_sim):
    start_sim("--iso15693", "none", "--icode", "none")
    with Reader() as r:
        assert r.inventory() == []


def test_reader_devices(start_sim):
    sim = start_sim()
    with Reader() as r:
        r.swr_eeprom(10, b"\xde\xad\xbe\xef")
        assert r.srd_eeprom(9, 6) == b"\x00\xde\xad\xbe\xef\x00"
        r.settimehex("20310704090807")
        assert r.gettimehex()[:12] == "203107040908"
        assert r.gettime()[:4] == bytes.fromhex("20310704")
        r.beep(40)
        r.disp(3, 1234)
        r.lcd_line(1, 0, "HELLO")
        with pytest.raises(ValueError):  # checked here: nothing is sent
            r.srd_eeprom(299, 2)
        assert len(r.srd_eeprom(299, 1)) == 1
    shown = [sim.process.stdout.readline().strip() for _ in range(3)]
    assert shown == ["beep: 40 ms", "display: 12.34", "lcd 1: HELLO"]


def test_hex_and_des():
    assert kovax_qj.hex_a(b"\x01\xab") == "01AB"
    assert kovax_qj.a_hex("01ab") == b"\x01\xab"
    with pytest.raises(ValueError):  # checked here: the library is not called
        kovax_qj.a_hex("0g")
    key = bytes.fromhex("133457799BBCDFF1")
    assert kovax_qj.encrypt(key, bytes.fromhex("0123456789ABCDEF")) == bytes.fromhex("85E813540F0AB405")
    assert kovax_qj.decrypt(key, bytes.fromhex("85E813540F0AB405")) == bytes.fromhex("0123456789ABCDEF")
    assert len(kovax_qj.encrypt(key, b"abc")) == 8
    assert kovax_qj.encrypt(key, b"") == kovax_qj.decrypt(key, b"") == b""  # the library takes 0


def test_bad_arguments_are_refused_before_the_library_is_called(sim):
    with Reader() as r:
        for call in (lambda: r.read(256), lambda: r.write(4, b"short"),
                     lambda: r.load_key(0, 0, b"\xff" * 5), lambda: r.write(4, "text"),
                     lambda: r.select(b"\x01\x02"), lambda: r.settimehex("2031"),
                     lambda: r.lcd_line(1, 0, "X" * 17), lambda: r.beep(-1)):
            with pytest.raises((ValueError, TypeError)):
                call()


def test_every_export_of_the_library_has_its_python_call():
    """Each name the built library exports is called by some function of the package."""
    exports_file = os.path.join(os.path.dirname(os.environ["KOVAX_QJ_HEADER"]), os.pardir,
                                "exports", "kovax_qj.exports")
    names = [n.strip() for n in open(exports_file) if n.strip() and not n.startswith("#")]
    lib = ctypes.CDLL(os.environ["KOVAX_QJ_LIBRARY"])
    present = [n for n in names if hasattr(lib, n)]
    assert len(present) > 100
    package = os.path.dirname(kovax_qj.__file__)
    source = "".join(open(os.path.join(package, f)).read()
                     for f in os.listdir(package) if f.endswith(".py"))
    quoted = set(re.findall(r'"([A-Za-z0-9_]+)"', source))
    # The second names of the open and close exports are the same functions.
    missing = [n for n in present if n not in quoted and n not in ("Open_USB", "Close_USB")]
    assert missing == []
