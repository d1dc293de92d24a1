// Host DES (rf_encrypt, rf_decrypt) and the reader's DES command (des_op). The cipher keeps
// each half rotated left by one bit, so that every S-box's six expanded input bits lie side
// by side and the expansion, S-boxes and permutation P become eight lookups of combined
// tables per round; the key schedule is table-driven too. Four blocks run side by side, and
// a one-block call makes its round keys as the rounds go. All tables are made at compile
// time from the standard ones. Nothing is allocated.
#include "util/des.h"

#include <array>
#include <bit>
#include <cstring>

#include "firmware/des_tables.h"
#include "kovax_qj.h"
#include "link/commands.h"
#include "link/export_lock.h"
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

inline uint32_t feistel(uint32_t r, uint32_t k0, uint32_t k1) {
    uint32_t w = std::rotr(r, 4) ^ k0;
    uint32_t f = kSp[6][w & 0x3F] | kSp[4][(w >> 8) & 0x3F] | kSp[2][(w >> 16) & 0x3F] |
                 kSp[0][(w >> 24) & 0x3F];
    w = r ^ k1;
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

// Runs N blocks side by side: their rounds do not depend on each other, so the processor
// overlaps their table lookups. All N are read before any is written.
template <int N>
inline void crypt_blocks(const DesSchedule& s, const uint8_t* in, uint8_t* out) {
    uint32_t l[N], r[N];
    for (int j = 0; j < N; ++j) {
        l[j] = load_be(in + 8 * j);
        r[j] = load_be(in + 8 * j + 4);
        initial_permutation(l[j], r[j]);
    }
    const uint32_t* k = s.words;
    for (int round = 0; round < 16; round += 2, k += 4) {
        for (int j = 0; j < N; ++j) l[j] ^= feistel(r[j], k[0], k[1]);
        for (int j = 0; j < N; ++j) r[j] ^= feistel(l[j], k[2], k[3]);
    }
    for (int j = 0; j < N; ++j) {
        // The halves change places after the last round.
        final_permutation(r[j], l[j]);
        store_be(r[j], out + 8 * j);
        store_be(l[j], out + 8 * j + 4);
    }
}

constexpr int kLanes = 4;  // blocks run side by side

// How far C and D are rotated for each round key: the running sum of the shift schedule.
constexpr auto make_rotations() {
    std::array<int, 16> t{};
    int sum = 0;
    for (int i = 0; i < 16; ++i) t[i] = sum += fips::kShifts[i];
    return t;
}
constexpr auto kRotations = make_rotations();

// Round key `round` (0-based, in the order the rounds use them) from C and D: C and D
// rotated by a constant, then PC-2 by table. No round key waits for another.
template <bool reverse>
inline uint64_t round_key(uint32_t c0, uint32_t d0, int round) {
    const int rotation = kRotations[reverse ? 15 - round : round];
    const uint32_t c = rotl28(c0, rotation);
    const uint32_t d = rotl28(d0, rotation);
    return kPc2[0][c >> 21] | kPc2[1][(c >> 14) & 0x7F] | kPc2[2][(c >> 7) & 0x7F] |
           kPc2[3][c & 0x7F] | kPc2[4][d >> 21] | kPc2[5][(d >> 14) & 0x7F] |
           kPc2[6][(d >> 7) & 0x7F] | kPc2[7][d & 0x7F];
}

// C (bits 55..28) and D (bits 27..0) of a key, by PC-1.
inline uint64_t key_halves(const uint8_t* key) {
    uint64_t cd = 0;
    for (int i = 0; i < 8; ++i) cd |= kPc1[i][key[i] >> 1];
    return cd;
}

// The 16 round keys, in reverse order for decryption.
template <bool reverse>
inline void round_keys(uint64_t cd, uint32_t* words) {
    const auto c0 = static_cast<uint32_t>(cd >> 28);
    const auto d0 = static_cast<uint32_t>(cd & 0x0FFFFFFF);
#pragma GCC unroll 16
    for (int round = 0; round < 16; ++round) {
        const uint64_t k = round_key<reverse>(c0, d0, round);
        words[2 * round] = static_cast<uint32_t>(k >> 32);
        words[2 * round + 1] = static_cast<uint32_t>(k);
    }
}

// One block with its round keys made as the rounds go: each key is ready long before its
// round, since the rounds wait on their table lookups, so a one-block call costs little
// more than the block alone.
template <bool reverse>
inline void crypt_one(const uint8_t* key, const uint8_t* in, uint8_t* out) {
    const uint64_t cd = key_halves(key);
    const auto c0 = static_cast<uint32_t>(cd >> 28);
    const auto d0 = static_cast<uint32_t>(cd & 0x0FFFFFFF);
    uint32_t l = load_be(in), r = load_be(in + 4);
    initial_permutation(l, r);
#pragma GCC unroll 8
    for (int round = 0; round < 16; round += 2) {
        const uint64_t k = round_key<reverse>(c0, d0, round);
        l ^= feistel(r, static_cast<uint32_t>(k >> 32), static_cast<uint32_t>(k));
        const uint64_t k2 = round_key<reverse>(c0, d0, round + 1);
        r ^= feistel(l, static_cast<uint32_t>(k2 >> 32), static_cast<uint32_t>(k2));
    }
    final_permutation(r, l);  // the halves change places after the last round
    store_be(r, out);
    store_be(l, out + 4);
}

}  // namespace

