"""The package as users meet it: why an open failed, a port opened alone, hex text checked
before any call, replies cut where the export's copy ends, and every method's docstring in
Python's terms."""

import inspect
import os
import subprocess
import sys

import pytest

import kovax_qj
from kovax_qj import NoReaderError, Reader
from kovax_qj import _header_docs

HERE = os.path.dirname(os.path.abspath(__file__))


def test_an_open_that_fails_names_each_device_and_why(tmp_path):
    os.environ["KOVAX_QJ_COM1"] = str(tmp_path / "no-such-port")
    with pytest.raises(NoReaderError) as no_port:
        Reader()
    assert no_port.value.code == -32
    serial = [d for d in no_port.value.devices if d["kind"] == "serial"]
    assert serial == [{"kind": "serial", "path": str(tmp_path / "no-such-port"),
                       "state": "no_device", "reason": "no such device"}]
    assert "no-such-port: no such device" in str(no_port.value)

    with pytest.raises(NoReaderError) as not_serial:
        Reader(port="/dev/null")
    assert not_serial.value.devices[0]["reason"] == "not a serial port"


def test_a_port_held_by_this_process_says_so(sim):
    with Reader(port=sim.pty):
        with pytest.raises(NoReaderError) as held:
            Reader(port=sim.pty)
    assert (held.value.code, held.value.name) == (-36, "KQ_E_DENIED")
    assert held.value.devices[0]["state"] == "held"
    assert held.value.devices[0]["reason"].startswith("held by")


def test_port_opens_that_port_only_and_leaves_com1_alone(sim, tmp_path):
    os.environ["KOVAX_QJ_COM1"] = str(tmp_path / "elsewhere")
    with Reader(port=sim.pty) as r:
        assert r.get_status()
        assert os.path.samefile("/proc/self/fd/%d" % r.handle, sim.pty)
    assert os.environ["KOVAX_QJ_COM1"] == str(tmp_path / "elsewhere")
    del os.environ["KOVAX_QJ_COM1"]
    with Reader(port=sim.pty):
        pass
    assert "KOVAX_QJ_COM1" not in os.environ


def test_devices_lists_com1_with_its_state(sim):
    found = kovax_qj.devices()
    assert found[-1]["path"] == sim.pty and found[-1]["state"] == "usable"


@pytest.mark.parametrize("call", [
    lambda r: r.load_key_hex(0, 1, "FFFFFFFFFFFG"),
    lambda r: r.write_hex(4, "0" * 31 + "Z"),
    lambda r: r.hl_writehex(0, 4, "00" * 15),
    lambda r: r.check_writehex(bytes(4), 0, 4, "XX" * 16),
])
def test_hex_text_is_checked_before_anything_is_sent(sim, call):
    with Reader() as r:
        with pytest.raises(ValueError):
            call(r)
        assert r.get_status()  # the reader was never asked


def test_icode_replies_are_the_whole_copied_reply(start_sim):
    from kovax_qj.iso15693 import get_datalen
    start_sim()
    with Reader() as r:
        r.icode_anticoll(0, 0)  # one time slot
        assert kovax_qj.get_timeslots() == 1
        halted = r.icode_halt(0, bytes(4))
        assert len(halted) == get_datalen()  # what the export copied, no stale bytes after it
        info = r.icode_get_info()
        assert len(info) == get_datalen() == 3


def _public_callables():
    """Every public function of the package's public modules and every public method of their
    classes (Reader's included), by qualified name."""
    import importlib
    import pkgutil

    found = {}
    for module_info in pkgutil.iter_modules(kovax_qj.__path__):
        if module_info.name.startswith("_"):
            continue
        module = importlib.import_module("kovax_qj." + module_info.name)
        for name, member in vars(module).items():
            if name.startswith("_") or getattr(member, "__module__", None) != module.__name__:
                continue
            if inspect.isfunction(member):
                found[member.__qualname__] = member
            elif inspect.isclass(member):
                for method_name, method in vars(member).items():
                    if not method_name.startswith("_") and inspect.isfunction(method):
                        found[method.__qualname__] = method
    return found


