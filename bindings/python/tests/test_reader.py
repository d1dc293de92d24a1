"""The Python package against kovax-sim: the reader as a context manager, the
configuration methods, and the errors with their codes and names."""

import os
import re
import subprocess
import sys
import time

import pytest

import kovax_qj
from kovax_qj import KovaxError, NoReaderError, Reader


def test_status_text_and_version(start_sim):
    start_sim("--status", "KOVA-PYTHON")
    with Reader() as r:
        assert r.get_status() == b"KOVA-PYTHON"
    assert kovax_qj.lib_ver() == "KOVAX#DRV-QJV1.0.0"


def test_configuration_round_trips_under_every_check_mode(sim):
    with Reader() as r:
        for mode in (kovax_qj.CHECK_CRC8, kovax_qj.CHECK_CRC16, kovax_qj.CHECK_XOR):
            r.comm_check(mode)
            r.setport(0x42 + mode)
            assert r.getport() == 0x42 + mode
        r.config(1, 2)
        r.reset(0x1234)
        r.set_control_bit(3)
        r.clr_control_bit(3)
        r.select_protocal(1)
        r.set_work_mode(1)


def test_context_manager_closes_so_the_port_opens_again(sim):
    with Reader() as r:
        assert r.handle > 0
    assert r.handle == 0
    r.close()  # a second close does nothing
    with Reader(port=sim.pty) as again:
        assert again.get_status()


def test_open_failures_carry_code_and_name(sim):
    with Reader():
        with pytest.raises(NoReaderError) as held:
            Reader()
    assert (held.value.code, held.value.name) == (-36, "KQ_E_DENIED")
    with pytest.raises(NoReaderError) as missing:
        Reader(port="/nonexistent/kovax-port")
    assert (missing.value.code, missing.value.name) == (-32, "KQ_E_OPEN")
    assert "rf_usbopen" in str(missing.value)


def test_library_refusal_and_bad_arguments(sim):
    with Reader() as r:
        # A refusal that comes from the library's state, not from an argument: a reader mode
        # without a table of key rows.
        kovax_qj.set_reader_mode(2)
        try:
            with pytest.raises(KovaxError) as refused:
                r.load_key(0, 1, bytes(6))
        finally:
            kovax_qj.set_reader_mode(0)
        assert (refused.value.code, refused.value.name) == (-48, "KQ_E_RANGE")
        # Values that do not fit the argument are refused before they reach the library,
        # which would cut them to their low byte.
        for bad, error in ((256, ValueError), (-1, ValueError), ("1", TypeError),
                           (None, TypeError)):
            with pytest.raises(error):
                r.setport(bad)
        assert r.getport() == 0  # nothing was written


def test_reader_gone_mid_session_is_a_link_failure(start_sim):
    sim = start_sim()
    with Reader() as r:
        sim.stop()
        started = time.monotonic()
        with pytest.raises(KovaxError) as lost:
            r.get_status()
        assert time.monotonic() - started < 5
        assert lost.value.code < 0
        assert lost.value.name.startswith("KQ_E_")


def test_every_code_of_the_header_has_its_name():
    header = os.environ.get("KOVAX_QJ_HEADER")
    if not header:
        pytest.skip("KOVAX_QJ_HEADER not set")
    with open(header) as f:
        defined = dict(
            (int(code), name)
            for name, code in re.findall(r"#define (KQ_E_[A-Z0-9_]+) \((-\d+)\)", f.read())
        )
    assert defined
    assert {code: entry[0] for code, entry in kovax_qj.CODES.items()} == defined


def test_library_setting_names_the_one_library_tried():
    env = dict(os.environ, KOVAX_QJ_LIBRARY="/nonexistent/libkovax_qj.so.1")
    ran = subprocess.run(
        [sys.executable, "-c", "import kovax_qj; kovax_qj.lib_ver()"],
        env=env, capture_output=True, text=True,
    )
    assert ran.returncode != 0
    assert "KOVAX_QJ_LIBRARY" in ran.stderr
    assert "/nonexistent/libkovax_qj.so.1" in ran.stderr
