"""Fixtures: kovax-sim on a pseudo-terminal, with COM1 pointed at it."""

import os
import shutil
import subprocess

import pytest


def sim_binary():
    path = os.environ.get("KOVAX_SIM") or shutil.which("kovax-sim")
    if not path:
        pytest.fail("kovax-sim not found: set KOVAX_SIM or put it on PATH")
    return path


class Sim:
    """A running kovax-sim; `pty` is the terminal it serves the reader on."""

    def __init__(self, *args):
        self.process = subprocess.Popen(
            [sim_binary(), *args], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True
        )
        self.pty = self.process.stdout.readline().strip()
        if not self.pty:
            self.stop()
            pytest.fail("kovax-sim printed no terminal path")
        os.environ["KOVAX_QJ_COM1"] = self.pty

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        self.process.stdout.close()


@pytest.fixture
def start_sim():
    """Starts kovax-sim with the given arguments; every one started is stopped afterwards."""
    started = []

    def start(*args):
        sim = Sim(*args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim):
    return start_sim()
