// Every status code of the library with its name, meaning and the exit code it leads to.
#include "status_table.h"

#include <cstdio>

#include "kovax.h"
#include "kovax_qj.h"

namespace kq::tool {

namespace {

// The names come from the public header's macros, so a renamed or dropped code fails here.
#define ROW(name, meaning, exit) \
    { name, #name, meaning, exit }

// Open failures mean "no reader or port"; an argument the library refused is a usage error
// of kovax (it checks its own arguments first, so this is rare); a card or reader that
// answered unexpectedly is a refusal; a lost or damaged exchange is a link failure.
constexpr StatusInfo kTable[] = {
    ROW(KQ_E_HID_IO,
        "a HID feature report could not be sent or read, a handle could not be "
        "closed, or a hex text holds a character that is not a hex digit",
        kExitLink),
    ROW(KQ_E_REPORT_ID, "the HID report read back does not carry report ID 6", kExitLink),
    ROW(KQ_E_CHECK,
        "a reply failed its checks (a wrong HID check byte, or three damaged serial replies "
        "in a row), or rf_config could not send its command",
        kExitLink),
    ROW(KQ_E_TIMEOUT,
        "the reader did not answer in time (serial), or stayed busy past the "
        "reply time-out (HID)",
        kExitLink),
    ROW(KQ_E_OPEN, "the serial port could not be opened, or the reader on it did not answer",
        kExitNoReader),
    ROW(KQ_E_GET_STATE, "the serial port's settings could not be read", kExitNoReader),
    ROW(KQ_E_SET_STATE, "the serial port's settings or event mask could not be set", kExitNoReader),
    ROW(KQ_E_DENIED,
        "the serial port could not be opened: no permission, or another program holds it "
        "(kovax and the Python package say which)",
        kExitNoReader),
    ROW(KQ_E_NO_HANDLE, "the reader handle is 0", kExitNoReader),
    ROW(KQ_E_RANGE, "an argument is out of range", kExitUsage),
    ROW(KQ_E_FORM,
        "data or an argument of the wrong form (not a value block, a reserved "
        "value, an unsupported mode, an odd block number), a status-0 reply without the "
        "data the export hands back, or a tag that set its error flag but gave no error code",
        kExitRefused),
    ROW(KQ_E_VALUE_READ, "reading the value block the operation needs failed", kExitRefused),
    ROW(KQ_E_ACK, "the reply's acknowledgement byte is not the one expected", kExitRefused),
    ROW(KQ_E_DECREMENT, "the decrement is larger than the value", kExitRefused),
    ROW(KQ_E_INCREMENT, "the increment would give a value that is not allowed", kExitRefused),
    ROW(KQ_E_VERIFY,
        "verification failed: data read back differ from the data written, or two "
        "reads differ",
        kExitRefused),
    ROW(KQ_E_ICODE_PORT_ACK, "rf_icode_set_port: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_PPS_ACK, "rf_desfile_pps: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_TRN_ACK, "rf_desfile_trn: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_SRIX_SELECT_ACK, "srix4k_select: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_AUTHEN_ACK, "at080_authen: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_WRITE_VAL_ACK, "at080_write_val: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_DECREMENT_ACK, "at080_decrement: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_COMMIT_ACK, "at080_commit: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_HALT_ACK, "at080_halt: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_INCREMENT_ACK, "at080_increment: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_WRITE_KEY_ACK, "at080_write_key: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_AT080_WRITE_AFI_ACK, "at080_write_afi: unexpected acknowledgement", kExitRefused),
    ROW(KQ_E_TCL_PPS_ACK, "TCL_Command_PPS: unexpected acknowledgement", kExitRefused),
};

#undef ROW

}  // namespace

// Explains status codes through one constant table: the sign of a code decides how it is read, and
// the table supplies the name, meaning and exit code of the library's own errors. Code 0 is
// success and a positive code is a status from the reader; describe_status settles both before any
// lookup, and exit_code_for does so for positive ones. What remains goes through find_status, and
// each caller has its own fallback for a code without a row. The span returned here refers to
// static storage, so it stays valid for the whole run and must not be freed.
std::span<const StatusInfo> status_table() {
    return kTable;
}

// Scans the rows in order and returns the first match as a pointer into the constant table, so the
// caller does not own it. A code without a row gives null, which must be checked before use, as
// both functions below do.
const StatusInfo* find_status(int code) {
    for (const auto& s : kTable)
        if (s.code == code) return &s;
    return nullptr;
}

std::string describe_status(int code) {
    // Holds only the short numeric part: at most 24 characters for a positive code, 12 for a
    // negative one. The meanings can be longer than this buffer, so they are joined as strings
    // instead.
    char buf[64];
    if (code == 0) return "0 KQ_OK";
    // Reader statuses are shown in hex with at least two digits and without a name: 26 becomes
    // "0x1A reader status".
    if (code > 0) {
        std::snprintf(buf, sizeof buf, "0x%02X reader status", static_cast<unsigned>(code));
        return buf;
    }
    const StatusInfo* s = find_status(code);
    // This prefix, the decimal code and a space, begins both results below, so a code missing from
    // the table still shows its number.
    std::snprintf(buf, sizeof buf, "%d ", code);
    return s ? std::string(buf) + s->name + " (" + s->meaning + ")"
             : std::string(buf) + "(not a code of this library)";
}

// Meant for a status that reports a failure: 0 has no branch of its own here, unlike in
// describe_status.
int exit_code_for(int code) {
    // A positive status means the reader did answer, so it counts as a refusal and not as a broken
    // link.
    if (code > 0) return kExitRefused;
    const StatusInfo* s = find_status(code);
    // A code the table does not know is treated as a link failure, so it still ends in a defined
    // exit code.
    return s ? s->exit_code : kExitLink;
}

}  // namespace kq::tool
