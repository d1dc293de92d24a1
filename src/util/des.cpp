// Host DES (rf_encrypt, rf_decrypt) and the reader's DES command (des_op). The cipher keeps
// each half rotated left by one bit, so that every S-box's six expanded input bits lie side
// by side and the expansion, S-boxes and permutation P become eight lookups of combined
// tables per round; the key schedule is table-driven too. All tables are made at compile
// time from the standard ones.
#include "util/des.h"

#include <array>
#include <bit>
#include <cstring>

#include "firmware/des_tables.h"
#include "kovax_qj.h"
#include "link/link.h"

namespace kq::util {

namespace {

namespace fips = firmware::des;

// Permutes `in` (bit 1 the most significant of `in_width`) by a 1-based table.
template <std::size_t N>
constexpr uint64_t permute(uint64_t in, int in_width, const std::array<uint8_t, N>& table) {
    uint64_t out = 0;
    for (uint8_t from : table) out = (out << 1) | ((in >> (in_width - from)) & 1);
    return out;
}

// sp[box][six input bits]: the S-box output moved through P, in the rotated layout.
constexpr auto make_sp() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int box = 0; box < 8; ++box) {
        for (int c = 0; c < 64; ++c) {
            const int row = ((c >> 4) & 2) | (c & 1);
            const int column = (c >> 1) & 15;
            const uint32_t s = fips::kS[box][row * 16 + column];
            const auto p = static_cast<uint32_t>(permute(s << (28 - 4 * box), 32, fips::kP));
            sp[box][c] = std::rotl(p, 1);
        }
    }
    return sp;
}
constexpr auto kSp = make_sp();

// Where round-key bit b (1-based) goes: S-boxes 1, 3, 5, 7 in the first word, 2, 4, 6, 8 in
// the second, each box's six bits at bit 24, 16, 8 or 0 of its word, as the round reads them.
constexpr uint64_t round_key_bit(int b) {
    const int box = (b - 1) / 6;  // 0-based
    const int within = (b - 1) % 6;
    const int shift = 24 - 8 * (box / 2) + 5 - within;
    return uint64_t{1} << (box % 2 == 0 ? 32 + shift : shift);
}

// pc1[byte][byte >> 1]: that key byte's share of C (bits 55..28) and D (bits 27..0).
constexpr auto make_pc1() {
    std::array<std::array<uint64_t, 128>, 8> t{};
    for (int o = 1; o <= 56; ++o) {
        const int k = fips::kPc1[o - 1] - 1;
        const int byte = k / 8;
        const int bit = 7 - k % 8;  // never 0: the parity bit is not chosen
        for (int v = 0; v < 128; ++v)
            if ((v << 1) >> bit & 1) t[byte][v] |= uint64_t{1} << (56 - o);
    }
    return t;
}
constexpr auto kPc1 = make_pc1();

// pc2[chunk][7 bits]: the round-key bits that chunk of C (chunks 0-3) or D (4-7) gives.
constexpr auto make_pc2() {
    std::array<std::array<uint64_t, 128>, 8> t{};
    for (int b = 1; b <= 48; ++b) {
        const int m = fips::kPc2[b - 1] - 1;  // 0-27 in C, 28-55 in D
        const int chunk = m / 7;
        const int bit = 6 - m % 7;
        for (int v = 0; v < 128; ++v)
            if (v >> bit & 1) t[chunk][v] |= round_key_bit(b);
    }
    return t;
}
constexpr auto kPc2 = make_pc2();

constexpr uint32_t rotl28(uint32_t x, int n) {
    return ((x << n) | (x >> (28 - n))) & 0x0FFFFFFF;
}

