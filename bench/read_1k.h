// The whole read of a MIFARE Classic 1K card through the library, as the benchmarks time it:
// select, then for each of the 16 sectors one authentication and four reads (83 exchanges).
#pragma once

#include "kovax_qj.h"

namespace kq::bench {

inline bool read_1k_card(ReaderHandle h) {
    unsigned char block[16];
    kq_ulong snr = 0;
    bool ok = rf_card(h, 1, &snr) == 0;
    for (unsigned char sector = 0; ok && sector < 16; ++sector) {
        ok = rf_authentication(h, 0, sector) == 0;
        for (unsigned char b = 0; ok && b < 4; ++b) ok = rf_read(h, sector * 4 + b, block) == 0;
    }
    return ok;
}

}  // namespace kq::bench
