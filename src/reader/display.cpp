// The buzzer, the numeric display in its two forms (packed BCD for KOVA readers, eight
// position codes for the others), the clock and its decimal text, and the display settings.
#include <cstring>

#include "families/exchange.h"
#include "kovax_qj.h"
#include "link/commands.h"
#include "link/export_lock.h"
#include "link/link.h"
#include "reader/eeprom.h"

namespace kq::reader {

using link::Status;

namespace {
// Turns numbers, position codes and text into the reader's display command, and moves the clock's
// seven bytes to and from the reader. Numbers end in one of two senders: show_packed for a reader
// whose status text starts with KOVA, show_positions for the others. rf_disp_val builds eight
// codes and passes them on to rf_disp8; the decimal clock calls go through rf_gettime and
// rf_settime. Exports thus take ExportLock again while already holding it, so the lock must stay
// re-entrant within a thread. The three settings calls write single EEPROM bytes instead.
constexpr int kPositions = 8;
constexpr int kTimeBytes = 7;
constexpr uint8_t kBlank = 15;
constexpr uint8_t kFiller = 16;
constexpr uint8_t kMinus = 17;
// Added to a position's code to light its point: a 2 with its point is sent as 0x82.
constexpr uint8_t kPoint = 0x80;
constexpr unsigned kMaxPoint = 4;
constexpr unsigned kMaxValue = 9999;

// Asked afresh at every display call: the reader's status text names its display form.
bool is_kova_reader(link::ReaderHandle handle) {
    unsigned char text[100] = {};  // the room rf_get_status fills at most
    rf_get_status(handle, text);  // a failed query leaves zeros: not a KOVA reader
    return std::memcmp(text, "KOVA", 4) == 0;
}

// The point counts from the right: 1 is the units digit, 4 the thousands, 0 means none; it is sent
// as a one-bit mask. Point 2 with value 125 gives the payload 02 01 25. The limit of 9999 keeps
// the thousands digit within its four bits.
Status show_packed(link::ReaderHandle handle, unsigned point, unsigned value) {
    if (point > kMaxPoint || value > kMaxValue) return link::kRange;
    const uint8_t mask = point == 0 ? 0 : static_cast<uint8_t>(1u << (point - 1));
    const uint8_t payload[3] = {
        mask,
        static_cast<uint8_t>((value / 1000) << 4 | (value / 100) % 10),
        static_cast<uint8_t>((value / 10) % 10 << 4 | value % 10),
    };
    return families::exchange_dropped(handle, link::kCmdDisplay, payload);
}

// The count is tested first because the payload takes eight bytes from codes, whatever the caller
// passed.
Status show_positions(link::ReaderHandle handle, int16_t count, const uint8_t* codes) {
    if (count != kPositions) return link::kRange;
    return families::exchange_dropped(handle, link::kCmdDisplay, {codes, kPositions});
}

// Writes 14 characters and no NUL. The remainder by 10 turns a half-byte above 9 into a digit
// character as well: 0x1F gives 1 and 5.
void store_time_digits(const uint8_t* bytes, char* text) {
    for (int i = 0; i < kTimeBytes; ++i) {
        text[2 * i] = static_cast<char>('0' + (bytes[i] >> 4) % 10);
        text[2 * i + 1] = static_cast<char>('0' + (bytes[i] & 0x0F) % 10);
    }
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

}  // namespace kq::reader

extern "C" {

using kq::link::Status;

// Address 392 lies above the range rf_swr_eeprom accepts, so this setting, like the two below,
// goes to eeprom_write_chunks directly.
int16_t KQ_API rf_disp_mode(ReaderHandle icdev, unsigned char mode) {
    const kq::link::ExportLock lock(icdev);
    return kq::reader::eeprom_write_chunks(icdev, kq::reader::kDisplayModeAddress, 1, &mode);
}

int16_t KQ_API rf_setbright(ReaderHandle icdev, unsigned char bright) {
    const kq::link::ExportLock lock(icdev);
    return kq::reader::eeprom_write_chunks(icdev, kq::reader::kBrightnessAddress, 1, &bright);
}

int16_t KQ_API rf_ctl_mode(ReaderHandle icdev, unsigned char mode) {
    const kq::link::ExportLock lock(icdev);
    return kq::reader::eeprom_write_chunks(icdev, kq::reader::kControlModeAddress, 1, &mode);
}

int16_t KQ_API rf_beep(ReaderHandle icdev, unsigned short msec) {
    const kq::link::ExportLock lock(icdev);
    // Low byte first: 1000 (0x03E8) goes out as E8 03.
    const uint8_t payload[2] = {static_cast<uint8_t>(msec), static_cast<uint8_t>(msec >> 8)};
    return kq::families::exchange_dropped(icdev, kq::link::kCmdBeep, payload);
}

int16_t KQ_API rf_disp(ReaderHandle icdev, unsigned char point, unsigned short value) {
    const kq::link::ExportLock lock(icdev);
    using namespace kq::reader;
    // show_packed checks the same limits itself, so on both paths an out-of-range number is
    // refused after the status query but before a display command.
    if (is_kova_reader(icdev)) return show_packed(icdev, point, value);
    if (point > kMaxPoint || value > kMaxValue) return kq::link::kRange;

    uint8_t codes[kPositions];
    // The number takes the four leftmost positions and the other four stay blank: 205 with point 2
    // gives 15, 2, 0x80, 5 and then 15 four times.
    std::memset(codes, kBlank, sizeof codes);
    const uint8_t digits[4] = {
        static_cast<uint8_t>(value / 1000), static_cast<uint8_t>(value / 100 % 10),
        static_cast<uint8_t>(value / 10 % 10), static_cast<uint8_t>(value % 10)};
    // Leading zeros stay blank; the units digit always shows.
    bool leading = true;
    for (int i = 0; i < 4; ++i) {
        if (digits[i] != 0 || i == 3) leading = false;
        if (!leading) codes[i] = digits[i];
    }
    // Points 1 to 4 land on index 3 down to 0, the same digits that show_packed's mask selects.
    if (point != 0) codes[4 - point] = static_cast<uint8_t>(codes[4 - point] + kPoint);
    return show_positions(icdev, kPositions, codes);
}

// For a KOVA reader the four leftmost codes are turned back into a number, and those bytes of the
// caller's array are overwritten on the way. The codes 15, 1, 0x82, 5 give value 125 with point 2.
int16_t KQ_API rf_disp8(ReaderHandle icdev, short count, unsigned char* codes) {
    const kq::link::ExportLock lock(icdev);
    using namespace kq::reader;
    if (codes == nullptr) return kq::link::kRange;
    if (!is_kova_reader(icdev)) return show_positions(icdev, count, codes);

    // The rightmost of the four leftmost positions with its point lit carries the point.
    unsigned point = 0;
    unsigned value = 0;
    static constexpr unsigned kWeights[4] = {1000, 100, 10, 1};
    for (int i = 0; i < 4; ++i) {
        // Must come before the masking below, which clears the point bit.
        if (codes[i] & kPoint) point = 4 - static_cast<unsigned>(i);
        codes[i] &= 0x0F;
        // A blank (15) adds nothing and so counts as zero. The sum cannot pass 9999, which keeps
        // it within show_packed's limit.
        if (codes[i] <= 9) value += codes[i] * kWeights[i];
    }
    return show_packed(icdev, point, value);
}

int16_t KQ_API rf_disp_val(ReaderHandle icdev, short length, const char* text) {
    const kq::link::ExportLock lock(icdev);
    using namespace kq::reader;
    // A negative length would place the text outside the eight positions.
    if (length < 0) return kq::link::kRange;
    if (length > 0 && text == nullptr) return kq::link::kRange;

    // This pass only checks and counts, so a text that fails has sent nothing. Length 0 passes and
    // leaves all eight positions at kFiller.
    int points = 0;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '.') {
            // A point has no position of its own but lights on the digit before it, so one at the
            // start, after a minus or after another point is refused.
            if (i == 0 || !is_digit(text[i - 1])) return kq::link::kRange;
            ++points;
        } else if (!is_digit(c) && c != '-') {
            return kq::link::kRange;
        }
    }
    const int n = length - points;
    // Nine characters fit only when one of them is a point. The limit also keeps the start index
    // below from going negative.
    if (points > 1 || n > kPositions) return kq::link::kRange;

