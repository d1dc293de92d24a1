// Shared pieces of the fuzz targets: reading the fuzz input, caller buffers guarded by canary
// bytes, the virtual reader that answers from the input, and the table rows of the exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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

// Caller buffers. Output buffers have canary bytes on both sides and start filled with a
// known byte (or with given bytes), so that a write outside the room an export documents is
// caught even where ASan sees valid memory. Input buffers are allocated to exactly their
// documented room, so that ASan catches a read past it, and must come back unchanged.
class Guarded {
  public:
    static constexpr std::size_t kCanary = 16;
    static constexpr uint8_t kCanaryByte = 0xA5;
    static constexpr uint8_t kFill = 0x5A;

    // A new output buffer of `room` bytes (its start).
    uint8_t* buffer(std::size_t room, uint8_t fill = kFill);
    // An output buffer (in/out argument) holding these bytes first, zeros after them.
    uint8_t* buffer(std::size_t room, std::span<const uint8_t> first);
    char* chars(std::size_t room) { return reinterpret_cast<char*>(buffer(room)); }
    // An input of exactly `room` bytes: these bytes, zeros after them.
    const uint8_t* input(std::size_t room, std::span<const uint8_t> bytes);
    // An input text of exactly these bytes and a NUL (a NUL inside ends it early).
    char* text(std::span<const uint8_t> bytes);
    // An input of exactly `room` characters, with no NUL after them: these bytes, zeros
    // after them.
    const char* chars_exact(std::size_t room, std::span<const uint8_t> bytes);
    // Traps when a canary was overwritten or an input changed.
    void check(const char* who) const;
    // True when no output buffer was written at all, inside its room or outside.
    bool untouched() const;
    void clear() { blocks_.clear(); }

  private:
    struct Block {
        std::unique_ptr<uint8_t[]> memory;
        std::size_t canary;  // kCanary for outputs, 0 for inputs
        std::size_t room;
        bool input;
        std::vector<uint8_t> initial;  // the room's bytes before the call
    };
    uint8_t* add(std::size_t room, bool input, std::span<const uint8_t> first, uint8_t fill);
    std::vector<Block> blocks_;
};

// What a row of the export table gets: the input to draw arguments from, the handle to pass
// (usually the open reader's, sometimes 0 or a stale one), and the caller buffers.
struct ExportCall {
    Input& in;
    ReaderHandle handle;
    Guarded& buffers;
    ReaderHandle& reader;  // an open export stores its new handle here
    // Rows with kNullPointers: pointer k of the call (in the order the row asks for them)
    // is null when bit k is set.
    uint8_t null_mask = 0;
    unsigned pointers = 0;

    template <class T>
    T* maybe_null(T* p) {
        const unsigned k = pointers++;
        return k < 8 && (null_mask >> k & 1) ? nullptr : p;
    }

    uint8_t u8() { return in.byte(); }
    uint16_t u16() { return in.u16(); }
    uint32_t u32() { return in.u32(); }
    // An input of exactly n bytes from the fuzz input.
    const uint8_t* input(std::size_t n) { return maybe_null(buffers.input(n, in.bytes(n))); }
    // An input block of `header` bytes, then a count byte n, then n bytes: exactly
    // header + 1 + n bytes, all from the fuzz input (the command blocks of the card exports).
    uint8_t* block(std::size_t header) {
        const auto head = in.bytes(header);
        std::vector<uint8_t> b(head.begin(), head.end());
        b.resize(header);
        const uint8_t n = in.byte();
        b.push_back(n);
        const auto data = in.bytes(n);
        b.insert(b.end(), data.begin(), data.end());
        return maybe_null(const_cast<uint8_t*>(buffers.input(header + 1 + n, b)));
    }
    // An output buffer of n bytes.
    uint8_t* output(std::size_t n) { return maybe_null(buffers.buffer(n)); }
    // An output text buffer of n characters.
    char* text_out(std::size_t n) { return maybe_null(buffers.chars(n)); }
    // An in/out buffer of n bytes, starting with bytes from the fuzz input.
    uint8_t* inout(std::size_t n) { return maybe_null(buffers.buffer(n, in.bytes(n))); }
    // An input of exactly n characters, no NUL after them.
    const char* chars(std::size_t n) { return maybe_null(buffers.chars_exact(n, in.bytes(n))); }
    // A NUL-terminated input text of up to 255 bytes from the fuzz input.
    char* text() { return maybe_null(buffers.text(in.bytes(in.byte()))); }
    // A kq_ulong / unsigned short output.
    kq_ulong* ulong_out() { return reinterpret_cast<kq_ulong*>(output(sizeof(kq_ulong))); }
    unsigned short* ushort_out() { return reinterpret_cast<unsigned short*>(output(2)); }
    // `p`, or null when the input says so (about one pointer in sixteen): rows pass their
    // pointer arguments through it, so that each is tried null too.
    template <class T>
    T* or_null(T* p) {
        return in.byte() >= 0xF0 ? nullptr : p;
    }
};

// What the driver checks of a row beside the canaries, the inputs and the time spent.
enum RowFlags : unsigned {
    // KQ_E_RANGE may come after exchanges (e.g. a status query that chooses the form);
    // otherwise a KQ_E_RANGE result must have sent nothing and written nothing.
    kRangeAfterExchange = 1,
    // The export documents that its output buffers are written only when it returns 0.
    kWritesOnlyOnSuccess = 2,
    // The input may make any one pointer argument null (ExportCall::null_mask): the export
    // must refuse it with KQ_E_RANGE before anything is sent, or not touch it at all.
    kNullPointers = 4,
};

// One export: draws its arguments from the input, gives it caller buffers of the room it
// documents, calls it and returns its result.
struct ExportRow {
    const char* name;
    int32_t (*call)(ExportCall&);
    unsigned flags = 0;
};

// The rows of one family of exports, each in its own file fuzz/rows/<family>.cpp, which
// registers them at start-up: `[[maybe_unused]] const bool registered = register_rows(
// "family", kRows);`. The rows files are linked whole, so a new family is one new file.
// `flags` are added to every row of the family in all_rows().
bool register_rows(const char* family, std::span<const ExportRow> rows, unsigned flags = 0);
// One family's rows (empty when no file registered it).
std::span<const ExportRow> family_rows(const char* family);
// Every family's rows, families in name order, rows in their files' order.
std::vector<ExportRow> all_rows();
// "<family> <count>" lines of the registered families.
std::vector<std::string> family_counts();

// Longest time one command exchange may take on the virtual clock with the current settings:
// the wake, the acknowledgement and three receive attempts on serial; three polling periods
// on HID.
uint32_t exchange_limit_ms();

// One link_send and link_receive of a reply fuzzer into a guarded buffer of `room` bytes,
// checked for what every reply path promises: the send gives kOk or `send_failure`, a failed
// reply copies nothing and keeps reply_length, and the exchange ends within its limit.
// The status of the reply, or of the failed send.
link::Status checked_exchange(platform::Handle h, uint8_t code, std::span<const uint8_t> payload,
                              std::size_t room, link::Status send_failure);

// Runs rows against a virtual reader (serial or HID, as the input chooses) whose every reply
// comes from the input, checking after each call the canaries, the virtual time spent, and
// that a call refused with kRange sent nothing and wrote nothing.
int run_rows(const uint8_t* data, std::size_t size, std::span<const ExportRow> rows);

}  // namespace kq::fuzz
