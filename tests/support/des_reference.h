// A second single-DES in electronic codebook mode, for the library's cipher to be checked
// against: OpenSSL's libcrypto on Linux, the simulator's textbook cipher in the Windows build
// (which has no libcrypto); the test links one of them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kq::test {

// data zero-completed to whole blocks, each block enciphered (encrypt) or deciphered alone.
std::vector<uint8_t> des_reference(const std::array<uint8_t, 8>& key, std::vector<uint8_t> data,
                                   bool encrypt);

}  // namespace kq::test
