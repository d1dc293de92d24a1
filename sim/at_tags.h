// Simulated AT88RF020 and AT080 tags. The AT88RF020 answers 10-byte commands on the type B
// air (32 pages of 8 bytes, lock bits, check code, counter); the AT080 has reader commands of
// its own (32 blocks of 16 bytes, four keys, value blocks with a pending change, AFI).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "cpu_card.h"

namespace kq::sim {

class At88rf020Tag : public TypeBAirCard {
  public:
    static constexpr int kPages = 32;
    // Tag status bytes (answer byte 1 of every operation but a successful read).
    static constexpr uint8_t kLocked = 0x01;      // the page is locked
    static constexpr uint8_t kNotChecked = 0x02;  // writes need the check code first
    static constexpr uint8_t kWrongCode = 0x03;   // the check code was wrong
    static constexpr uint8_t kNoPage = 0x04;      // page number beyond the memory

    explicit At88rf020Tag(uint8_t cid = 1);
    std::string describe() const override;
    bool on_frame(std::span<const uint8_t> frame, bool fallback, Bytes& answer) override;
    void on_poll() override { deselected = false; }

    uint8_t cid;  // the tag answers commands whose high four bits carry it
    std::array<std::array<uint8_t, 8>, kPages> pages{};  // page 0: ID; page 1: counter
    uint32_t lock_bits = 0x00000003;                     // bit n locks page n
    std::array<uint8_t, 8> check_code = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    bool checked = false;
    bool deselected = false;
    uint16_t counter = 0;
};

class At080Tag : public Card {
  public:
    static constexpr int kBlocks = 32;
    static constexpr int kKeys = 4;
    enum class State { kIdle, kReady, kHalted };

    explicit At080Tag(std::array<uint8_t, 4> uid = {0xA0, 0x80, 0x12, 0x34});
    std::string describe() const override;

    std::array<uint8_t, 4> uid;
    std::array<std::array<uint8_t, 16>, kBlocks> blocks{};  // block 0: UID, read only
    std::array<std::array<uint8_t, 8>, kKeys> keys{};       // all 0xFF at first
    State state = State::kIdle;
    bool authenticated = false;
    uint16_t authenticated_area = 0;  // the w of the last authentication
    struct Pending {
        uint8_t block;
        uint32_t value;
    };
    std::optional<Pending> pending;  // an increment or decrement waiting for commit
    uint8_t afi = 0;
    bool afi_locked = false;
    uint16_t afi_code = 0;  // the w of the last AFI write
};

// The value block form of the AT080: value, its complement, value (low byte first), then the
// address byte, its complement, address, complement.
std::array<uint8_t, 16> at080_value_block(uint32_t value, uint8_t address);
std::optional<uint32_t> at080_value_of(const std::array<uint8_t, 16>& block);

}  // namespace kq::sim