# Words of the C header that say nothing to a Python caller.
_C_TERMS = ("pointer", "room for", "null", "kq_e_", "out-parameter", "out parameter")


def test_every_public_method_and_function_has_words_of_its_own_in_python_terms():
    found = _public_callables()
    assert "Mifare.hl_read" in found and "a_hex" in found and "Reader.close" in found
    without, in_c_terms = [], []
    for name, member in sorted(found.items()):
        own = []  # the paragraphs before the shared Raises section and the header's words
        for paragraph in inspect.cleandoc(member.__doc__ or "").split("\n\n"):
            if paragraph.startswith(("Raises:", "The library's ")):
                break
            own.append(paragraph)
        own = "\n\n".join(own).strip()
        if not own:
            without.append(name)
        elif any(term in own.lower() for term in _C_TERMS):
            in_c_terms.append(name)
    assert without == []
    assert in_c_terms == []
    # The header's words stay, after the method's own, as reference, and what it raises.
    halt = Reader.icode_halt.__doc__
    assert halt.index("Returns") < halt.index("Raises:\n    KovaxError:") < \
        halt.index("The library's rf_icode_halt (in the C header's terms): ")
    assert "Raises:\n    KovaxError:" in Reader.srd_eeprom.__doc__
    assert "Raises TypeError" in kovax_qj.a_hex.__doc__


def test_help_on_reader_shows_the_python_words(capsys):
    help(Reader)
    shown = capsys.readouterr().out
    assert "hl_read(self, mode, adr, snr=" in shown
    assert "Reads block `adr` (0 to 255) twice in one call" in shown