    uint8_t codes[kPositions];
    std::memset(codes, kFiller, sizeof codes);
    // Right-aligned: 12.5 needs three positions, so it starts at index 5 and stores 1, 0x82, 5.
    int k = kPositions - n;
    for (int i = 0; i < length; ++i, ++k) {
        if (text[i] == '-') {
            codes[k] = kMinus;
        } else {
            codes[k] = static_cast<uint8_t>(text[i] - '0');
            if (i + 1 < length && text[i + 1] == '.') {
                codes[k] = static_cast<uint8_t>(codes[k] + kPoint);
                // Steps over the point just merged, so the digit subtraction never meets one.
                ++i;
            }
        }
    }
    return rf_disp8(icdev, kPositions, codes);
}

int16_t KQ_API rf_gettime(ReaderHandle icdev, unsigned char* time) {
    const kq::link::ExportLock lock(icdev);
    if (time == nullptr) return kq::link::kRange;
    // A shorter reply leaves zeros for the missing bytes; an empty one has no time (kForm).
    return kq::families::exchange_fixed(icdev, kq::link::kCmdGetTime, {}, time,
                                        kq::reader::kTimeBytes);
}

int16_t KQ_API rf_gettimehex(ReaderHandle icdev, char* text) {
    const kq::link::ExportLock lock(icdev);
    if (text == nullptr) return kq::link::kRange;
    uint8_t bytes[kq::reader::kTimeBytes] = {};
    // Read into a local buffer first, so text stays unwritten when the query fails.
    const Status status = rf_gettime(icdev, bytes);
    if (status != kq::link::kOk) return status;
    kq::reader::store_time_digits(bytes, text);
    return kq::link::kOk;
}

// Needs seven readable bytes and sends them as given; the digit check is made only in
// rf_settimehex.
int16_t KQ_API rf_settime(ReaderHandle icdev, const unsigned char* time) {
    const kq::link::ExportLock lock(icdev);
    if (time == nullptr) return kq::link::kRange;
    return kq::families::exchange_dropped(icdev, kq::link::kCmdSetTime,
                                          {time, kq::reader::kTimeBytes});
}

int16_t KQ_API rf_settimehex(ReaderHandle icdev, const char* text) {
    const kq::link::ExportLock lock(icdev);
    using namespace kq::reader;
    if (text == nullptr) return kq::link::kRange;
    uint8_t bytes[kTimeBytes];
    for (int i = 0; i < kTimeBytes; ++i) {
        // The second digit is read only after the first: a shorter text ends at its NUL.
        const char hi = text[2 * i];
        if (!is_digit(hi)) return kq::link::kRange;
        const char lo = text[2 * i + 1];
        if (!is_digit(lo)) return kq::link::kRange;
        // The characters 2 and 5 become 0x25, the form store_time_digits takes apart. Characters
        // after the fourteenth are not read.
        bytes[i] = static_cast<uint8_t>((hi - '0') << 4 | (lo - '0'));
    }
    return rf_settime(icdev, bytes);
}

}  // extern "C"
