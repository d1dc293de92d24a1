"""Reader: one open reader, a context manager, with the methods of every command family."""

import os

from .connection import close_reader, open_reader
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


class Reader(*_FAMILIES):
    """An open reader. `port` names the serial device taken as COM1 (a USB HID reader is
    still preferred, as the library's open does). Use it in a with statement, or close()."""

    def __init__(self, port=None):
        if port is not None:
            os.environ["KOVAX_QJ_COM1"] = port  # read by the library at every open
        self.handle = open_reader()

    def close(self):
        """Closes the reader; closing twice does nothing."""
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
