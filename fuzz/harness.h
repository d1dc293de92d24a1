// Shared pieces of the fuzz targets: reading the fuzz input, caller buffers guarded by canary
// bytes, the virtual reader that answers from the input, and the table rows of the exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kovax_qj.h"
#include "link/link.h"
#include "reader.h"
#include "virtual_platform.h"

namespace kq::fuzz {

// Stops the run with a message: libFuzzer keeps the input that led here.
[[noreturn]] void fail(const char* what, const char* detail = "");

// The fuzz input, read front to back; bytes past its end read as 0.
class Input {
  public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
    uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
    // Up to n bytes; fewer when the input ends first.
    std::span<const uint8_t> bytes(std::size_t n);
    std::span<const uint8_t> rest() { return bytes(left()); }
    std::size_t left() const { return size_ - pos_; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Caller buffers, each with canary bytes on both sides and filled with a known byte, so that a
// write outside the room an export documents is caught even where ASan sees valid memory.
class Guarded {
  public:
    static constexpr std::size_t kCanary = 16;
    static constexpr uint8_t kCanaryByte = 0xA5;
    static constexpr uint8_t kFill = 0x5A;

    // A new buffer of `room` bytes (its start).
    uint8_t* buffer(std::size_t room, uint8_t fill = kFill);
    char* chars(std::size_t room) { return reinterpret_cast<char*>(buffer(room)); }
    // A NUL-terminated text of exactly these bytes (a NUL inside ends it early).
    char* text(std::span<const uint8_t> bytes);
    // Traps when a canary was overwritten.
    void check(const char* who) const;
    // True when no buffer was written at all, inside its room or outside.
    bool untouched() const;
    void clear() { blocks_.clear(); }

  private:
    struct Block {
        std::unique_ptr<uint8_t[]> memory;
        std::size_t room;
        uint8_t fill;
        std::vector<uint8_t> content;  // for text buffers: what they must still hold
    };
    std::vector<Block> blocks_;
};

// What a row of the export table gets: the input to draw arguments from, the handle to pass
// (usually the open reader's, sometimes 0 or a stale one), and the caller buffers.
struct ExportCall {
    Input& in;
    ReaderHandle handle;
    Guarded& buffers;
    ReaderHandle& reader;  // an open export stores its new handle here
};

// One export: draws its arguments from the input, gives it caller buffers of the room it
// documents, calls it and returns its result.
struct ExportRow {
    const char* name;
    int32_t (*call)(ExportCall&);
};

// Every family's rows (fuzz/rows/<family>.cpp); a new family adds its function here and to
// the list in all_rows().
std::span<const ExportRow> connection_rows();
std::span<const ExportRow> reader_config_rows();
std::span<const ExportRow> text_rows();  // the exports that take hex or decimal text
std::vector<ExportRow> all_rows();

// Longest time one command exchange may take on the virtual clock with the current settings:
// the wake, the acknowledgement and three receive attempts on serial; three polling periods
// on HID.
uint32_t exchange_limit_ms();

// Runs rows against a virtual reader (serial or HID, as the input chooses) whose every reply
// comes from the input, checking after each call the canaries, the virtual time spent, and
// that a call refused with kRange sent nothing and wrote nothing.
int run_rows(const uint8_t* data, std::size_t size, std::span<const ExportRow> rows);

}  // namespace kq::fuzz