// Exchanges the bits of `a` selected by `mask` with those of `b` `shift` places lower.
constexpr void delta_swap(uint32_t& a, uint32_t& b, int shift, uint32_t mask) {
    const uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// The initial permutation, leaving both halves rotated left by one bit.
constexpr void initial_permutation(uint32_t& l, uint32_t& r) {
    delta_swap(l, r, 4, 0x0F0F0F0F);
    delta_swap(l, r, 16, 0x0000FFFF);
    delta_swap(r, l, 2, 0x33333333);
    delta_swap(r, l, 8, 0x00FF00FF);
    r = std::rotl(r, 1);
    const uint32_t t = (l ^ r) & 0xAAAAAAAA;
    l ^= t;
    r ^= t;
    l = std::rotl(l, 1);
}

// The exact inverse of initial_permutation, that is the inverse initial permutation of
// halves kept rotated.
constexpr void final_permutation(uint32_t& l, uint32_t& r) {
    l = std::rotr(l, 1);
    const uint32_t t = (l ^ r) & 0xAAAAAAAA;
    l ^= t;
    r ^= t;
    r = std::rotr(r, 1);
    delta_swap(r, l, 8, 0x00FF00FF);
    delta_swap(r, l, 2, 0x33333333);
    delta_swap(l, r, 16, 0x0000FFFF);
    delta_swap(l, r, 4, 0x0F0F0F0F);
}

// The permutations above agree with the standard's tables.
constexpr bool permutations_match() {
    constexpr uint64_t samples[] = {0x0123456789ABCDEF, 0x8000000000000001, 0xFEDCBA9876543210,
                                    0x00000000FFFFFFFF, 0x5A5AA5A5C3C33C3C};
    for (uint64_t x : samples) {
        auto l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
        initial_permutation(l, r);
        const uint64_t ip = permute(x, 64, fips::kIp);
        if (l != std::rotl(static_cast<uint32_t>(ip >> 32), 1) ||
            r != std::rotl(static_cast<uint32_t>(ip), 1))
            return false;
        final_permutation(l, r);
        if ((uint64_t{l} << 32 | r) != x) return false;
        if (permute(ip, 64, fips::kFp) != x) return false;
    }
    return true;
}
static_assert(permutations_match());

inline uint32_t feistel(uint32_t r, const uint32_t* k) {
    uint32_t w = std::rotr(r, 4) ^ k[0];
    uint32_t f = kSp[6][w & 0x3F] | kSp[4][(w >> 8) & 0x3F] | kSp[2][(w >> 16) & 0x3F] |
                 kSp[0][(w >> 24) & 0x3F];
    w = r ^ k[1];
    f |= kSp[7][w & 0x3F] | kSp[5][(w >> 8) & 0x3F] | kSp[3][(w >> 16) & 0x3F] |
         kSp[1][(w >> 24) & 0x3F];
    return f;
}

inline uint32_t load_be(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline void store_be(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void crypt_block(const DesSchedule& s, const uint8_t* in, uint8_t* out) {
    uint32_t l = load_be(in), r = load_be(in + 4);
    initial_permutation(l, r);
    const uint32_t* k = s.words;
    for (int round = 0; round < 16; round += 2, k += 4) {
        l ^= feistel(r, k);
        r ^= feistel(l, k + 2);
    }
    // The halves change places after the last round.
    final_permutation(r, l);
    store_be(r, out);
    store_be(l, out + 4);
}

}  // namespace

void des_schedule(const uint8_t* key, DesDirection direction, DesSchedule* schedule) {
    uint64_t cd = 0;
    for (int i = 0; i < 8; ++i) cd |= kPc1[i][key[i] >> 1];
    auto c = static_cast<uint32_t>(cd >> 28);
    auto d = static_cast<uint32_t>(cd & 0x0FFFFFFF);
    for (int round = 0; round < 16; ++round) {
        c = rotl28(c, fips::kShifts[round]);
        d = rotl28(d, fips::kShifts[round]);
        const uint64_t k = kPc2[0][c >> 21] | kPc2[1][(c >> 14) & 0x7F] | kPc2[2][(c >> 7) & 0x7F] |
                           kPc2[3][c & 0x7F] | kPc2[4][d >> 21] | kPc2[5][(d >> 14) & 0x7F] |
                           kPc2[6][(d >> 7) & 0x7F] | kPc2[7][d & 0x7F];
        const int at = direction == DesDirection::kEncrypt ? round : 15 - round;
        schedule->words[2 * at] = static_cast<uint32_t>(k >> 32);
        schedule->words[2 * at + 1] = static_cast<uint32_t>(k);
    }
}

void des_ecb(const DesSchedule& schedule, const uint8_t* in, std::size_t len, uint8_t* out) {
    const std::size_t whole = len / 8;
    const std::size_t rest = len % 8;
    const std::size_t blocks = whole + (rest ? 1 : 0);
    if (blocks == 0) return;
    // Each block is read before it is written, so running the blocks in the direction that
    // never overwrites an unread input byte (as memmove does) gives the result of reading
    // all input first, for any overlap.
    const bool forward = reinterpret_cast<uintptr_t>(out) <= reinterpret_cast<uintptr_t>(in);
    for (std::size_t n = 0; n < blocks; ++n) {
        const std::size_t i = forward ? n : blocks - 1 - n;
        uint8_t block[8];
        if (i < whole) {
            std::memcpy(block, in + 8 * i, 8);
        } else {
            std::memset(block, 0, 8);
            std::memcpy(block, in + 8 * i, rest);
        }
        crypt_block(schedule, block, out + 8 * i);
    }
}

}  // namespace kq::util

extern "C" {

// Any length the 16 bits allow (up to 65535) is processed in full: the caller's `out` holds
// ceil(len / 8) * 8 bytes, and the cipher keeps no buffer of its own that could be exceeded.
int16_t KQ_API rf_encrypt(const unsigned char* key, const unsigned char* data, int32_t len,
                          unsigned char* out) {
    kq::util::DesSchedule s;
    kq::util::des_schedule(key, kq::util::DesDirection::kEncrypt, &s);
    kq::util::des_ecb(s, data, static_cast<uint16_t>(len), out);
    return kq::link::kOk;
}

int16_t KQ_API rf_decrypt(const unsigned char* key, const unsigned char* data, int32_t len,
                          unsigned char* out) {
    kq::util::DesSchedule s;
    kq::util::des_schedule(key, kq::util::DesDirection::kDecrypt, &s);
    kq::util::des_ecb(s, data, static_cast<uint16_t>(len), out);
    return kq::link::kOk;
}

int16_t KQ_API des_op(ReaderHandle icdev, int32_t mode, const unsigned char* in,
                      unsigned char* out) {
    (void)mode;  // not sent: the payload's first byte is always 0x00
    uint8_t payload[9] = {0x00};
    std::memcpy(payload + 1, in, 8);
    uint8_t reply[8] = {};  // a shorter reply leaves zeros in the rest of out
    const kq::link::Status status = kq::link::command(icdev, 0xF0, payload, reply);
    if (status != kq::link::kOk) return status;
    std::memcpy(out, reply, sizeof reply);
    return kq::link::kOk;
}

}  // extern "C"
