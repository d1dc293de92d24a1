// The reader's DES command 0xF0: payload 0x00 (encipher) or 0x01 (decipher) and one block,
// answered with the block run through the textbook cipher under the reader's key.
#include "des_unit.h"

#include "families.h"
#include "firmware/des_tables.h"
#include "reader.h"

namespace kq::sim {

namespace {
namespace fips = firmware::des;

// Bit n (1-based, most significant first) of a big-endian bit string.
template <std::size_t N>
int bit(const std::array<uint8_t, N>& bits, int n) {
    // The DES tables count bits from 1, so entry 1 reads index 0.
    return bits[static_cast<std::size_t>(n - 1)];
}

// Expands bytes into one entry per bit, most significant first.
std::array<uint8_t, 64> to_bits(const std::array<uint8_t, 8>& bytes) {
    std::array<uint8_t, 64> bits{};
    // Bit 9, for example, is byte 1 shifted right by 6.
    for (int i = 0; i < 64; ++i) bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
    return bits;
}

// One routine serves every table of the cipher. The table's length sets the output size, so it can
// reorder bits, repeat some (E, 32 to 48) or drop some (PC-2, 56 to 48).
template <std::size_t Out, std::size_t In>
std::array<uint8_t, Out> select(const std::array<uint8_t, In>& from,
                                const std::array<uint8_t, Out>& table) {
    std::array<uint8_t, Out> to{};
    for (std::size_t i = 0; i < Out; ++i) to[i] = bit(from, table[i]);
    return to;
}
}  // namespace

// All 16 round keys are derived first, then the block runs through 16 Feistel rounds. Deciphering
// is the same path with the round keys taken in reverse.
std::array<uint8_t, 8> textbook_des(const std::array<uint8_t, 8>& key,
                                    const std::array<uint8_t, 8>& block, bool decrypt) {
    // Key schedule: PC-1, then per round the left shifts of C and D and PC-2.
    const auto cd0 = select(to_bits(key), fips::kPc1);
    std::array<uint8_t, 28> c{}, d{};
    for (int i = 0; i < 28; ++i) {
        c[i] = cd0[i];
        d[i] = cd0[28 + i];
    }
    std::array<std::array<uint8_t, 48>, 16> round_keys{};
    for (int r = 0; r < 16; ++r) {
        for (int s = 0; s < fips::kShifts[r]; ++s) {
            // The first bits are saved because the loop overwrites them; they come back in at the
            // end, which makes each pass a rotation left by one.
            const uint8_t c0 = c[0], d0 = d[0];
            for (int i = 0; i < 27; ++i) {
                c[i] = c[i + 1];
                d[i] = d[i + 1];
            }
            c[27] = c0;
            d[27] = d0;
        }
        std::array<uint8_t, 56> cd{};
        for (int i = 0; i < 28; ++i) {
            cd[i] = c[i];
            cd[28 + i] = d[i];
        }
        round_keys[r] = select(cd, fips::kPc2);
    }

    const auto permuted = select(to_bits(block), fips::kIp);
    std::array<uint8_t, 32> l{}, rr{};
    for (int i = 0; i < 32; ++i) {
        l[i] = permuted[i];
        rr[i] = permuted[32 + i];
    }
    for (int round = 0; round < 16; ++round) {
        // When deciphering, round 0 uses key 15 and round 15 uses key 0.
        const auto& k = round_keys[decrypt ? 15 - round : round];
        const auto e = select(rr, fips::kE);
        std::array<uint8_t, 32> s_out{};
        for (int box = 0; box < 8; ++box) {
            uint8_t six[6];
            for (int i = 0; i < 6; ++i) six[i] = e[box * 6 + i] ^ k[box * 6 + i];
            // The outer two bits give the row and the inner four the column. The bits 101101 give
            // row 3 and column 6, so entry 54 of the box.
            const int row = six[0] * 2 + six[5];
            const int column = six[1] * 8 + six[2] * 4 + six[3] * 2 + six[4];
            const uint8_t v = fips::kS[box][row * 16 + column];
            for (int i = 0; i < 4; ++i) s_out[box * 4 + i] = (v >> (3 - i)) & 1;
        }
        const auto f = select(s_out, fips::kP);
        std::array<uint8_t, 32> next{};
        // Needs the old left half, so it must run before l is overwritten below.
        for (int i = 0; i < 32; ++i) next[i] = l[i] ^ f[i];
        l = rr;
        rr = next;
    }
    std::array<uint8_t, 64> preoutput{};
    for (int i = 0; i < 32; ++i) {
        // The right half goes first, undoing the swap of the last round. Without this, running the
        // rounds with reversed keys would not restore the block.
        preoutput[i] = rr[i];
        preoutput[32 + i] = l[i];
    }
    const auto out_bits = select(preoutput, fips::kFp);
    std::array<uint8_t, 8> out{};
    // The bits are ORed in, which relies on out starting as zeros.
    for (int i = 0; i < 64; ++i) out[i / 8] |= static_cast<uint8_t>(out_bits[i] << (7 - i % 8));
    return out;
}

void install_des(Reader& r) {
    r.on(0xF0, [](Reader& rd, std::span<const uint8_t> p) {
        // One mode byte and exactly one block of eight; longer data needs a command for each
        // block.
        if (p.size() != 9 || p[0] > 0x01) return fail(status::kBadParameter);
        std::array<uint8_t, 8> block{};
        for (int i = 0; i < 8; ++i) block[i] = p[1 + i];
        // The key is looked up at each command, and no chaining value is kept between blocks.
        const auto out = textbook_des(rd.part<DesUnit>().key, block, p[0] == 0x01);
        return ok(Bytes(out.begin(), out.end()));
    });
}

}  // namespace kq::sim
