"""kovax_qj: Python access to the kovax_qj contactless card reader library.

    from kovax_qj import Reader
    with Reader() as r:
        print(r.get_status())

The library is found by the setting KOVAX_QJ_LIBRARY (a path), else next to this package
(or where `cmake --install` put it), else on the system's library path.
"""

from .connection import devices, usb_set_timeouts
from .iso15693 import get_datalen, get_timeslots
from .mifare import set_reader_mode
from .reader import Reader
from .reader_config import CHECK_CRC8, CHECK_CRC16, CHECK_XOR, lib_ver, set_host_485, set_host_check
from .status import CODES, KovaxError, NoReaderError, status_name
from .util import a_hex, decrypt, encrypt, hex_a

__all__ = [
    "CHECK_CRC16",
    "CHECK_CRC8",
    "CHECK_XOR",
    "CODES",
    "KovaxError",
    "NoReaderError",
    "Reader",
    "a_hex",
    "decrypt",
    "devices",
    "encrypt",
    "get_datalen",
    "get_timeslots",
    "hex_a",
    "lib_ver",
    "set_host_485",
    "set_host_check",
    "set_reader_mode",
    "status_name",
    "usb_set_timeouts",
]
__version__ = "1.0.0"


def _complete_docs():
    from . import _docstrings

    for _name in __all__:
        _member = globals()[_name]
        if callable(_member) and hasattr(_member, "__code__"):
            _docstrings.complete(_member)


_complete_docs()
