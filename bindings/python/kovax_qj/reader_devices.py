"""The reader's EEPROM and serial-number store, its display, clock and indicators, and the
terminal peripherals around it (card unit, character display, memories, keypad, I/O)."""

import ctypes

from . import _library
from . import _types as t
from .status import check


def _f(name, *argtypes):
    return _library.function(name, t.status, t.handle, *argtypes)


_MAX_TRANSFER = 64  # the most bytes one FM24C16 or AT45DB161B read or write moves
_DIGITS = frozenset("0123456789")


def _display_text(text):
    """disp_val's text, checked as the library checks it: digits and "-", at most one "." and
    only right after a digit, at most 8 positions (the "." takes none)."""
    if not isinstance(text, str):
        raise TypeError("text must be a str, not %s" % type(text).__name__)
    points = text.count(".")
    placed = all(i > 0 and text[i - 1] in _DIGITS for i, c in enumerate(text) if c == ".")
    ok = (not set(text) - _DIGITS - {".", "-"} and placed and points <= 1
          and len(text) - points <= 8)
    if not ok:
        raise ValueError('text must be digits and "-", with at most one "." right after a digit, '
                         "in at most 8 positions, not %r" % (text,))
    return t.text(text, "text")


class ReaderEeprom:
    """Methods of Reader for the EEPROM (0 to 299 readable, 0 to 383 writable)."""

    def srd_eeprom(self, offset, length):
        """Reads the EEPROM: returns `length` bytes (1 to 300 - offset) from `offset` (0 to
        299) as bytes."""
        t.in_range(offset, 0, 299, "offset")
        t.in_range(length, 1, 300 - offset, "length")
        out = t.buffer(max(length, 1))
        check(_f("rf_srd_eeprom", ctypes.c_short, ctypes.c_short, t.bytes_p)(
            self.handle, offset, length, out), "rf_srd_eeprom")
        return bytes(out)[:length]

    def swr_eeprom(self, offset, data):
        """Writes `data` (bytes, 1 to 384 - offset of them) to the EEPROM at `offset` (0 to
        383); returns None."""
        t.in_range(offset, 0, 383, "offset")
        buf = t.data(data, "data", min_size=1, max_size=384 - offset)
        check(_f("rf_swr_eeprom", ctypes.c_short, ctypes.c_short, t.bytes_p)(
            self.handle, offset, len(data), buf), "rf_swr_eeprom")

    def srd_snr(self):
        """Returns the reader's serial number (16 bytes)."""
        out = t.buffer(16)
        check(_f("rf_srd_snr", ctypes.c_short, t.bytes_p)(self.handle, 16, out), "rf_srd_snr")
        return bytes(out)

    def swr_snr(self, data):
        """Writes the reader's serial number: `data`, 16 bytes. Returns None."""
        check(_f("rf_swr_snr", ctypes.c_short, t.bytes_p)(
            self.handle, 16, t.data(data, "data", 16)), "rf_swr_snr")


