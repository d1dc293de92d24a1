// Fuzz target: the exports that take text (hex digits, decimal clock digits), each with a text
// drawn from the input and a reader answering from the input. Its rows are those of
// fuzz/rows/text.cpp.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return kq::fuzz::run_rows(data, size, kq::fuzz::family_rows("text"));
}
