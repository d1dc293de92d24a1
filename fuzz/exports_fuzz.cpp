// Fuzz target: every export against every reply. The input chooses the link, a sequence of
// exports and their arguments, the faults of the reader, and every reply it sends.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::vector<kq::fuzz::ExportRow> rows = kq::fuzz::all_rows();
    return kq::fuzz::run_rows(data, size, rows);
}
