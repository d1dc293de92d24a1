// The simulated MIFARE Classic card: memory, authentication and the access conditions of
// data blocks and sector trailers as the MIFARE Classic (MF1S50/MF1S70) datasheet gives them.
#include "mifare_card.h"

#include <algorithm>
#include <cstdio>

namespace kq::sim {

namespace st = mifare_status;

namespace {
constexpr uint8_t kA = 1, kB = 2;  // which keys an access condition grants

// Data blocks, indexed by C1 C2 C3 (C1 the high bit): read, write, increment, and
// decrement / transfer / restore.
constexpr std::array<std::array<uint8_t, 4>, 8> kDataAccess = {{
    {kA | kB, kA | kB, kA | kB, kA | kB},  // 000 transport configuration
    {kA | kB, 0, 0, kA | kB},              // 001 value block, decrement only
    {kA | kB, 0, 0, 0},                    // 010 read only
    {kB, kB, 0, 0},                        // 011
    {kA | kB, kB, 0, 0},                   // 100
    {kB, 0, 0, 0},                         // 101
    {kA | kB, kB, kB, kA | kB},            // 110 value block
    {0, 0, 0, 0},                          // 111 no access
}};

// Sector trailers, indexed by C1 C2 C3: key A read/write, access bits read/write, key B
// read/write. Key A is never readable.
struct TrailerAccess {
    uint8_t key_a_read, key_a_write, bits_read, bits_write, key_b_read, key_b_write;
};
constexpr std::array<TrailerAccess, 8> kTrailerAccess = {{
    {0, kA, kA, 0, kA, kA},       // 000
    {0, kA, kA, kA, kA, kA},      // 001 transport configuration
    {0, 0, kA, 0, kA, 0},         // 010
    {0, kB, kA | kB, kB, 0, kB},  // 011
    {0, kB, kA | kB, 0, 0, kB},   // 100
    {0, 0, kA | kB, kB, 0, 0},    // 101
    {0, 0, kA | kB, 0, 0, 0},     // 110
    {0, 0, kA | kB, 0, 0, 0},     // 111
}};

constexpr uint8_t kTransportAccess[4] = {0xFF, 0x07, 0x80, 0x69};

bool consistent(const uint8_t* bits) {
    const uint8_t c1 = bits[1] >> 4, c2 = bits[2] & 0x0F, c3 = bits[2] >> 4;
    return (bits[0] & 0x0F) == (~c1 & 0x0F) && (bits[0] >> 4) == (~c2 & 0x0F) &&
           (bits[1] & 0x0F) == (~c3 & 0x0F);
}

bool value_format(const uint8_t* b) {
    for (int i = 0; i < 4; ++i)
        if (b[i] != b[8 + i] || b[4 + i] != static_cast<uint8_t>(~b[i])) return false;
    return b[12] == b[14] && b[13] == b[15] && b[13] == static_cast<uint8_t>(~b[12]);
}
}  // namespace

MifareClassic::MifareClassic(std::vector<uint8_t> uid, std::size_t memory_size)
    : TypeACard(std::move(uid)), memory_(memory_size == k4K ? k4K : k1K, 0) {
    if (uid_.size() != 7) uid_.resize(4);
    for (int s = 0; s < sector_count(); ++s) {
        auto t = block(trailer_of(s));
        std::fill(t.begin(), t.end(), 0xFF);
        std::copy(std::begin(kTransportAccess), std::end(kTransportAccess), t.begin() + 6);
    }
    auto b0 = block(0);
    if (uid_.size() == 4) {
        std::copy(uid_.begin(), uid_.end(), b0.begin());
        b0[4] = static_cast<uint8_t>(uid_[0] ^ uid_[1] ^ uid_[2] ^ uid_[3]);
        b0[5] = sak();
        b0[6] = card_type()[0];
        b0[7] = card_type()[1];
        for (int i = 8; i < 16; ++i) b0[i] = static_cast<uint8_t>(0x60 + i);  // maker's data
    } else {
        std::copy(uid_.begin(), uid_.begin() + 3, b0.begin());
        b0[3] = static_cast<uint8_t>(0x88 ^ uid_[0] ^ uid_[1] ^ uid_[2]);
        auto b1 = block(1);
        std::copy(uid_.begin() + 3, uid_.end(), b1.begin());
        b1[4] = static_cast<uint8_t>(uid_[3] ^ uid_[4] ^ uid_[5] ^ uid_[6]);
    }
}

std::optional<MifareClassic> MifareClassic::from_dump(std::span<const uint8_t> dump) {
    if (dump.size() != k1K && dump.size() != k4K) return std::nullopt;
    // A double-size serial number is laid out as this card keeps one (see the constructor):
    // its check bytes tell it from a 4-byte one, whose check byte is block 0's byte 4.
    const auto x = [&](int from, int n) {
        uint8_t v = 0;
        for (int i = 0; i < n; ++i)
            v = static_cast<uint8_t>(v ^ dump[static_cast<std::size_t>(from + i)]);
        return v;
    };
    const bool seven = dump[4] != x(0, 4) && dump[3] == (0x88 ^ x(0, 3)) && dump[20] == x(16, 4);
    std::vector<uint8_t> uid(dump.begin(), dump.begin() + 4);
    if (seven) uid = {dump[0], dump[1], dump[2], dump[16], dump[17], dump[18], dump[19]};
    MifareClassic card(uid, dump.size());
    std::copy(dump.begin(), dump.end(), card.memory_.begin());
    return card;
}

std::string MifareClassic::describe() const {
    return (memory_.size() == k4K ? "MIFARE Classic 4K, serial " : "MIFARE Classic 1K, serial ") +
           uid_text();
}

std::array<uint8_t, 2> MifareClassic::card_type() const {
    if (uid_.size() == 7) return {0x44, 0x00};
    return memory_.size() == k4K ? std::array<uint8_t, 2>{0x02, 0x00}
                                 : std::array<uint8_t, 2>{0x04, 0x00};
}

uint8_t MifareClassic::sak() const {
    return memory_.size() == k4K ? 0x18 : 0x08;
}

void MifareClassic::forget_authentication() {
    auth_sector_.reset();
    register_.valid = false;
}

uint8_t MifareClassic::authenticate(int sector, KeyType type, const Key& key) {
    forget_authentication();
    if (state != State::active) return st::kNoCard;
    if (sector < 0 || sector >= sector_count()) return st::kNoSuchBlock;
    const auto t = block(trailer_of(sector));
    const uint8_t* stored = type == KeyType::a ? t.data() : t.data() + 10;
    if (!std::equal(key.begin(), key.end(), stored)) {
        state = State::idle;  // a card that failed an authentication has to be woken again
        return st::kAuthFailed;
    }
    auth_sector_ = sector;
    auth_type_ = type;
    return st::kOk;
}

uint8_t MifareClassic::check_block(int b) const {
    if (state != State::active) return st::kNoCard;
    if (b < 0 || static_cast<std::size_t>(b) >= block_count()) return st::kNoSuchBlock;
    if (auth_sector_ != sector_of(b)) return st::kNotAuthenticated;
    return st::kOk;
}

std::optional<uint8_t> MifareClassic::access_of(int b) const {
    const int sector = sector_of(b);
    const uint8_t* bits = memory_.data() + 16 * trailer_of(sector) + 6;
    // A sector whose access bits are inconsistent is blocked for good, as on the card.
    if (!consistent(bits)) return std::nullopt;
    const int offset = b - first_block(sector);
    const int group = sector < 32 ? offset : (offset == 15 ? 3 : offset / 5);
    const int c1 = bits[1] >> (4 + group) & 1, c2 = bits[2] >> group & 1,
              c3 = bits[2] >> (4 + group) & 1;
    return static_cast<uint8_t>(c1 << 2 | c2 << 1 | c3);
}

bool MifareClassic::key_b_readable(int sector) const {
    const auto c = access_of(trailer_of(sector));
    return c && kTrailerAccess[*c].key_b_read != 0;
}

bool MifareClassic::may(int b, Op op) const {
    const auto c = access_of(b);
    if (!c) return false;
    // Where key B can be read it is data, not a key: access after key B is refused.
    if (auth_type_ == KeyType::b && key_b_readable(sector_of(b))) return false;
    const uint8_t key = auth_type_ == KeyType::a ? kA : kB;
    return (kDataAccess[*c][static_cast<int>(op)] & key) != 0;
}

uint8_t MifareClassic::read(int b, std::array<uint8_t, 16>& out) {
    register_.valid = false;
    const bool open_block = uid_.size() == 7 && (b == 0 || b == 1) && state == State::active;
    if (!open_block) {
        if (const uint8_t s = check_block(b); s != st::kOk) return s;
    }
    std::copy_n(memory_.begin() + 16 * b, 16, out.begin());
    if (open_block) return st::kOk;
    if (b == trailer_of(sector_of(b))) {
        const auto c = access_of(b);
        if (!c || (auth_type_ == KeyType::b && key_b_readable(sector_of(b))))
            return st::kAccessRefused;
        const auto& rule = kTrailerAccess[*c];
        const uint8_t key = auth_type_ == KeyType::a ? kA : kB;
        if (!(rule.bits_read & key)) return st::kAccessRefused;
        std::fill_n(out.begin(), 6, 0);  // key A is never readable
        if (!(rule.key_b_read & key)) std::fill_n(out.begin() + 10, 6, 0);
        return st::kOk;
    }
    return may(b, Op::read) ? st::kOk : st::kAccessRefused;
}

uint8_t MifareClassic::write(int b, std::span<const uint8_t, 16> data) {
    register_.valid = false;
    if (const uint8_t s = check_block(b); s != st::kOk) return s;
    if (b == 0) return st::kAccessRefused;  // the manufacturer block is read-only
    auto target = block(b);
    if (b != trailer_of(sector_of(b))) {
        if (!may(b, Op::write)) return st::kAccessRefused;
        std::copy(data.begin(), data.end(), target.begin());
        return st::kOk;
    }
    const auto c = access_of(b);
    if (!c || (auth_type_ == KeyType::b && key_b_readable(sector_of(b)))) return st::kAccessRefused;
    const auto& rule = kTrailerAccess[*c];
    const uint8_t key = auth_type_ == KeyType::a ? kA : kB;
    const bool key_a = rule.key_a_write & key, bits = rule.bits_write & key,
               key_b = rule.key_b_write & key;
    if (!key_a && !bits && !key_b) return st::kAccessRefused;
    // Inconsistent access bits would lock the sector for ever: the write is refused instead.
    if (bits && !consistent(data.data() + 6)) return st::kBadAccessBits;
    // Each part of the trailer is written only where its conditions allow.
    if (key_a) std::copy_n(data.begin(), 6, target.begin());
    if (bits) std::copy_n(data.begin() + 6, 4, target.begin() + 6);
    if (key_b) std::copy_n(data.begin() + 10, 6, target.begin() + 10);
    return st::kOk;
}

uint8_t MifareClassic::start_value_op(int b, Op op, uint32_t& value) {
    register_.valid = false;
    if (const uint8_t s = check_block(b); s != st::kOk) return s;
    if (b == trailer_of(sector_of(b)) || !may(b, op)) return st::kAccessRefused;
    const uint8_t* v = memory_.data() + 16 * b;
    if (!value_format(v)) return st::kNotValueBlock;
    value =
        static_cast<uint32_t>(v[0] | v[1] << 8 | v[2] << 16 | static_cast<uint32_t>(v[3]) << 24);
    register_.address = v[12];
    return st::kOk;
}

uint8_t MifareClassic::increment(int b, uint32_t amount) {
    uint32_t value = 0;
    if (const uint8_t s = start_value_op(b, Op::increment, value); s != st::kOk) return s;
    register_ = {true, value + amount, register_.address};
    return st::kOk;
}

uint8_t MifareClassic::decrement(int b, uint32_t amount) {
    uint32_t value = 0;
    if (const uint8_t s = start_value_op(b, Op::decrement, value); s != st::kOk) return s;
    register_ = {true, value - amount, register_.address};
    return st::kOk;
}

uint8_t MifareClassic::restore(int b) {
    uint32_t value = 0;
    if (const uint8_t s = start_value_op(b, Op::decrement, value); s != st::kOk) return s;
    register_ = {true, value, register_.address};
    return st::kOk;
}

uint8_t MifareClassic::transfer(int b) {
    const auto reg = register_;
    register_.valid = false;
    if (const uint8_t s = check_block(b); s != st::kOk) return s;
    if (!reg.valid) return st::kNoValue;
    if (b == 0 || b == trailer_of(sector_of(b)) || !may(b, Op::decrement))
        return st::kAccessRefused;
    // The value register carries the address byte of the block it was taken from.
    auto t = block(b);
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<uint8_t>(reg.value >> (8 * i));
        t[i] = t[8 + i] = byte;
        t[4 + i] = static_cast<uint8_t>(~byte);
    }
    t[12] = t[14] = reg.address;
    t[13] = t[15] = static_cast<uint8_t>(~reg.address);
    return st::kOk;
}

}  // namespace kq::sim
