"""The library's status codes, their names, and the exception that carries them."""

# Every negative code of the library: (name, meaning). The names and codes are the KQ_E_*
# constants of kovax_qj.h, the meanings those of `kovax codes`; a test of the build
# compares this table with both.
CODES = {
    -1: ("KQ_E_HID_IO", "a HID feature report could not be sent or read, a handle could not "
                        "be closed, or a hex text holds a character that is not a hex digit"),
    -2: ("KQ_E_REPORT_ID", "the HID report read back does not carry report ID 6"),
    -16: ("KQ_E_CHECK", "a reply failed its checks (a wrong HID check byte, or three damaged "
                        "serial replies in a row), or rf_config could not send its command"),
    -17: ("KQ_E_TIMEOUT", "the reader did not answer in time (serial), or stayed busy past "
                          "the reply time-out (HID)"),
    -32: ("KQ_E_OPEN", "the serial port could not be opened, or the reader on it did not "
                       "answer"),
    -33: ("KQ_E_GET_STATE", "the serial port's settings could not be read"),
    -34: ("KQ_E_SET_STATE", "the serial port's settings or event mask could not be set"),
    -36: ("KQ_E_DENIED", "the serial port could not be opened: no permission, or another "
                         "program holds it (kovax and the Python package say which)"),
    -37: ("KQ_E_NO_HANDLE", "the reader handle is 0"),
    -48: ("KQ_E_RANGE", "an argument is out of range"),
    -49: ("KQ_E_FORM", "data or an argument of the wrong form (not a value block, a reserved "
                       "value, an unsupported mode, an odd block number), a status-0 reply "
                       "without the data the export hands back, or a tag that set its error "
                       "flag but gave no error code"),
    -64: ("KQ_E_VALUE_READ", "reading the value block the operation needs failed"),
    -65: ("KQ_E_ACK", "the reply's acknowledgement byte is not the one expected"),
    -80: ("KQ_E_DECREMENT", "the decrement is larger than the value"),
    -81: ("KQ_E_INCREMENT", "the increment would give a value that is not allowed"),
    -82: ("KQ_E_VERIFY", "verification failed: data read back differ from the data written, "
                         "or two reads differ"),
    -83: ("KQ_E_ICODE_PORT_ACK", "rf_icode_set_port: unexpected acknowledgement"),
    -84: ("KQ_E_PPS_ACK", "rf_desfile_pps: unexpected acknowledgement"),
    -85: ("KQ_E_TRN_ACK", "rf_desfile_trn: unexpected acknowledgement"),
    -86: ("KQ_E_SRIX_SELECT_ACK", "srix4k_select: unexpected acknowledgement"),
    -87: ("KQ_E_AT080_AUTHEN_ACK", "at080_authen: unexpected acknowledgement"),
    -88: ("KQ_E_AT080_WRITE_VAL_ACK", "at080_write_val: unexpected acknowledgement"),
    -89: ("KQ_E_AT080_DECREMENT_ACK", "at080_decrement: unexpected acknowledgement"),
    -90: ("KQ_E_AT080_COMMIT_ACK", "at080_commit: unexpected acknowledgement"),
    -91: ("KQ_E_AT080_HALT_ACK", "at080_halt: unexpected acknowledgement"),
    -92: ("KQ_E_AT080_INCREMENT_ACK", "at080_increment: unexpected acknowledgement"),
    -93: ("KQ_E_AT080_WRITE_KEY_ACK", "at080_write_key: unexpected acknowledgement"),
    -94: ("KQ_E_AT080_WRITE_AFI_ACK", "at080_write_afi: unexpected acknowledgement"),
    -95: ("KQ_E_TCL_PPS_ACK", "TCL_Command_PPS: unexpected acknowledgement"),
}

# The name given to the reader's own statuses (1 to 255) and to an open that found a reader
# which did not answer (rf_usbopen's 0).
READER_STATUS = "reader status"
NO_ANSWER = "no answer"


def status_name(code):
    """The name of a status code."""
    if code > 0:
        return READER_STATUS
    if code == 0:
        return "KQ_OK"
    entry = CODES.get(code)
    return entry[0] if entry else "unknown"


class KovaxError(Exception):
    """A nonzero status of the library: `code` (int) and `name` (str)."""

    def __init__(self, code, name=None, function=None):
        self.code = code
        self.name = name if name is not None else status_name(code)
        self.function = function
        if code > 0:
            text = "%s 0x%02X" % (self.name, code)
        else:
            meaning = CODES.get(code, ("", ""))[1]
            text = "%d %s" % (code, self.name) + (" (%s)" % meaning if meaning else "")
        super().__init__("%s: %s" % (function, text) if function else text)


class NoReaderError(KovaxError):
    """No reader could be opened; `code` is the open's result (0: a reader did not answer),
    `devices` the devices tried, each a dict with kind, path, state and reason (in words)."""

    def __init__(self, code, name=None, function=None, devices=()):
        super().__init__(code, name, function)
        self.devices = list(devices)
        if self.devices:
            lines = ["%s: %s" % (d["path"], d["reason"]) for d in self.devices]
            self.args = (self.args[0] + "; tried " + "; ".join(lines),)


def check(status, function):
    """Raises KovaxError for a nonzero status of `function`."""
    if status != 0:
        raise KovaxError(status, function=function)
