// Hex text: bytes to two upper-case digits each and back, the form of every hex twin.
#include "kovax_qj.h"
#include "link/link.h"

namespace kq::util {

namespace {
// A bad digit is reported with -1, the code the conversion has always returned.
constexpr link::Status kBadDigit = link::kHidIo;

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of one hex digit (either case), or -1.
int digit_value(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'F') return c - 55;
    if (c >= '0' && c <= '9') return c - 48;
    return -1;
}
}  // namespace

}  // namespace kq::util

extern "C" {

int16_t KQ_API hex_a(const unsigned char* hex, char* a, int32_t length) {
    if (!hex || !a) return kq::link::kRange;
    const unsigned count = static_cast<uint8_t>(length);  // only the low 8 bits count
    for (unsigned i = 0; i < count; ++i) {
        a[2 * i] = kq::util::kDigits[hex[i] >> 4];
        a[2 * i + 1] = kq::util::kDigits[hex[i] & 0x0F];
    }
    a[2 * count] = '\0';
    return kq::link::kOk;
}

int16_t KQ_API a_hex(const char* a, unsigned char* hex, int32_t length) {
    if (!a || !hex) return kq::link::kRange;
    const unsigned count = static_cast<uint8_t>(length);  // only the low 8 bits count
    for (unsigned i = 0; i < count; i += 2) {
        const int high = kq::util::digit_value(a[i]);
        if (high < 0) return kq::util::kBadDigit;
        // An odd count leaves a lone last digit that spells no byte: refused, and the
        // character after it (beyond the count) is never read.
        if (i + 1 >= count) return kq::util::kBadDigit;
        const int low = kq::util::digit_value(a[i + 1]);
        if (low < 0) return kq::util::kBadDigit;
        hex[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    hex[count / 2] = 0;
    return kq::link::kOk;
}

}  // extern "C"
