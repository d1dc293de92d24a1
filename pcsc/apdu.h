// Short command APDUs (ISO 7816-4 cases 1 to 4) and the status words of the reader's own
// commands (class FF), as the driver reads and answers them. Pure code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kq::pcsc {

struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    std::span<const uint8_t> data;  // Lc bytes
    bool has_le = false;
    std::size_t le = 0;  // 1 to 256 when has_le
};

// The command's fields, or nothing when the bytes are not a short APDU.
std::optional<Apdu> parse_apdu(std::span<const uint8_t> bytes);

// Status words.
inline constexpr uint16_t kSwOk = 0x9000;
inline constexpr uint16_t kSwEndOfData = 0x6282;
inline constexpr uint16_t kSwNoInformation = 0x6300;
inline constexpr uint16_t kSwMemoryFailure = 0x6581;
inline constexpr uint16_t kSwWrongLength = 0x6700;
inline constexpr uint16_t kSwIncompatible = 0x6981;
inline constexpr uint16_t kSwSecurity = 0x6982;
inline constexpr uint16_t kSwCannotAuthenticate = 0x6983;
inline constexpr uint16_t kSwKeyNotUsable = 0x6984;
inline constexpr uint16_t kSwConditionsNotSatisfied = 0x6985;
inline constexpr uint16_t kSwKeyTypeUnknown = 0x6986;
inline constexpr uint16_t kSwNonVolatileUnavailable = 0x6987;
inline constexpr uint16_t kSwKeyNumber = 0x6988;
inline constexpr uint16_t kSwKeyLength = 0x6989;
inline constexpr uint16_t kSwSecuredUnsupported = 0x6983;
inline constexpr uint16_t kSwNotSupported = 0x6A81;
inline constexpr uint16_t kSwWrongParameter = 0x6B00;
inline constexpr uint16_t kSwWrongLe = 0x6C00;  // low byte: the length available
inline constexpr uint16_t kSwInsNotSupported = 0x6D00;
inline constexpr uint16_t kSwClassNotSupported = 0x6E00;

using Key = std::array<uint8_t, 6>;

// The driver's key slots for the load-keys command (volatile: host memory of the open
// reader, wiped when it is closed).
struct KeySlots {
    static constexpr std::size_t kCount = 32;
    std::array<std::optional<Key>, kCount> keys{};
    void wipe();
};

// What the storage-card commands need of a MIFARE Classic card; the driver implements it
// over the library's exports, tests over a fake card.
class MifareAccess {
  public:
    virtual ~MifareAccess() = default;
    // Authenticates the sector of `block`; on failure the card is selected again
    // (unauthenticated) where it is still there.
    virtual bool authenticate(uint8_t block, bool key_b, const Key& key) = 0;
    virtual bool read(uint8_t block, uint8_t out[16]) = 0;
    virtual bool write(uint8_t block, const uint8_t data[16]) = 0;
};

// The state of one MIFARE Classic session (between power up and power down).
struct MifareSession {
    int blocks = 64;       // 20 (Mini), 64 (1K) or 256 (4K)
    int auth_sector = -1;  // the sector the last authentication opened, -1 none
    int auth_block = 0;    // the block it was asked for
    bool auth_key_b = false;
    Key auth_key{};  // kept to authenticate again after a presence check
    void forget() {
        auth_sector = -1;
        auth_key.fill(0);
    }
};

// The card's sector that holds `block` (4K cards: 32 sectors of 4 blocks, then 8 of 16).
int mifare_sector_of(int block);
// The sector number the reader's commands take for `block`: block / 4, as the library
// counts sectors (the reader opens the card's sector that holds block 4 x number).
inline uint8_t mifare_reader_sector(int block) {
    return static_cast<uint8_t>(block / 4);
}

// Runs a class-FF storage-card command (load keys, general authenticate, read binary,
// update binary) for a MIFARE Classic card; writes the answer (data and status word) to
// out (room for at least 18 bytes) and returns its length. Commands of other classes or
// instructions are answered with their status words, nothing is sent to the card.
std::size_t mifare_command(std::span<const uint8_t> apdu, MifareSession& session, KeySlots& slots,
                           MifareAccess& card, uint8_t* out);

// Read binary (FF B0) of an Ultralight or NTAG: P2 the first 4-byte page, Le up to 16 (four
// pages, as the card's read gives them); no authentication. Writes the answer to out (room
// for at least 18 bytes) and returns its length.
std::size_t ultralight_command(std::span<const uint8_t> apdu, MifareAccess& card, uint8_t* out);

// FF CA (get data): P1 00 the identifier, P1 01 the historical bytes. Returns the answer's
// length in out (room for `id`/`historical` and 2); nothing when `apdu` is not FF CA.
std::optional<std::size_t> get_data_command(const Apdu& apdu, std::span<const uint8_t> id,
                                            std::span<const uint8_t> historical, uint8_t* out);

// Writes a status word to out, returns 2.
std::size_t status_word(uint16_t sw, uint8_t* out);

}  // namespace kq::pcsc
