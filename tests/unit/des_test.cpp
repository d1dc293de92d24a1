// Host DES: published known answers, zero completion, the 16-bit length, parity bits,
// overlapping buffers and bounds, against the simulator's textbook cipher where a reference
// is needed. (Agreement with OpenSSL on random keys and data is des_openssl_test.cpp.)
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "des_unit.h"
#include "kovax_qj.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 8>;

Block block_of(uint64_t v) {
    Block b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    return b;
}

Bytes encrypt(const Block& key, const Bytes& data, int32_t len, std::size_t room) {
    Bytes out(room, 0xEE);
    EXPECT_EQ(rf_encrypt(key.data(), data.data(), len, out.data()), 0);
    return out;
}

Bytes decrypt(const Block& key, const Bytes& data, int32_t len, std::size_t room) {
    Bytes out(room, 0xEE);
    EXPECT_EQ(rf_decrypt(key.data(), data.data(), len, out.data()), 0);
    return out;
}

// The bit-by-bit textbook cipher in ECB over zero-completed blocks.
Bytes reference(const Block& key, Bytes data, bool enc) {
    data.resize((data.size() + 7) / 8 * 8, 0);
    for (std::size_t i = 0; i < data.size(); i += 8) {
        Block b{};
        std::copy(data.begin() + i, data.begin() + i + 8, b.begin());
        const Block r = kq::sim::textbook_des(key, b, !enc);
        std::copy(r.begin(), r.end(), data.begin() + i);
    }
    return data;
}

Bytes random_bytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Block random_key(std::mt19937& rng) {
    Block k{};
    for (auto& x : k) x = static_cast<uint8_t>(rng());
    return k;
}

}  // namespace

// Worked values used with FIPS 46-3 and FIPS 81, and known answers of NIST SP 800-17
// (variable plaintext, variable key, permutation operation and substitution table tests);
// the reader simulator's bit-by-bit cipher must give them too.
TEST(Des, KnownAnswers) {
    struct Case {
        uint64_t key, plain, cipher;
    } cases[] = {
        {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
        {0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815},
        {0x0E329232EA6D0D73, 0x8787878787878787, 0x0000000000000000},
        {0x0101010101010101, 0x0000000000000000, 0x8CA64DE9C1B123A7},
        // variable plaintext
        {0x0101010101010101, 0x8000000000000000, 0x95F8A5E5DD31D900},
        {0x0101010101010101, 0x4000000000000000, 0xDD7F121CA5015619},
        {0x0101010101010101, 0x2000000000000000, 0x2E8653104F3834EA},
        {0x0101010101010101, 0x0000000000000001, 0x166B40B44ABA4BD6},
        // variable key
        {0x8001010101010101, 0x0000000000000000, 0x95A8D72813DAA94D},
        {0x4001010101010101, 0x0000000000000000, 0x0EEC1487DD8C26D5},
        {0x2001010101010101, 0x0000000000000000, 0x7AD16FFB79C45926},
        // permutation operation
        {0x1046913489980131, 0x0000000000000000, 0x88D55E54F54C97B4},
        {0x1007103489988020, 0x0000000000000000, 0x0C0CC00C83EA48FD},
        {0x10071034C8980120, 0x0000000000000000, 0x83BC8EF3A6570183},
        // substitution table
        {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
        {0x0131D9619DC1376E, 0x5CD54CA83DEF57DA, 0x7A389D10354BD271},
        {0x07A1133E4A0B2686, 0x0248D43806F67172, 0x868EBB51CAB4599A},
    };
    for (const auto& c : cases) {
        const Block key = block_of(c.key), plain = block_of(c.plain), cipher = block_of(c.cipher);
        const Bytes p(plain.begin(), plain.end()), x(cipher.begin(), cipher.end());
        EXPECT_EQ(encrypt(key, p, 8, 8), x) << std::hex << c.key;
        EXPECT_EQ(decrypt(key, x, 8, 8), p) << std::hex << c.key;
        EXPECT_EQ(kq::sim::textbook_des(key, plain, false), cipher) << std::hex << c.key;
        EXPECT_EQ(kq::sim::textbook_des(key, cipher, true), plain) << std::hex << c.key;
    }
}

// Rivest's iterated test: x(i+1) = E(x(i), x(i)) for even i and D(x(i), x(i)) for odd i,
// the block being its own key, from 9474B8E8C73BCA7D gives 1B1A2DDB4C642438 after 16 steps.
// Each step feeds the output back as key and data, so one wrong bit anywhere shows.
TEST(Des, RivestIteratedTest) {
    Block x = block_of(0x9474B8E8C73BCA7D);
    for (int i = 0; i < 16; ++i) {
        const Block key = x;
        (i % 2 == 0 ? rf_encrypt : rf_decrypt)(key.data(), key.data(), 8, x.data());
    }
    EXPECT_EQ(x, block_of(0x1B1A2DDB4C642438));
}

// Three blocks in electronic codebook mode (FIPS 81).
TEST(Des, CodebookOverSeveralBlocks) {
    const Block key = block_of(0x0123456789ABCDEF);
    const char* text = "Now is the time for all ";
    const Bytes plain(text, text + 24);
    Bytes cipher;
    for (uint64_t v : {0x3FA40E8A984D4815ull, 0x6A271787AB8883F9ull, 0x893D51EC4B563B53ull}) {
        const Block b = block_of(v);
        cipher.insert(cipher.end(), b.begin(), b.end());
    }
    EXPECT_EQ(encrypt(key, plain, 24, 24), cipher);
    EXPECT_EQ(decrypt(key, cipher, 24, 24), plain);
}

// Random keys, data and lengths against the bit-by-bit cipher (both builds run this one).
TEST(Des, AgreesWithTheTextbookCipherOnRandomKeysAndData) {
    std::mt19937 rng(20261223);
    for (int trial = 0; trial < 100; ++trial) {
        const Block key = random_key(rng);
        const std::size_t len = rng() % 100;
        const Bytes data = random_bytes(rng, len);
        const std::size_t room = (len + 7) / 8 * 8;
        const auto n = static_cast<int32_t>(len);
        ASSERT_EQ(encrypt(key, data, n, room), reference(key, data, true)) << trial;
        ASSERT_EQ(decrypt(key, data, n, room), reference(key, data, false)) << trial;
    }
}

TEST(Des, ShortLastBlockIsCompletedWithZeros) {
    const Block key = block_of(0x0123456789ABCDEF);
    const Bytes five = {1, 2, 3, 4, 5};
    const Bytes padded = {1, 2, 3, 4, 5, 0, 0, 0};
    const Bytes cipher = encrypt(key, five, 5, 8);
    EXPECT_EQ(cipher, encrypt(key, padded, 8, 8));
    EXPECT_EQ(decrypt(key, cipher, 8, 8), padded);
    // Deciphering a length that is not a multiple of 8 zero-completes the cipher block.
    const Bytes cut(cipher.begin(), cipher.begin() + 3);
    const Bytes cut_padded = {cipher[0], cipher[1], cipher[2], 0, 0, 0, 0, 0};
    EXPECT_EQ(decrypt(key, cut, 3, 8), decrypt(key, cut_padded, 8, 8));
}

// Only the low 16 bits of the length count, and exactly ceil(len / 8) * 8 bytes are written.
TEST(Des, LengthIsItsLow16BitsAndBoundsTheOutput) {
    const Block key = block_of(0x133457799BBCDFF1);
    const Bytes data = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3};
    const Bytes untouched(24, 0xEE);
    EXPECT_EQ(encrypt(key, data, 0, 24), untouched);
    EXPECT_EQ(decrypt(key, data, 0, 24), untouched);
    EXPECT_EQ(encrypt(key, data, 0x10000, 24), untouched);

    const Bytes eight = encrypt(key, data, 0x10008, 24);
    EXPECT_EQ(eight, encrypt(key, data, 8, 24));
    EXPECT_EQ(Bytes(eight.begin() + 8, eight.end()), Bytes(16, 0xEE));

    const Bytes thirteen = encrypt(key, data, 13, 24);
    EXPECT_EQ(Bytes(thirteen.begin(), thirteen.begin() + 16), reference(key, data, true));
    EXPECT_EQ(Bytes(thirteen.begin() + 16, thirteen.end()), Bytes(8, 0xEE));
}

// Lengths above 8000 are processed in full, and not a byte further.
TEST(Des, LongestLengthIsProcessedInFull) {
    std::mt19937 rng(7);
    const Block key = random_key(rng);
    const Bytes data = random_bytes(rng, 65535);
    const Bytes out = encrypt(key, data, 65535, 65536 + 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 65536), reference(key, data, true));
    EXPECT_EQ(Bytes(out.begin() + 65536, out.end()), Bytes(8, 0xEE));
    EXPECT_EQ(decrypt(key, Bytes(out.begin(), out.begin() + 65536), 65535, 65536),
              reference(key, Bytes(out.begin(), out.begin() + 65535), false));
}