def test_the_header_docs_match_the_header():
    header = os.environ.get("KOVAX_QJ_HEADER")
    if not header:
        pytest.skip("KOVAX_QJ_HEADER names the header")
    ran = subprocess.run([sys.executable, os.path.join(HERE, "..", "make_header_docs.py"),
                          "--check", header, _header_docs.__file__], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr


def test_without_the_posix_probes_no_reader_is_a_no_reader_error(tmp_path):
    # As on Windows: fcntl, termios and grp cannot be imported. The open and devices() still
    # say what they can, as NoReaderError and dicts, instead of ModuleNotFoundError.
    script = """
import sys
for name in ("fcntl", "termios", "grp"):
    sys.modules[name] = None
import kovax_qj
from kovax_qj import _devices_windows
try:
    kovax_qj.Reader()
except kovax_qj.NoReaderError as e:
    assert e.devices and e.devices[-1]["path"] == "COM1", e.devices
    print("no reader:", e.code)
found = kovax_qj.devices()
assert [d["kind"] for d in found] == ["serial"] and found[0]["path"] == "COM1", found
assert _devices_windows.state_of_error(2) == "no_device"
assert _devices_windows.state_of_error(5) == "held"
assert "Device Manager" in _devices_windows.reason("no_device")
print("ok")
"""
    env = dict(os.environ, KOVAX_QJ_COM1=str(tmp_path / "no-such-port"))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "no reader: -32" in done.stdout and "ok" in done.stdout


class _NoLibrary:
    """Stands in for the loaded library: its exports can be looked up, but a call of one fails
    the test."""

    def __getattr__(self, name):
        def export(*args):
            raise AssertionError("the library was called (%s)" % name)

        return export


@pytest.mark.parametrize("call, error", [
    (lambda r: r.srd_eeprom(0, 0), ValueError),      # length at least 1
    (lambda r: r.srd_eeprom(300, 1), ValueError),    # offset 0 to 299
    (lambda r: r.srd_eeprom(290, 11), ValueError),   # offset + length at most 300
    (lambda r: r.srd_eeprom("0", 1), TypeError),
    (lambda r: r.swr_eeprom(384, b"x"), ValueError),
    (lambda r: r.swr_eeprom(380, b"12345"), ValueError),
    (lambda r: r.disp(5, 1), ValueError),
    (lambda r: r.disp(0, 10000), ValueError),
    (lambda r: r.authentication(8, 1), ValueError),
    (lambda r: r.authentication_key(8, 1, bytes(6)), ValueError),
    (lambda r: r.lcd_move_cursor(16), ValueError),
    (lambda r: r.lcd_move_cursor(80), ValueError),
    (lambda r: r.beep(1.5), TypeError),
    (lambda r: r.beep(-1), ValueError),
    (lambda r: kovax_qj.a_hex(b"0A"), TypeError),
    (lambda r: kovax_qj.a_hex("0G"), ValueError),
])
def test_bad_arguments_raise_before_the_library_is_called(monkeypatch, call, error):
    r = _reader_on(monkeypatch, _NoLibrary())
    with pytest.raises(error):
        call(r)


def _reader_on(monkeypatch, library):
    """A Reader whose calls go to `library` in place of the loaded one (no open)."""
    from kovax_qj import _library

    monkeypatch.setattr(_library, "_functions", {})
    monkeypatch.setattr(_library, "_loaded", library)
    r = Reader.__new__(Reader)
    r.handle = 1
    return r


class _Recorder:
    """Stands in for the loaded library: records the exports called, each answering 0."""

    def __init__(self):
        self.called = []

    def __getattr__(self, name):
        def export(*args):
            self.called.append(name)
            return 0

        return export


KEY, BLOCK, SNR = bytes(6), bytes(16), bytes(4)


def _call_text(call):
    """The call a table row's lambda makes, as its source says it (a readable test id)."""
    return inspect.getsource(call).split("lambda r: ", 1)[1].rsplit(", ", 2)[0]


# The arguments the library refuses unsent (-48, or -49 for a value it cannot take): each
# row names the argument the ValueError must name, or, at the edge of a range, the export
# that must still be called.
@pytest.mark.parametrize("call, refused, export", [
    (lambda r: r.fm24c16_read(0, 65), "count", None),
    (lambda r: r.fm24c16_read(0, 64), None, "FM24C16_Read"),
    (lambda r: r.fm24c16_write(0, bytes(65)), "data", None),
    (lambda r: r.fm24c16_write(0, bytes(64)), None, "FM24C16_Write"),
    (lambda r: r.fm24c16_write(0, b""), None, "FM24C16_Write"),
    (lambda r: r.at45db161b_read(0, 65), "count", None),
    (lambda r: r.at45db161b_read(0, 64), None, "AT45DB161B_Read"),
    (lambda r: r.at45db161b_write(0, bytes(65)), "data", None),
    (lambda r: r.at45db161b_write(0, bytes(64)), None, "AT45DB161B_Write"),
    (lambda r: r.lcd_line(0, 0, "A"), "line", None),
    (lambda r: r.lcd_line(3, 0, "A"), "line", None),
    (lambda r: r.lcd_line(2, 10, "ABCDEFG"), "start", None),
    (lambda r: r.lcd_line(1, 17, ""), "start", None),
    (lambda r: r.lcd_line(2, 10, "ABCDEF"), None, "LCD_Line"),
    (lambda r: r.lcd_line(1, 16, ""), None, "LCD_Line"),
    (lambda r: r.disp_val("1a2"), "text", None),
    (lambda r: r.disp_val("1..2"), "text", None),
    (lambda r: r.disp_val(".5"), "text", None),
    (lambda r: r.disp_val("-.5"), "text", None),
    (lambda r: r.disp_val("1.2.3"), "text", None),
    (lambda r: r.disp_val("123456789"), "text", None),
    (lambda r: r.disp_val("1234.5678"), None, "rf_disp_val"),
    (lambda r: r.disp_val("-5"), None, "rf_disp_val"),
    (lambda r: r.disp_val(""), None, "rf_disp_val"),
    (lambda r: r.comm_check(2), "mode", None),
    (lambda r: r.comm_check(0x81), None, "rf_comm_check"),
    (lambda r: kovax_qj.set_host_check(0x80), "mode", None),
    (lambda r: kovax_qj.set_host_check(1), None, "set_host_check"),
    (lambda r: r.initval(4, 0xFFFFFFFF), "value", None),
    (lambda r: r.initval(4, 0xFFFFFFFE), None, "rf_initval"),
    (lambda r: r.hl_initval(0, 1, 0xFFFFFFFF), "value", None),
    (lambda r: r.hl_initval(0, 64, 1), "secnr", None),
    (lambda r: r.hl_initval(0, 63, 0xFFFFFFFE), None, "rf_HL_initval"),
    (lambda r: r.hl_decrement(0, 64, 1), "secnr", None),
    (lambda r: r.hl_increment(0, 64, 1), "secnr", None),
    (lambda r: r.hl_increment(0, 63, 1), None, "rf_HL_increment"),
    (lambda r: r.changeb3(64, KEY, 0, 0, 0, 1, 0x69, KEY), "sector", None),
    (lambda r: r.changeb3(32, KEY, 0, 0, 0, 1, 0x69, KEY), "sector", None),
    (lambda r: r.changeb3(62, KEY, 0, 0, 0, 1, 0x69, KEY), "sector", None),
    (lambda r: r.changeb3(31, KEY, 0, 0, 0, 1, 0x69, KEY), None, "rf_changeb3"),
    (lambda r: r.changeb3(63, KEY, 0, 0, 0, 1, 0x69, KEY), None, "rf_changeb3"),
    (lambda r: r.hl_authentication(1, SNR, 8, 1), "authmode", None),
    (lambda r: r.hl_authentication(1, SNR, 7, 1), None, "rf_HL_authentication"),
    (lambda r: r.check_write(SNR, 8, 4, BLOCK), "authmode", None),
    (lambda r: r.check_writehex(SNR, 8, 4, "00" * 16), "authmode", None),
    (lambda r: r.icode_read_unselected(0, 8, 0, 1), "slot_code", None),
    (lambda r: r.icode_anticoll(0, 8), "slot_code", None),
    (lambda r: r.icode_anticoll(0, 7), None, "rf_icode_anticoll"),
    (lambda r: r.icode_read(16, 1), "first", None),
    (lambda r: r.icode_read(0, 17), "count", None),
    (lambda r: r.icode_read(15, 16), None, "rf_icode_read"),
    (lambda r: r.icode_write(0, 16, bytes(4), b""), "block", None),
    (lambda r: r.icode_write(0, 15, bytes(4), b""), None, "rf_icode_write"),
    (lambda r: r.config_mode(2, 0), "mode", None),
    (lambda r: r.inventory_read(0, 0, 0, 64), "count", None),
    (lambda r: r.inventory_read(0, 0, 0, 63), None, "rf_inventory_read"),
    (lambda r: r.fast_inventory_read(0x04, 0, 0, 62), "count", None),
    (lambda r: r.fast_inventory_read(0x04, 0, 0, 61), None, "rf_fast_inventory_read"),
    (lambda r: r.write_2_blocks(0, 3, bytes(8)), "block", None),
    (lambda r: r.write_2_blocks(0, 254, bytes(8)), None, "rf_write_2_blocks"),
    (lambda r: r.write_mulblock(0, 0, bytes(244)), "data", None),
    (lambda r: r.write_mulblock(0, 0, b""), None, "rf_write_mulblock"),
    (lambda r: r.sam_sel_rst(4), "slot", None),
    (lambda r: r.sam_sel_trn(4, bytes(2), b""), "slot", None),
    (lambda r: r.sam_sel_trans(4, b"", 0), "slot", None),
    (lambda r: r.sam_sel_pps(2, bytes(2)), "slot", None),
    (lambda r: r.sam_sel_pps(1, bytes(2)), None, "rf_sam_sel_pps"),
    (lambda r: r.arm_sam_sel_rst(4), "slot", None),
    (lambda r: r.arm_sam_sel_trn(4, b""), "slot", None),
    (lambda r: r.arm_sam_sel_pps(4, bytes(2)), "slot", None),
    (lambda r: r.arm_sam_sel_pps(3, bytes(2)), None, "ARM_sam_sel_pps"),
    (lambda r: kovax_qj.encrypt(bytes(8), b""), None, "rf_encrypt"),
], ids=lambda v: _call_text(v) if callable(v) else str(v))
def test_what_the_library_refuses_is_a_value_error_and_nothing_else_is(monkeypatch, call,
                                                                       refused, export):
    library = _Recorder()
    r = _reader_on(monkeypatch, library)
    if refused:
        with pytest.raises(ValueError, match=r"^%s\b" % refused):
            call(r)
        assert library.called == []  # the library was not called: nothing was sent
    else:
        call(r)
        assert export in library.called


def test_icode_write_hands_over_room_for_the_largest_slot_field(monkeypatch):
    # The library reads the field of the reader's own slot count, which another reader's later
    # anticollision can make differ from get_timeslots(): whatever the count, the buffer
    # handed over holds the caller's field and room up to 256 slots, never less.
    import ctypes

    handed = {}

    def icode_write(handle, p, block, data, slot_field, out):
        handed["field"], handed["room"] = bytes(slot_field), ctypes.sizeof(slot_field)
        return 0

    class Library:
        # The last anticollision, on another reader, chose one slot.
        exports = {"rf_get_timeslots": lambda: 1, "rf_icode_write": icode_write}

        def __getattr__(self, name):
            export = self.exports.get(name, lambda *args: 0)
            return lambda *args: export(*args)

    r = _reader_on(monkeypatch, Library())
    r.icode_write(0, 3, bytes(4), b"\x01")
    assert handed["room"] == 32
    assert handed["field"] == b"\x01" + bytes(31)


def test_the_readme_example_runs_as_written(sim, tmp_path):
    # The package README's first example, as a user pastes it (COM1 is kovax-sim here).
    readme = open(os.path.join(HERE, "..", "README.md")).read()
    example = readme.split("    from kovax_qj import Reader\n", 1)[1].split("\n\n", 1)[0]
    code = "from kovax_qj import Reader\n" + "\n".join(
        line[4:] for line in example.splitlines())
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, KOVAX_QJ_COM1=sim.pty), cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert "KOVA-QJ" in done.stdout


def test_devices_gives_the_states_kovax_devices_gives(sim, tmp_path):
    import json
    import pty

    tool = os.environ.get("KOVAX_TOOL")
    if not tool:
        pytest.skip("KOVAX_TOOL names no kovax to compare with")
    master, slave = pty.openpty()  # a terminal nobody answers on
    try:
        for com1 in (sim.pty, os.ttyname(slave), str(tmp_path / "missing"), "/dev/null"):
            os.environ["KOVAX_QJ_COM1"] = com1
            printed = subprocess.run([tool, "--json", "devices"], capture_output=True, text=True)
            # kovax also lists the other serial ports of the machine; the package lists COM1's.
            theirs = {d["path"]: d["state"] for d in json.loads(printed.stdout)["devices"]
                      if d["kind"] == "serial"}
            ours = {d["path"]: d["state"] for d in kovax_qj.devices() if d["kind"] == "serial"}
            assert com1 in ours, com1
            assert ours == {path: theirs.get(path) for path in ours}, com1
        os.environ["KOVAX_QJ_COM1"] = sim.pty
        assert kovax_qj.devices()[-1]["status_text"].startswith("KOVA")
    finally:
        os.close(master)
        os.close(slave)