class ReaderDisplay:
    """Methods of Reader for the numeric display, the buzzer and the clock."""

    def _setting(self, name, value, what):
        check(_f(name, t.u8)(self.handle, t.byte(value, what)), name)

    def disp_mode(self, mode):
        """Sets the reader's display mode setting byte (`mode`, 0 to 255). Returns None."""
        self._setting("rf_disp_mode", mode, "mode")

    def setbright(self, bright):
        """Sets the display's brightness setting byte (`bright`, 0 to 255). Returns None."""
        self._setting("rf_setbright", bright, "bright")

    def ctl_mode(self, mode):
        """Sets the reader's control mode setting byte (`mode`, 0 to 255). Returns None."""
        self._setting("rf_ctl_mode", mode, "mode")

    def beep(self, msec):
        """Sounds the buzzer for `msec` ms (0 to 65535). Returns None."""
        check(_f("rf_beep", t.u16)(self.handle, t.unsigned(msec, 16, "msec")), "rf_beep")

    def disp(self, point, value):
        """Shows `value` (0 to 9999) with the decimal point at digit `point` (0 none, 1 to 4);
        returns None."""
        check(_f("rf_disp", t.u8, t.u16)(self.handle, t.in_range(point, 0, 4, "point"),
                                         t.in_range(value, 0, 9999, "value")), "rf_disp")

    def disp8(self, codes):
        """Shows eight position codes; returns the codes as the library left them."""
        buf = t.data(codes, "codes", 8)
        check(_f("rf_disp8", ctypes.c_short, t.bytes_p)(self.handle, 8, buf), "rf_disp8")
        return bytes(buf)

    def disp_val(self, text):
        """Shows a decimal text such as "12.34" right-aligned: a str of digits and "-", with at most
        one "." and that right after a digit, in at most 8 positions (the "." takes none, so at
        most 9 characters); "" shows a blank display. Returns None; ValueError for any other
        text, nothing sent."""
        buf = _display_text(text)
        check(_f("rf_disp_val", ctypes.c_short, t.char_p)(self.handle, len(text), buf),
              "rf_disp_val")

    def gettime(self):
        """The clock's 7 BCD bytes: century, year, month, day, hour, minute, second."""
        out = t.buffer(7)
        check(_f("rf_gettime", t.bytes_p)(self.handle, out), "rf_gettime")
        return bytes(out)

    def gettimehex(self):
        """The clock as the 14 digits YYYYMMDDhhmmss."""
        out = ctypes.create_string_buffer(15)
        check(_f("rf_gettimehex", t.char_p)(self.handle, out), "rf_gettimehex")
        return out.raw[:14].decode("ascii")

    def settime(self, time):
        """Sets the clock from `time`: 7 BCD bytes in gettime's order (century, year, month, day,
        hour, minute, second). Returns None."""
        check(_f("rf_settime", t.bytes_p)(self.handle, t.data(time, "time", 7)), "rf_settime")

    def settimehex(self, text):
        """Sets the clock from a str of the 14 digits YYYYMMDDhhmmss. Returns None; ValueError for
        any other text, before anything is sent."""
        if not isinstance(text, str) or len(text) != 14 or not text.isdigit():
            raise ValueError("text must be 14 decimal digits YYYYMMDDhhmmss, not %r" % (text,))
        check(_f("rf_settimehex", t.char_p)(self.handle, t.text(text, "text")), "rf_settimehex")


