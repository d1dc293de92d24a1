// Serial numbers of 4, 7 or 10 bytes from the anticollision's cascade levels.
#include "mifare_serial.h"

namespace kq::tool {

Bytes whole_serial(ReaderHandle h, const Bytes& type, kq_ulong snr) {
    const auto* s = reinterpret_cast<const uint8_t*>(&snr);
    const Bytes last(s, s + 4);
    // ATQA bits 7 and 6 of its first byte: 0 single, 1 double, 2 triple size.
    const int size = type.empty() ? 0 : (type[0] >> 6) & 3;
    if (size == 0 || size == 3) return last;
    Bytes whole;
    for (int level = 1; level <= size; ++level) {
        unsigned char reply[16] = {};
        // Each level before the last: the cascade tag 88, then three bytes of the number.
        if (rf_anticoll_level(h, static_cast<unsigned char>(level), reply) != 0 ||
            reply[0] != 0x88)
            return last;
        whole.insert(whole.end(), reply + 1, reply + 4);
    }
    whole.insert(whole.end(), last.begin(), last.end());
    return whole;
}

}  // namespace kq::tool
