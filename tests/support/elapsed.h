// Milliseconds of the steady clock since a time point: the end-to-end tests' time bounds.
#pragma once

#include <chrono>

namespace kq::test {

inline long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

}  // namespace kq::test
