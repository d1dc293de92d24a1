// The simulated reader's own devices: EEPROM (with the serial number and the setting bytes),
// clock, numeric display, buzzer, and the terminal peripherals (card unit, character display,
// keypad, digital I/O, FM24C16 and AT45DB161B memories).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "reader.h"

namespace kq::sim {

// Statuses the devices answer with beside the shared ones.
namespace status {
inline constexpr uint8_t kDeviceRange = 0x0B;  // an address or count past the device's end
inline constexpr uint8_t kUnitEmpty = 0x01;    // the card unit has no card at its read position
inline constexpr uint8_t kBadTime = 0x0D;      // a clock value that is not a date and time
}  // namespace status

// 512 bytes. Addresses 392, 393, 394 hold the display mode, brightness and control mode
// bytes, 396 the RS-485 byte, 400 to 415 the serial number.
struct ReaderEeprom {
    static constexpr std::size_t kSize = 512;
    static constexpr std::size_t kMaxChunk = 40;
    static constexpr std::size_t kDisplayMode = 392;
    static constexpr std::size_t kBrightness = 393;
    static constexpr std::size_t kControlMode = 394;
    static constexpr std::size_t kRs485 = 396;
    static constexpr std::size_t kSerialNumber = 400;

    ReaderEeprom();  // all zero, with the serial number "KQSIM-0000000001"
    std::array<uint8_t, kSize> bytes{};
    std::string file;  // when set, the whole EEPROM is saved there after every write

    // Loads `path` (which must hold exactly 512 bytes) when it exists and keeps it as the
    // file; false with `error` set when it exists and cannot be used.
    bool attach_file(const std::string& path, std::string& error);
    bool save() const;
};

// Milliseconds of a monotonic clock; tests replace it to move time by hand.
using Millis = std::function<int64_t()>;
Millis steady_millis();

// Seven BCD bytes: century, year, month, day, hour, minute, second ("YYYYMMDDhhmmss" as
// text). It runs from the time last set; before the first set it runs from the host's UTC.
struct ReaderClock {
    ReaderClock();
    Millis now = steady_millis();
    int64_t base_seconds = 0;  // the time last set, in seconds since 1970-01-01
    int64_t base_ms = 0;       // `now` when it was set

    // Changes the time source and keeps the time the clock shows.
    void run_on(Millis source);
    std::array<uint8_t, 7> read() const;
    bool set(std::span<const uint8_t> bcd);  // false for a value that is not a valid time
};

// The numeric display: packed BCD on a reader whose status text begins with "KOVA", eight
// position codes on any other.
struct NumericDisplay {
    std::string shown;  // as a person reads it, e.g. "12.34" or "-12.5"
    Bytes last_payload;
};

struct Buzzer {
    int beeps = 0;
    uint16_t last_ms = 0;
};

// Two lines of 16 cells; cursor positions 0-15 (line 1) and 0x40-0x4F (line 2).
struct CharacterDisplay {
    bool on = true;
    std::array<std::string, 2> lines{std::string(16, ' '), std::string(16, ' ')};
    uint8_t cursor = 0;
    std::array<std::string, 2> shown;  // what was last reported per line
};

// Keys waiting to be read, oldest first; each reads as its 16-bit code (a character's code).
struct Keypad {
    std::deque<uint16_t> keys;
};

struct DigitalIo {
    uint8_t inputs = 0;
    uint8_t outputs = 0;
};

// The card unit: a stack of cards, the first at the read position.
struct CardUnit {
    struct Card {
        uint8_t kind = 0x04;
        std::array<uint8_t, 4> serial{};
    };
    std::deque<Card> cards;
    int pushed_out = 0;
};

struct Fm24c16 {
    static constexpr std::size_t kSize = 2048;
    std::array<uint8_t, kSize> bytes{};
};

// 2 MiB of flash kept sparse: only the 4 KiB blocks that have been written exist; the rest
// reads as erased (0xFF).
struct At45db161b {
    static constexpr uint32_t kSize = 2u * 1024 * 1024;
    static constexpr uint32_t kBlock = 4096;
    std::unordered_map<uint32_t, std::unique_ptr<std::array<uint8_t, kBlock>>> blocks;
    uint8_t get(uint32_t address) const;
    void put(uint32_t address, uint8_t value);
};

// Renders eight position codes as a person reads them (leading and trailing blanks dropped).
std::string render_positions(std::span<const uint8_t, 8> codes);
// Renders the packed form (point mask, four BCD digits); leading zeros above the point or
// the units digit are dark.
std::string render_packed(uint8_t mask, uint8_t high, uint8_t low);

}  // namespace kq::sim
