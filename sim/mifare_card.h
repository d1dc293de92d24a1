// The simulated MIFARE Classic card (1K or 4K memory, 4- or 7-byte serial number), its
// ISO 14443-3 states, its access conditions, and the reader statuses of MIFARE commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "type_a_card.h"

namespace kq::sim {

// Reader statuses of the MIFARE Classic commands (beside the shared ones of reader.h).
namespace mifare_status {
inline constexpr uint8_t kOk = 0x00;
inline constexpr uint8_t kNoCard = 0x01;            // no card answered, or none is selected
inline constexpr uint8_t kNoKey = 0x03;             // no key stored under that mode and sector
inline constexpr uint8_t kAuthFailed = 0x04;        // the card refused the key
inline constexpr uint8_t kKeyRowRefused = 0x05;     // key load with a row not of the tables
inline constexpr uint8_t kNotAuthenticated = 0x06;  // the block's sector is not authenticated
inline constexpr uint8_t kAccessRefused = 0x07;     // the access conditions forbid it
inline constexpr uint8_t kNotValueBlock = 0x08;     // a value operation on another block
inline constexpr uint8_t kNoSuchBlock = 0x09;       // block or sector beyond the card's memory
inline constexpr uint8_t kNoValue = 0x0A;           // transfer without a value in the register
inline constexpr uint8_t kBadAccessBits = 0x0B;     // trailer write with inconsistent bits
}  // namespace mifare_status

using Key = std::array<uint8_t, 6>;

class MifareClassic : public TypeACard {
  public:
    enum class KeyType { a, b };

    static constexpr std::size_t k1K = 1024;
    static constexpr std::size_t k4K = 4096;

    // A fresh card: zero data blocks, transport trailers (keys FF..FF, access FF 07 80 69),
    // and a manufacturer block. A 7-byte serial number is laid out as a double-size serial
    // card keeps it: block 0 begins with bytes 0-2 and their check byte, block 1 with bytes
    // 3-6 and theirs; those two blocks can be read without authentication.
    MifareClassic(std::vector<uint8_t> uid, std::size_t memory_size = k1K);
    // A card from a raw dump (1024 or 4096 bytes); the serial number is bytes 0-3 of block 0.
    static std::optional<MifareClassic> from_dump(std::span<const uint8_t> dump);

    std::string describe() const override;

    // Identification (the serial number and its cascade levels are the type A card's).
    std::array<uint8_t, 2> card_type() const override;
    uint8_t sak() const override;
    void restart() override { forget_authentication(); }

    // Memory layout.
    std::size_t block_count() const { return memory_.size() / 16; }
    int sector_count() const { return memory_.size() == k4K ? 40 : 16; }
    int sector_of(int block) const { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
    int first_block(int sector) const {
        return sector < 32 ? 4 * sector : 128 + 16 * (sector - 32);
    }
    int trailer_of(int sector) const { return first_block(sector) + (sector < 32 ? 3 : 15); }
    std::span<uint8_t, 16> block(int n) {
        return std::span<uint8_t, 16>(memory_.data() + 16 * n, 16);
    }
    const std::vector<uint8_t>& memory() const { return memory_; }

    void forget_authentication();

    // Card commands as the reader issues them to the selected card; each returns a status.
    virtual uint8_t authenticate(int sector, KeyType type, const Key& key);
    virtual uint8_t read(int block, std::array<uint8_t, 16>& out);
    virtual uint8_t write(int block, std::span<const uint8_t, 16> data);
    uint8_t increment(int block, uint32_t amount);
    uint8_t decrement(int block, uint32_t amount);
    uint8_t restore(int block);
    uint8_t transfer(int block);

    // Where the card was loaded from (kovax-sim writes it back there when asked to).
    std::string dump_path;

  private:
    enum class Op { read, write, increment, decrement };  // decrement: also restore, transfer
    uint8_t check_block(int block) const;
    std::optional<uint8_t> access_of(int block) const;  // C1 C2 C3; none when inconsistent
    bool key_b_readable(int sector) const;
    bool may(int block, Op op) const;
    uint8_t start_value_op(int block, Op op, uint32_t& value);

    std::vector<uint8_t> memory_;
    std::optional<int> auth_sector_;
    KeyType auth_type_ = KeyType::a;
    struct {
        bool valid = false;
        uint32_t value = 0;
        uint8_t address = 0;
    } register_;
};

}  // namespace kq::sim