TEST(Des, ParityBitsHaveNoEffect) {
    std::mt19937 rng(11);
    const Block key = random_key(rng);
    Block flipped = key;
    for (int i = 0; i < 8; i += 1 + static_cast<int>(rng() % 2)) flipped[i] ^= 0x01;
    Block cleared = key;
    for (auto& b : cleared) b &= 0xFE;
    const Bytes data = random_bytes(rng, 40);
    for (const Block& other : {flipped, cleared}) {
        EXPECT_EQ(encrypt(other, data, 40, 40), encrypt(key, data, 40, 40));
        EXPECT_EQ(decrypt(other, data, 40, 40), decrypt(key, data, 40, 40));
    }
}

TEST(Des, EqualBlocksGiveEqualBlocks) {
    const Block key = block_of(0x0E329232EA6D0D73);
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes out = encrypt(key, data, 16, 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes(out.begin() + 8, out.end()));
}

// The whole input counts as read before the first output byte, whatever the overlap: for a
// single block, for fewer blocks than run side by side, and for several groups of them.
TEST(Des, OutputMayOverlapTheInput) {
    std::mt19937 rng(3);
    const Block key = random_key(rng);
    for (const std::size_t len : {5u, 8u, 21u, 45u, 77u}) {
        const Bytes data = random_bytes(rng, len);
        for (bool enc : {true, false}) {
            const Bytes expected = reference(key, data, enc);
            for (int shift : {0, 1, 3, 8, 13, 32, -1, -5, -8, -20, -33}) {
                Bytes area(256, 0xEE);
                const std::size_t in_at = 80;
                std::copy(data.begin(), data.end(), area.begin() + in_at);
                uint8_t* in = area.data() + in_at;
                uint8_t* out = in + shift;
                (enc ? rf_encrypt : rf_decrypt)(key.data(), in, static_cast<int32_t>(len), out);
                EXPECT_EQ(Bytes(out, out + expected.size()), expected)
                    << len << " " << enc << " " << shift;
            }
        }
    }
}
