"""Reader: one open reader, a context manager, with the methods of every command family."""

from ._docstrings import complete_class
from .connection import close_reader, open_port, open_reader
from .cards import AtTags, Iso14443_4, SamSlots, Srix4k
from .iso15693 import Icode, Iso15693
from .mifare import Mifare
from .reader_config import ReaderConfig
from .reader_devices import Peripherals, ReaderDisplay, ReaderEeprom
from .util import ReaderDes

# The command families whose methods a Reader has: adding a family is adding its module and
# its class here.
_FAMILIES = (ReaderConfig, ReaderEeprom, ReaderDisplay, Peripherals, Mifare, Iso15693, Icode,
             Iso14443_4, SamSlots, Srix4k, AtTags, ReaderDes)


for _family in _FAMILIES:
    complete_class(_family)


class Reader(*_FAMILIES):
    """An open reader: the library's open (a USB HID reader first, else COM1), or with
    `port` the serial reader on that device only. Use it in a with statement, or close().
    NoReaderError when no reader opens; its `devices` say what was tried and why it failed."""

    def __init__(self, port=None):
        self.handle = 0
        self.handle = open_reader() if port is None else open_port(port)

    def close(self):
        """Closes the reader (nothing is sent to it); closing twice does nothing. Returns None."""
        if self.handle:
            handle, self.handle = self.handle, 0
            close_reader(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # the library may already be gone at interpreter exit
            pass
