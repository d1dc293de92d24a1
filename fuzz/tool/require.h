// The check of the tool's fuzz targets: a failed one stops the run with what it checked, and
// libFuzzer keeps the input that led there.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kq::fuzz {

inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "kq-fuzz: check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace kq::fuzz
