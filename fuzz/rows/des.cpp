// Export rows of DES: the host's rf_encrypt and rf_decrypt (any 32-bit len, of which the low
// 16 bits count; out in place of data or apart), and the reader's des_op; every pointer
// may be null.
#include "harness.h"

namespace kq::fuzz {

namespace {
int32_t host_des(ExportCall& c, int16_t(KQ_API* op)(const unsigned char*, const unsigned char*, int32_t,
                                              unsigned char*)) {
    const uint8_t* key = c.or_null(c.input(8));
    const auto len = static_cast<int32_t>(c.u32());
    const std::size_t n = static_cast<uint16_t>(len);
    const std::size_t room = (n + 7) / 8 * 8;
    if (c.u8() & 1) {  // in place: data and out are one buffer of room bytes
        uint8_t* both = c.or_null(c.inout(room));
        return op(key, both, len, both);
    }
    const uint8_t* data = c.or_null(c.input(n));
    return op(key, data, len, c.or_null(c.output(room)));
}

const ExportRow kRows[] = {
    {"rf_encrypt", [](ExportCall& c) -> int32_t { return host_des(c, rf_encrypt); }},
    {"rf_decrypt", [](ExportCall& c) -> int32_t { return host_des(c, rf_decrypt); }},
    {"des_op",
     [](ExportCall& c) -> int32_t {
         const auto mode = static_cast<int32_t>(c.u32());
         const uint8_t* in = c.or_null(c.input(8));
         return des_op(c.handle, mode, in, c.or_null(c.output(8)));
     },
     kWritesOnlyOnSuccess},
};
[[maybe_unused]] const bool registered = register_rows("des", kRows);
}  // namespace

}  // namespace kq::fuzz
