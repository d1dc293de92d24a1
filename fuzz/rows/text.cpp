// Export rows of the exports that take text: the hex conversion, the hex twins of the MIFARE
// commands, and the display and clock texts. Each draws its text from the input with
// c.buffers.text(c.in.bytes(c.in.byte())) and its output buffers with the room it documents.
#include "harness.h"

namespace kq::fuzz {

// None of the text exports exists yet: a_hex, rf_disp_val, rf_settimehex, rf_write_hex and
// the other hex twins add their rows here (a C array, as in the other row files).
std::span<const ExportRow> text_rows() {
    return {};
}

}  // namespace kq::fuzz
