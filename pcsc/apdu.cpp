// Short APDUs and the storage-card commands of class FF for MIFARE Classic cards.
#include "apdu.h"

#include <algorithm>
#include <cstring>

namespace kq::pcsc {

namespace {
// Answers raw command bytes with optional data followed by a two-byte status word, and returns the
// answer's length. parse_apdu splits the bytes, except for the six-byte obsolete authenticate,
// which mifare_command picks out beforehand. Parameters are checked before the card is asked, so a
// command refused there leaves card and session as they were. On MIFARE Classic a key is first
// loaded into a slot, an authentication then records the open sector in the session, and reads and
// updates are served only within that sector. A failed card access clears that record.
constexpr uint8_t kClassReader = 0xFF;
constexpr uint8_t kInsGetData = 0xCA;
constexpr uint8_t kInsLoadKeys = 0x82;
constexpr uint8_t kInsGeneralAuthenticate = 0x86;
constexpr uint8_t kInsAuthenticateObsolete = 0x88;
constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kInsUpdateBinary = 0xD6;
constexpr uint8_t kKeyTypeA = 0x60;
constexpr uint8_t kKeyTypeB = 0x61;

std::size_t authenticate(uint8_t block, uint8_t key_type, uint8_t key_number, MifareSession& s,
                         KeySlots& slots, MifareAccess& card, uint8_t* out) {
    if (key_type != kKeyTypeA && key_type != kKeyTypeB) return status_word(kSwKeyTypeUnknown, out);
    if (key_number >= KeySlots::kCount) return status_word(kSwKeyNumber, out);
    // With 64 blocks, block 64 is refused; with 256 the test passes for every one-byte block
    // number.
    if (block >= s.blocks) return status_word(kSwWrongParameter, out);
    const auto& key = slots.keys[key_number];
    if (!key) return status_word(kSwKeyNotUsable, out);
    // Forgetting before the attempt means a failure leaves no sector recorded as open. `key`
    // refers to the slot, not to the session's copy that is zeroed here.
    s.forget();
    if (!card.authenticate(block, key_type == kKeyTypeB, *key))
        return status_word(kSwNoInformation, out);
    s.auth_sector = mifare_sector_of(block);
    // The block is kept along with the sector because reselect_mifare derives the reader's sector
    // number from it when it authenticates again.
    s.auth_block = block;
    s.auth_key_b = key_type == kKeyTypeB;
    s.auth_key = *key;
    return status_word(kSwOk, out);
}
}  // namespace

void KeySlots::wipe() {
    for (auto& k : keys) {
        // reset() only marks the slot empty and does not itself clear the key bytes, so they are
        // overwritten first.
        if (k) k->fill(0);
        k.reset();
    }
}

int mifare_sector_of(int block) {
    // Block 127 gives sector 31, block 128 gives 32, and block 255 gives 32 + 127 / 16 = 39.
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

std::size_t status_word(uint16_t sw, uint8_t* out) {
    out[0] = static_cast<uint8_t>(sw >> 8);
    out[1] = static_cast<uint8_t>(sw);
    return 2;
}

// The total length must match Lc exactly, with or without a final Le byte. `data` is a view into
// `b`, so the command bytes have to outlive the result.
std::optional<Apdu> parse_apdu(std::span<const uint8_t> b) {
    if (b.size() < 4) return std::nullopt;
    Apdu a;
    a.cla = b[0];
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    if (b.size() == 4) return a;
    if (b.size() == 5) {
        a.has_le = true;
        // An Le byte of 0 stands for 256.
        a.le = b[4] ? b[4] : 256;
        return a;
    }
    const std::size_t lc = b[4];
    if (lc == 0) return std::nullopt;  // an extended length: not a short APDU
    if (b.size() == 5 + lc) {
        a.data = b.subspan(5, lc);
        return a;
    }
    // With Lc 16, 21 bytes carry no Le, while 22 bytes end with one.
    if (b.size() == 6 + lc) {
        a.data = b.subspan(5, lc);
        a.has_le = true;
        a.le = b[5 + lc] ? b[5 + lc] : 256;
        return a;
    }
    return std::nullopt;
}

std::optional<std::size_t> get_data_command(const Apdu& a, std::span<const uint8_t> id,
                                            std::span<const uint8_t> historical, uint8_t* out) {
    if (a.cla != kClassReader || a.ins != kInsGetData) return std::nullopt;
    if (a.p2 != 0 || (a.p1 != 0 && a.p1 != 1) || !a.data.empty())
        return status_word(kSwWrongParameter, out);
    const auto value = a.p1 == 0 ? id : historical;
    // A storage card in the field has no historical bytes stored, so P1 01 ends here.
    if (value.empty()) return status_word(kSwNotSupported, out);
    const std::size_t le = a.has_le ? a.le : 256;
    // Le 4 for a 7-byte identifier answers 6C07 without data; Le 10 passes and later ends with
    // 6282.
    if (le < value.size() && a.le != 256)
        return status_word(static_cast<uint16_t>(kSwWrongLe | value.size()), out);
    std::memcpy(out, value.data(), value.size());
    // Le 0 asks for everything; a larger Le than there is ends early.
    const uint16_t sw = (le == 256 || le == value.size()) ? kSwOk : kSwEndOfData;
    return value.size() + status_word(sw, out + value.size());
}

std::size_t ultralight_command(std::span<const uint8_t> bytes, MifareAccess& card, uint8_t* out) {
    const auto a = parse_apdu(bytes);
    if (!a) return status_word(kSwWrongLength, out);
    if (a->cla != kClassReader) return status_word(kSwClassNotSupported, out);
    if (a->ins != kInsReadBinary) return status_word(kSwInsNotSupported, out);
    if (!a->data.empty()) return status_word(kSwWrongLength, out);
    if (a->p1 != 0) return status_word(kSwWrongParameter, out);
    // No Le reads one page, Le 0 all four; Le 20 is answered with 6C10.
    const std::size_t le = !a->has_le ? 4 : a->le == 256 ? 16 : a->le;
    if (le > 16) return status_word(kSwWrongLe | 16, out);
    // The card's read fills 16 bytes whatever Le is, so it goes to a local buffer and only `le`
    // bytes reach `out`.
    uint8_t pages[16] = {};
    if (!card.read(a->p2, pages)) return status_word(kSwWrongParameter, out);
    std::memcpy(out, pages, le);
    return le + status_word(kSwOk, out + le);
}

std::size_t mifare_command(std::span<const uint8_t> bytes, MifareSession& s, KeySlots& slots,
                           MifareAccess& card, uint8_t* out) {
    // The obsolete authenticate, FF 88 00 block key-type key-number, has no length byte.
    if (bytes.size() == 6 && bytes[0] == kClassReader && bytes[1] == kInsAuthenticateObsolete) {
        // parse_apdu would take the key type as Lc: 0x60 would call for 101 or 102 bytes, and
        // these six would be refused.
        if (bytes[2] != 0) return status_word(kSwWrongParameter, out);
        return authenticate(bytes[3], bytes[4], bytes[5], s, slots, card, out);
    }
    const auto parsed = parse_apdu(bytes);
    if (!parsed) return status_word(kSwWrongLength, out);
    const Apdu& a = *parsed;
    if (a.cla != kClassReader) return status_word(kSwClassNotSupported, out);
    switch (a.ins) {
        case kInsLoadKeys: {
            // P1: bit 8 reader key, bit 7 secured transmission, bit 6 non-volatile memory.
            if (a.p1 & 0x80) return status_word(kSwSecuredUnsupported, out);
            // Secured transmission of a key: the conditions of its use are not met.
            if (a.p1 & 0x40) return status_word(kSwConditionsNotSatisfied, out);
            if (a.p1 & 0x20) return status_word(kSwNonVolatileUnavailable, out);
            if (a.p2 >= KeySlots::kCount) return status_word(kSwKeyNumber, out);
            if (a.data.size() != 6) return status_word(kSwKeyLength, out);
            Key k;
            std::copy(a.data.begin(), a.data.end(), k.begin());
            // Replacing a slot's key leaves an open sector open, as the session holds its own copy
            // of the key.
            slots.keys[a.p2] = k;
            return status_word(kSwOk, out);
        }
        case kInsGeneralAuthenticate: {
            // Data: version 01, block (two bytes, MSB first), key type, key number.
            if (a.p1 != 0 || a.p2 != 0) return status_word(kSwWrongParameter, out);
            if (a.data.size() != 5) return status_word(kSwWrongLength, out);
            if (a.data[0] != 0x01 || a.data[1] != 0x00) return status_word(kSwWrongParameter, out);
            // Data 01 00 04 60 00 authenticates block 4 with key A from slot 0.
            return authenticate(a.data[2], a.data[3], a.data[4], s, slots, card, out);
        }
        case kInsReadBinary: {
            if (!a.data.empty()) return status_word(kSwWrongLength, out);
            if (a.p1 != 0 || a.p2 >= s.blocks) return status_word(kSwWrongParameter, out);
            const std::size_t le = a.has_le ? a.le : 16;
            if (le != 256 && le > 16) return status_word(kSwWrongLe | 16, out);
            // After authenticating block 4, block 5 is served (sector 1) but block 8 (sector 2) is
            // refused. With no open sector the recorded -1 matches no block.
            if (mifare_sector_of(a.p2) != s.auth_sector) return status_word(kSwSecurity, out);
            uint8_t block[16];
            if (!card.read(a.p2, block)) {
                // The next read or update is refused until the host authenticates again.
                s.forget();
                return status_word(kSwSecurity, out);
            }
            const std::size_t n = le == 256 ? 16 : le;
            std::memcpy(out, block, n);
            return n + status_word(kSwOk, out + n);
        }
        case kInsUpdateBinary: {
            if (a.p1 != 0 || a.p2 >= s.blocks) return status_word(kSwWrongParameter, out);
            // Only whole blocks are written, so `card.write` can rely on 16 bytes behind the
            // pointer it gets.
            if (a.data.size() != 16 || a.has_le) return status_word(kSwWrongLength, out);
            if (mifare_sector_of(a.p2) != s.auth_sector) return status_word(kSwSecurity, out);
            if (!card.write(a.p2, a.data.data())) {
                s.forget();
                return status_word(kSwMemoryFailure, out);
            }
            return status_word(kSwOk, out);
        }
        default:
            return status_word(kSwInsNotSupported, out);
    }
}

}  // namespace kq::pcsc