class Peripherals:
    """Methods of Reader for the terminal peripherals."""

    def open_card(self):
        """Reads the card unit's card: returns (its kind as an int, its serial number as 4 bytes).
        """
        kind, serial = ctypes.c_ubyte(0), t.buffer(4)
        check(_f("open_card", t.bytes_p, t.bytes_p)(self.handle, ctypes.byref(kind), serial),
              "open_card")
        return kind.value, bytes(serial)

    def fnk_check_card(self):
        """Asks the card unit whether a card waits at its read position: returns the unit's answer
        byte (an int)."""
        state = ctypes.c_ubyte(0)
        check(_f("FNK_CheckCard", t.bytes_p)(self.handle, ctypes.byref(state)), "FNK_CheckCard")
        return state.value

    def fnk_push_card(self):
        """Pushes the card out of the card unit. Returns None."""
        check(_f("FNK_PushCard")(self.handle), "FNK_PushCard")

    def lcd_on(self):
        """Switches the character display on. Returns None."""
        check(_f("LCD_On")(self.handle), "LCD_On")

    def lcd_off(self):
        """Switches the character display off. Returns None."""
        check(_f("LCD_Off")(self.handle), "LCD_Off")

    def lcd_clear(self):
        """Clears both lines of the character display. Returns None."""
        check(_f("LCD_Clear")(self.handle), "LCD_Clear")

    def lcd_move_cursor(self, position):
        """Moves the cursor to `position`: 0 to 15 on line 1, 64 to 79 on line 2. Returns None."""
        t.in_range(position, 0, 79, "position")
        if 16 <= position < 64:
            raise ValueError("position must be 0 to 15 or 64 to 79, not %d" % position)
        check(_f("LCD_move_cursor", t.u8)(self.handle, position), "LCD_move_cursor")

    def lcd_line(self, line, start, text):
        """Writes `text` (a str of at most 16 characters) to line `line` (1 or 2) from cell `start`
        (0 to 16 - len(text): the text may not pass the line's 16th cell). Returns None;
        ValueError for another line or a start that puts text past the line's end, nothing
        sent."""
        buf = t.text(text, "text", 16)
        t.one_of(line, (1, 2), "line")
        t.in_range(start, 0, 16 - len(text), "start (for %d characters)" % len(text))
        check(_f("LCD_Line", t.u8, t.u8, t.u8, t.char_p)(self.handle, line, start, len(text), buf),
              "LCD_Line")

    def fm24c16_read(self, address, count):
        """Reads `count` bytes (0 to 64) of the FM24C16 memory from `address` (0 to 65535): returns
        them, count bytes. ValueError, nothing sent, for a count above 64."""
        t.unsigned(address, 16, "address")
        out = t.buffer(max(t.in_range(count, 0, _MAX_TRANSFER, "count"), 1))
        check(_f("FM24C16_Read", t.u16, t.u8, t.bytes_p)(self.handle, address, count, out),
              "FM24C16_Read")
        return bytes(out)[:count]

    def fm24c16_write(self, address, data):
        """Writes `data` (0 to 64 bytes) to the FM24C16 memory at `address` (0 to 65535). Returns
        None. ValueError, nothing sent, for more than 64 bytes."""
        buf = t.data(data, "data", max_size=_MAX_TRANSFER)
        check(_f("FM24C16_Write", t.u16, t.u8, t.bytes_p)(
            self.handle, t.unsigned(address, 16, "address"), len(data), buf), "FM24C16_Write")

    def at45db161b_read(self, address, count):
        """Reads `count` bytes (0 to 64) of the AT45DB161B flash from `address` (0 to 2**32 - 1):
        returns them, count bytes. ValueError, nothing sent, for a count above 64."""
        t.unsigned(address, 32, "address")
        out = t.buffer(max(t.in_range(count, 0, _MAX_TRANSFER, "count"), 1))
        check(_f("AT45DB161B_Read", t.u32, t.u16, t.bytes_p)(self.handle, address, count, out),
              "AT45DB161B_Read")
        return bytes(out)[:count]

    def at45db161b_write(self, address, data):
        """Writes `data` (0 to 64 bytes) to the AT45DB161B flash at `address` (0 to 2**32 - 1).
        Returns None. ValueError, nothing sent, for more than 64 bytes."""
        buf = t.data(data, "data", max_size=_MAX_TRANSFER)
        check(_f("AT45DB161B_Write", t.u32, t.u16, t.bytes_p)(
            self.handle, t.unsigned(address, 32, "address"), len(data), buf), "AT45DB161B_Write")

    def get_keyboard(self):
        """Reads the keypad: returns the key as an int (0 to 65535, from the reader's two reply
        bytes, the first the high byte); kovax-sim answers the oldest key pressed as its
        character code, or 0 when no key waits."""
        key = ctypes.c_ushort(0)
        check(_f("Get_Keyboard", t.u16_p)(self.handle, ctypes.byref(key)), "Get_Keyboard")
        return key.value

    def io_input_control(self):
        """Reads the digital inputs: returns the reader's inputs byte (an int, 0 to 255)."""
        inputs = ctypes.c_ubyte(0)
        check(_f("IO_Input_Control", t.bytes_p)(self.handle, ctypes.byref(inputs)),
              "IO_Input_Control")
        return inputs.value

    def io_output_control(self, value):
        """Sets the digital outputs to `value` (0 to 255). Returns None."""
        check(_f("IO_Output_Control", t.u8)(self.handle, t.byte(value, "value")),
              "IO_Output_Control")
