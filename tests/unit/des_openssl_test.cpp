// Host DES agrees with OpenSSL's libcrypto (the test's reference only: the library never
// links it) on random keys, data and lengths, up to the 8000 bytes of the longest usual call.
#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED  // the legacy single-DES interface is the reference here
#include <openssl/des.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "kovax_qj.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 8>;

// OpenSSL's single DES in ECB over zero-completed blocks.
Bytes reference(const Block& key, Bytes data, bool enc) {
    data.resize((data.size() + 7) / 8 * 8, 0);
    DES_cblock k;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    Bytes out(data.size());
    for (std::size_t i = 0; i < data.size(); i += 8)
        DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(data.data() + i),
                        reinterpret_cast<DES_cblock*>(out.data() + i), &ks,
                        enc ? DES_ENCRYPT : DES_DECRYPT);
    return out;
}

Bytes run(bool enc, const Block& key, const Bytes& data, std::size_t room) {
    Bytes out(room, 0xEE);
    EXPECT_EQ((enc ? rf_encrypt : rf_decrypt)(key.data(), data.data(),
                                              static_cast<int32_t>(data.size()), out.data()),
              0);
    return out;
}

}  // namespace

TEST(DesOpenSsl, AgreesOnRandomKeysAndData) {
    std::mt19937 rng(20261222);
    for (int trial = 0; trial < 300; ++trial) {
        Block key{};
        for (auto& x : key) x = static_cast<uint8_t>(rng());
        const std::size_t len = trial < 290 ? rng() % 200 : 8000 - trial % 3;
        Bytes data(len);
        for (auto& x : data) x = static_cast<uint8_t>(rng());
        const std::size_t room = (len + 7) / 8 * 8;
        ASSERT_EQ(run(true, key, data, room), reference(key, data, true)) << trial;
        ASSERT_EQ(run(false, key, data, room), reference(key, data, false)) << trial;
    }
}