void des_schedule(const uint8_t* key, DesDirection direction, DesSchedule* schedule) {
    if (direction == DesDirection::kEncrypt)
        round_keys<false>(key_halves(key), schedule->words);
    else
        round_keys<true>(key_halves(key), schedule->words);
}

void des_crypt(const uint8_t* key, DesDirection direction, const uint8_t* in, std::size_t len,
               uint8_t* out) {
    if (len > 8) {
        DesSchedule s;
        des_schedule(key, direction, &s);
        des_ecb(s, in, len, out);
        return;
    }
    if (len == 0) return;
    uint8_t block[8] = {};  // read whole (and zero-completed) before out is written
    std::memcpy(block, in, len);
    if (direction == DesDirection::kEncrypt)
        crypt_one<false>(key, block, out);
    else
        crypt_one<true>(key, block, out);
}

void des_ecb(const DesSchedule& schedule, const uint8_t* in, std::size_t len, uint8_t* out) {
    const std::size_t whole = len / 8;
    const std::size_t rest = len % 8;
    uint8_t tail[8] = {};  // the last, zero-completed block
    // Each group of blocks is read before it is written, so running the groups in the
    // direction that never overwrites an unread input byte (as memmove does) gives the
    // result of reading all input first, for any overlap.
    if (reinterpret_cast<uintptr_t>(out) <= reinterpret_cast<uintptr_t>(in)) {
        std::size_t i = 0;
        for (; i + kLanes <= whole; i += kLanes)
            crypt_blocks<kLanes>(schedule, in + 8 * i, out + 8 * i);
        for (; i < whole; ++i) crypt_blocks<1>(schedule, in + 8 * i, out + 8 * i);
        if (rest) {
            std::memcpy(tail, in + 8 * whole, rest);
            crypt_blocks<1>(schedule, tail, out + 8 * whole);
        }
    } else {
        if (rest) {
            std::memcpy(tail, in + 8 * whole, rest);
            crypt_blocks<1>(schedule, tail, out + 8 * whole);
        }
        std::size_t i = whole;
        for (; i % kLanes; --i) crypt_blocks<1>(schedule, in + 8 * (i - 1), out + 8 * (i - 1));
        for (; i; i -= kLanes)
            crypt_blocks<kLanes>(schedule, in + 8 * (i - kLanes), out + 8 * (i - kLanes));
    }
}

}  // namespace kq::util

extern "C" {

// Any length the 16 bits allow (up to 65535) is processed in full: the caller's `out` holds
// ceil(len / 8) * 8 bytes, and the cipher keeps no buffer of its own that could be exceeded.
int16_t KQ_API rf_encrypt(const unsigned char* key, const unsigned char* data, int32_t len,
                          unsigned char* out) {
    if (!key || !data || !out) return kq::link::kRange;
    kq::util::des_crypt(key, kq::util::DesDirection::kEncrypt, data, static_cast<uint16_t>(len),
                        out);
    return kq::link::kOk;
}

int16_t KQ_API rf_decrypt(const unsigned char* key, const unsigned char* data, int32_t len,
                          unsigned char* out) {
    if (!key || !data || !out) return kq::link::kRange;
    kq::util::des_crypt(key, kq::util::DesDirection::kDecrypt, data, static_cast<uint16_t>(len),
                        out);
    return kq::link::kOk;
}

int16_t KQ_API des_op(ReaderHandle icdev, int32_t mode, const unsigned char* in,
                      unsigned char* out) {
    const kq::link::ExportLock lock(icdev);
    (void)mode;  // not sent: the payload's first byte is always 0x00
    if (!in || !out) return kq::link::kRange;
    uint8_t payload[9] = {0x00};
    std::memcpy(payload + 1, in, 8);
    kq::link::Reply r;
    if (kq::link::command(icdev, kq::link::kCmdDes, payload, r) != kq::link::kOk) return r.status;
    // An answer without data is no cipher block; a shorter one is completed with zeros.
    if (r.count == 0) return kq::link::kForm;
    r.copy(0, 8, out);
    return kq::link::kOk;
}

}  // extern "C"
