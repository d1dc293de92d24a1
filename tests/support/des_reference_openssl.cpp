// The DES reference from OpenSSL's libcrypto (its legacy DES interface).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>

#include "support/des_reference.h"

namespace kq::test {

// Zero-fills the data to a multiple of 8 bytes (9 bytes become 16, none stay none) and runs each
// block through libcrypto on its own with one key schedule, so equal blocks give equal output.
std::vector<uint8_t> des_reference(const std::array<uint8_t, 8>& key, std::vector<uint8_t> data,
                                   bool encrypt) {
    data.resize((data.size() + 7) / 8 * 8, 0);
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule ks;
    // The unchecked call also takes weak keys and keys with wrong parity bits, which the checking
    // one refuses.
    DES_set_key_unchecked(&k, &ks);
    std::vector<uint8_t> out(data.size());
    for (std::size_t i = 0; i < data.size(); i += 8)
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(data.data() + i),
                        reinterpret_cast<DES_cblock*>(out.data() + i), &ks,
                        encrypt ? DES_ENCRYPT : DES_DECRYPT);
    return out;
}

}  // namespace kq::test
