"""The card families beside MIFARE and ISO 15693 against kovax-sim: the ISO 14443-4 CPU
card, the SAM slot, a type B card, SRIX4K, AT88RF020 and AT080 tags."""

import pytest

from kovax_qj import KovaxError, Reader

SELECT_APP = bytes.fromhex("00A4040C09A00000000386980701")
SELECT_EF = bytes.fromhex("00A4000C020015")
READ_18 = bytes.fromhex("00B0000012")
HELLO = b"HELLO FROM EF 0015\x90\x00"


def test_cpu_card_and_sam_read_a_file(sim):
    with Reader() as r:
        ats = r.pro_rst()
        assert ats[0] == len(ats)  # TL, the ATS length
        for apdu, answer in ((SELECT_APP, b"\x90\x00"), (SELECT_EF, b"\x90\x00"), (READ_18, HELLO)):
            reply = r.pro_trn(b"\x00\x00\x00", apdu)
            assert reply[4:4 + reply[3]] == answer
        r.pro_halt()

        assert r.sam_sel_rst(2) == bytes([0x3B, 0x68, 0x00]) + b"2KQ-SAM\x90\x00"
        for apdu, answer in ((SELECT_APP, b"\x90\x00"), (SELECT_EF, b"\x90\x00"), (READ_18, HELLO)):
            assert r.sam_sel_trn(2, b"\x00\x00", apdu) == answer
        assert r.sam_sel_trans(2, bytes.fromhex("0084000008"), 10)[8:] == b"\x90\x00"
        with pytest.raises(KovaxError) as e:
            r.sam_sel_rst(1)  # no card in slot 1
        assert e.value.code == 0x02
        with pytest.raises(ValueError):
            r.sam_sel_trn(2, b"\x00", SELECT_EF)  # a header is two bytes


def test_type_b_srix4k_and_at_tags(sim):
    with Reader() as r:
        atqb = r.requestb(0, 0, 0)
        pupi = atqb[1:5]
        assert pupi == bytes.fromhex("78563412")
        r.attrib(pupi, 0x00, 0x08, 0x01, 0x01)
        assert r.apdu_trn(0, 0, 0, SELECT_APP)[:6] == b"\x00\x00\x00\x02\x90\x00"
        r.haltb(pupi)

        chip = r.srix4k_poll()
        assert chip == 0x5A
        r.srix4k_select(chip)
        assert r.srix4k_getuid() == bytes.fromhex("11223344550C02D0")
        r.srix4k_write(9, b"\xc0\xff\xee\x42")
        assert r.srix4k_read(9) == b"\xc0\xff\xee\x42"
        r.srix4k_completion()
        with pytest.raises(KovaxError):
            r.srix4k_read(9)

        r.at88rf020_check(1, bytes.fromhex("1122334455667788"))
        r.at88rf020_write(1, 4, bytes(range(8, 0, -1)))
        assert r.at88rf020_read(1, 4) == bytes(range(8, 0, -1))

        assert r.at080_request() == bytes.fromhex("A0801234")
        r.at080_authen(0, 0, b"\xff" * 8)
        r.at080_write_val(2, 2, (50).to_bytes(4, "little"))
        r.at080_decrement(2, 2, (8).to_bytes(4, "little"))
        r.at080_commit()
        assert r.at080_read_val(2, 0) == (42).to_bytes(4, "little")


@pytest.mark.parametrize("name, method, arrived, written, returned", [
    # at88rf020_read: the reply's 6 leading bytes, then the page bytes that came.
    ("at88rf020_read", lambda r: r.at88rf020_read(1, 4), 9, 3, 3),
    ("at88rf020_read", lambda r: r.at88rf020_read(1, 4), 14, 8, 8),
    ("at88rf020_read", lambda r: r.at88rf020_read(1, 4), 20, 8, 8),
    ("rf_anticoll_level", lambda r: r.anticoll_level(1), 1, 1, 1),
    ("rf_anticoll_level", lambda r: r.anticoll_level(1), 4, 4, 4),
])
def test_fixed_outputs_return_only_what_the_export_copied(sim, monkeypatch, name, method,
                                                          arrived, written, returned):
    # Stand-ins for the export and rf_get_datalen: a reply shorter than the output's room,
    # which the simulated tags never send.
    from kovax_qj import _library

    def export(handle, *args):
        out = args[-1]
        for i in range(written):
            out[i] = 0xA0 + i
        return 0

    with Reader() as r:
        monkeypatch.setitem(_library._functions, name, export)
        monkeypatch.setitem(_library._functions, "rf_get_datalen", lambda: arrived)
        assert method(r) == bytes(0xA0 + i for i in range(returned))
