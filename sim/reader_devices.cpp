// The simulated reader's devices: EEPROM commands 0x37/0x38, display 0x35, beep 0x36, clock
// 0x39/0x3A, and the terminal peripherals 0x90 and 0xC0 to 0xD1.
#include "reader_devices.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "families.h"

namespace kq::sim {

// ---- EEPROM ------------------------------------------------------------------------------

ReaderEeprom::ReaderEeprom() {
    // The array has 17 elements with its terminating zero; only the 16 characters are copied, so
    // the zero never lands in the byte after the serial number.
    const char serial[] = "KQSIM-0000000001";
    std::copy(serial, serial + 16, bytes.begin() + kSerialNumber);
}

bool ReaderEeprom::attach_file(const std::string& path, std::string& error) {
    // Kept before the file is opened, so that save() knows where to create it when it does not
    // exist yet.
    file = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // a new file: made at the first write
    // One byte larger than the EEPROM, so that a file that is too long shows up as a count of 513
    // instead of passing as 512. `bytes` is filled only after the count has been checked.
    std::array<uint8_t, kSize + 1> data{};
    in.read(reinterpret_cast<char*>(data.data()), data.size());
    if (in.gcount() != static_cast<std::streamsize>(kSize)) {
        error = path + ": an EEPROM file holds exactly 512 bytes";
        return false;
    }
    std::copy(data.begin(), data.begin() + kSize, bytes.begin());
    return true;
}

// Without an attached file the EEPROM lives in memory only, and saving counts as done.
bool ReaderEeprom::save() const {
    if (file.empty()) return true;
    // Written whole to a neighbour and renamed, so a stop mid-write leaves the old contents.
    const std::string tmp = file + ".tmp";
    {
        // The inner block ends the stream's life, which flushes and closes the temporary file
        // before it is renamed.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    return !ec;
}

// ---- Clock -------------------------------------------------------------------------------

Millis steady_millis() {
    // A monotonic source: setting the host's system time does not make the simulated clock jump.
    // Its zero point is arbitrary, so only differences between two readings mean anything.
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
}

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. For 2000-03-01, era is 5 and doe is 0, so the result is 730485 - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0, so 10 and 11 are January and February, which belong to the
    // next calendar year; the last line adds that year back.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Decodes one packed byte, 0x59 to 59. A nibble above 9 is refused and leaves `out` untouched.
bool bcd(uint8_t b, unsigned& out) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
    out = (b >> 4) * 10u + (b & 0x0Fu);
    return true;
}

// Needs v from 0 to 99; a larger value would spill out of the upper nibble.
uint8_t to_bcd(unsigned v) {
    return static_cast<uint8_t>((v / 10) << 4 | v % 10);
}

// The month must be 1 to 12, as it indexes the table; ReaderClock::set tests it first.
unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}
}  // namespace

ReaderClock::ReaderClock() {
    // The clock is a pair: the time in seconds since 1970 at some moment, and the reading of `now`
    // at that same moment. Reading adds the elapsed time, so both must change together.
    base_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    base_ms = now();
}

void ReaderClock::run_on(Millis source) {
    // The time run so far is banked under the old source before it is replaced, because the two
    // sources need not share a zero point. A fraction below one second is dropped.
    base_seconds += (now() - base_ms) / 1000;
    now = std::move(source);
    base_ms = now();
}

std::array<uint8_t, 7> ReaderClock::read() const {
    const int64_t t = base_seconds + (now() - base_ms) / 1000;
    // Rounds down for times before 1970 as well: t = -1 gives day -1 and second 86399, which is
    // 23:59:59 on 1969-12-31.
    const int64_t days = (t >= 0 ? t : t - 86399) / 86400;
    const int64_t secs = t - days * 86400;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    // The second modulo brings a negative year into 0 to 9999, so each half fits one BCD byte:
    // 2024 becomes 0x20 0x24.
    const unsigned year = static_cast<unsigned>(((y % 10000) + 10000) % 10000);  // four digits
    return {to_bcd(year / 100),
            to_bcd(year % 100),
            to_bcd(m),
            to_bcd(d),
            to_bcd(static_cast<unsigned>(secs / 3600)),
            to_bcd(static_cast<unsigned>(secs / 60 % 60)),
            to_bcd(static_cast<unsigned>(secs % 60))};
}

// Takes the same seven BCD bytes that read() returns: century, year, month, day, hour, minute,
// second. The running time is touched only once every check has passed, so a refused setting
// leaves the clock going as before.
bool ReaderClock::set(std::span<const uint8_t> t) {
    unsigned v[7];
    if (t.size() != 7) return false;
    for (int i = 0; i < 7; ++i)
        if (!bcd(t[i], v[i])) return false;
    const int64_t year = v[0] * 100 + v[1];
    // The order matters: the month is checked before days_in_month uses it.
    if (v[2] < 1 || v[2] > 12 || v[3] < 1 || v[3] > days_in_month(year, v[2]) || v[4] > 23 ||
        v[5] > 59 || v[6] > 59)
        return false;
    base_seconds = days_from_civil(year, v[2], v[3]) * 86400 + v[4] * 3600 + v[5] * 60 + v[6];
    base_ms = now();
    return true;
}

// ---- Numeric display ---------------------------------------------------------------------

std::string render_positions(std::span<const uint8_t, 8> codes) {
    std::string s;
    for (uint8_t c : codes) {
        // Bit 7 lights the decimal point after the position, and the low seven bits choose the
        // symbol: 0x81 followed by 5 reads "1.5".
        const uint8_t v = c & 0x7F;
        char ch = ' ';  // 15 blank, 16 filler, and codes that light nothing
        if (v <= 9)
            ch = static_cast<char>('0' + v);
        else if (v <= 14)
            ch = "AbCdE"[v - 10];
        else if (v == 17)
            ch = '-';
        s += ch;
        if (c & 0x80) s += '.';
    }
    // Blanks are trimmed at both ends only; those between symbols stay. An all-blank display gives
    // an empty string, caught first because substr would throw at npos.
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Shows four digits, with mask bit 3 for the point after the leftmost. Leading zeros are dropped
// until a nonzero digit, a point or the last place: mask 4 with 0x00 0x05 gives "0.05", and mask 0
// with all zeros gives "0".
std::string render_packed(uint8_t mask, uint8_t high, uint8_t low) {
    const uint8_t digits[4] = {static_cast<uint8_t>(high >> 4), static_cast<uint8_t>(high & 15),
                               static_cast<uint8_t>(low >> 4), static_cast<uint8_t>(low & 15)};
    std::string s;
    bool leading = true;
    for (int i = 0; i < 4; ++i) {
        const bool point = mask & (8 >> i);
        if (digits[i] != 0 || point || i == 3) leading = false;
        if (!leading) s += static_cast<char>('0' + digits[i]);
        if (point) s += '.';
    }
    return s;
}

// ---- AT45DB161B --------------------------------------------------------------------------

uint8_t At45db161b::get(uint32_t address) const {
    // Blocks exist only once written; anything else reads as 0xFF, like erased flash.
    const auto it = blocks.find(address / kBlock);
    return it == blocks.end() ? 0xFF : (*it->second)[address % kBlock];
}

void At45db161b::put(uint32_t address, uint8_t value) {
    auto& block = blocks[address / kBlock];
    if (!block) {
        block = std::make_unique<std::array<uint8_t, kBlock>>();
        // Filled before the one byte is stored, so that its neighbours still read 0xFF.
        block->fill(0xFF);
    }
    (*block)[address % kBlock] = value;
}

// ---- Command handlers --------------------------------------------------------------------

namespace {
using P = std::span<const uint8_t>;

// The status text decides which display payload is accepted, so changing it also changes the
// format of command 0x35.
bool is_kova(const Reader& r) {
    return r.status_text.compare(0, 4, "KOVA") == 0;
}

void show(Reader& r, std::string text) {
    auto& d = r.part<NumericDisplay>();
    // Sending the same text again raises no event, so the events record changes, not commands.
    if (text == d.shown) return;
    d.shown = std::move(text);
    r.event("display: " + d.shown);
}

Reply display(Reader& r, P p) {
    if (is_kova(r)) {
        if (p.size() != 3) return fail(status::kBadParameter);
        unsigned ignored;
        // The decoded values are not needed; the calls only make sure that each nibble is a
        // decimal digit, which render_packed relies on when it adds it to '0'.
        if ((p[0] & 0xF0) || !bcd(p[1], ignored) || !bcd(p[2], ignored))
            return fail(status::kBadParameter);
        r.part<NumericDisplay>().last_payload.assign(p.begin(), p.end());
        show(r, render_packed(p[0], p[1], p[2]));
        return ok();
    }
    if (p.size() != 8) return fail(status::kBadParameter);
    r.part<NumericDisplay>().last_payload.assign(p.begin(), p.end());
    show(r, render_positions(p.first<8>()));
    return ok();
}

Reply eeprom_read(Reader& r, P p) {
    if (p.size() != 3 || p[2] == 0 || p[2] > ReaderEeprom::kMaxChunk)
        return fail(status::kBadParameter);
    // Low byte first. One byte at 0xFF 0x01, address 511, is still in range, while two from there
    // get kDeviceRange.
    const std::size_t at = p[0] | p[1] << 8;
    auto& e = r.part<ReaderEeprom>();
    if (at + p[2] > ReaderEeprom::kSize) return fail(status::kDeviceRange);
    return ok(Bytes(e.bytes.begin() + at, e.bytes.begin() + at + p[2]));
}

Reply eeprom_write(Reader& r, P p) {
    // The length is tested before p[2] is read, and the count must match the data that follows
    // exactly.
    if (p.size() < 4 || p[2] == 0 || p[2] > ReaderEeprom::kMaxChunk || p.size() != 3u + p[2])
        return fail(status::kBadParameter);
    const std::size_t at = p[0] | p[1] << 8;
    auto& e = r.part<ReaderEeprom>();
    if (at + p[2] > ReaderEeprom::kSize) return fail(status::kDeviceRange);
    std::copy(p.begin() + 3, p.end(), e.bytes.begin() + at);
    // The new bytes are already in memory, so a failed save is only reported on stderr and the
    // host still gets an ok.
    if (!e.save())
        std::fprintf(stderr, "kovax-sim: cannot save the EEPROM to %s\n", e.file.c_str());
    return ok();
}

void lcd_report(Reader& r) {
    auto& l = r.part<CharacterDisplay>();
    for (int i = 0; i < 2; ++i) {
        // A display that is off counts as showing nothing. `shown` is then emptied without an
        // event, so switching on again reports any line that has text.
        std::string text = l.on ? l.lines[i] : "";
        // For a line of blanks the search gives npos, and adding 1 wraps to 0, which erases the
        // whole string.
        text.erase(text.find_last_not_of(' ') + 1);
        if (text == l.shown[i]) continue;
        l.shown[i] = text;
        if (l.on) r.event("lcd " + std::to_string(i + 1) + ": " + text);
    }
}

Reply lcd_power(Reader& r, P p, bool on) {
    if (!p.empty()) return fail(status::kBadParameter);
    auto& l = r.part<CharacterDisplay>();
    if (l.on != on) {
        l.on = on;
        r.event(on ? "lcd: on" : "lcd: off");
    }
    lcd_report(r);
    return ok();
}

Reply lcd_line(Reader& r, P p, int line) {
    // The payload is a start column, a count and the characters. The sum is computed as int and
    // cannot wrap, so the text always stays within the 16 columns.
    if (p.size() < 2 || p.size() != 2u + p[1] || p[0] + p[1] > 16)
        return fail(status::kBadParameter);
    auto& l = r.part<CharacterDisplay>();
    for (std::size_t i = 0; i < p[1]; ++i) {
        const uint8_t c = p[2 + i];
        l.lines[line][p[0] + i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    const unsigned end = p[0] + p[1];
    // The second line starts at 0x40. The cursor stops on the last column: five characters from
    // column 3 of that line leave it at 0x48, two from column 14 at 0x4F.
    l.cursor = static_cast<uint8_t>(line * 0x40 + (end < 16 ? end : 15));
    lcd_report(r);
    return ok();
}

// Memory commands: an address and count past the device's end are refused.
Reply fm_read(Reader& r, P p) {
    if (p.size() != 3 || p[2] > 64) return fail(status::kBadParameter);
    // High byte first here, unlike the EEPROM commands. A count of 0 is accepted and reads
    // nothing.
    const std::size_t at = p[0] << 8 | p[1];
    if (at + p[2] > Fm24c16::kSize) return fail(status::kDeviceRange);
    const auto& m = r.part<Fm24c16>().bytes;
    return ok(Bytes(m.begin() + at, m.begin() + at + p[2]));
}

Reply fm_write(Reader& r, P p) {
    if (p.size() < 3 || p[2] > 64 || p.size() != 3u + p[2]) return fail(status::kBadParameter);
    const std::size_t at = p[0] << 8 | p[1];
    if (at + p[2] > Fm24c16::kSize) return fail(status::kDeviceRange);
    std::copy(p.begin() + 3, p.end(), r.part<Fm24c16>().bytes.begin() + at);
    return ok();
}

bool flash_header(P p, uint64_t& at, std::size_t& n) {
    // Held in 64 bits so that the callers' range check cannot wrap: 0xFFFFFFFF + 64 in 32 bits
    // would come out as 63 and pass. The caller must have made sure of six bytes.
    at = uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
    n = static_cast<std::size_t>(p[4] << 8 | p[5]);
    return n <= 64;
}

Reply flash_read(Reader& r, P p) {
    uint64_t at;
    std::size_t n;
    if (p.size() != 6 || !flash_header(p, at, n)) return fail(status::kBadParameter);
    if (at + n > At45db161b::kSize) return fail(status::kDeviceRange);
    const auto& f = r.part<At45db161b>();
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = f.get(static_cast<uint32_t>(at + i));
    return ok(std::move(out));
}

Reply flash_write(Reader& r, P p) {
    uint64_t at;
    std::size_t n;
    // flash_header has to run before the last test, as it sets n.
    if (p.size() < 6 || !flash_header(p, at, n) || p.size() != 6 + n)
        return fail(status::kBadParameter);
    if (at + n > At45db161b::kSize) return fail(status::kDeviceRange);
    auto& f = r.part<At45db161b>();
    for (std::size_t i = 0; i < n; ++i) f.put(static_cast<uint32_t>(at + i), p[6 + i]);
    return ok();
}

// Wraps a handler that takes no payload, so that the size check stands in one place and `f` runs
// only for an empty one.
template <class F>
Handler no_payload(F f) {
    return [f](Reader& r, P p) {
        if (!p.empty()) return fail(status::kBadParameter);
        return f(r);
    };
}
}  // namespace

void install_reader_devices(Reader& r) {
    r.on(0x37, eeprom_read);
    r.on(0x38, eeprom_write);
    r.on(0x35, display);
    r.on(0x36, [](Reader& rd, P p) {
        if (p.size() != 2) return fail(status::kBadParameter);
        auto& b = rd.part<Buzzer>();
        ++b.beeps;
        b.last_ms = static_cast<uint16_t>(p[0] | p[1] << 8);
        rd.event("beep: " + std::to_string(b.last_ms) + " ms");
        return ok();
    });
    r.on(0x39, [](Reader& rd, P p) {
        if (p.size() != 7) return fail(status::kBadParameter);
        // A wrong length is a bad parameter; seven bytes that form no valid date and time get
        // kBadTime instead.
        return rd.part<ReaderClock>().set(p) ? ok() : fail(status::kBadTime);
    });
    r.on(0x3A, no_payload([](Reader& rd) {
             const auto t = rd.part<ReaderClock>().read();
             return ok(Bytes(t.begin(), t.end()));
         }));

    // Card unit.
    r.on(0x90, no_payload([](Reader& rd) {
             const auto& u = rd.part<CardUnit>();
             if (u.cards.empty()) return fail(status::kUnitEmpty);
             // Reads the front card and leaves it there; only 0xD1 takes it out and brings up the
             // next.
             const auto& c = u.cards.front();
             return ok({c.kind, c.serial[0], c.serial[1], c.serial[2], c.serial[3]});
         }));
    r.on(0xD0, no_payload([](Reader& rd) {
             return ok({static_cast<uint8_t>(rd.part<CardUnit>().cards.empty() ? 0 : 1)});
         }));
    r.on(0xD1, no_payload([](Reader& rd) {
             auto& u = rd.part<CardUnit>();
             if (u.cards.empty()) return fail(status::kUnitEmpty);
             u.cards.pop_front();
             ++u.pushed_out;
             rd.event("card unit: card pushed out, " + std::to_string(u.cards.size()) + " left");
             return ok();
         }));

    // Character display.
    r.on(0xC0, [](Reader& rd, P p) { return lcd_power(rd, p, true); });
    r.on(0xC1, [](Reader& rd, P p) { return lcd_power(rd, p, false); });
    r.on(0xC2, no_payload([](Reader& rd) {
             auto& l = rd.part<CharacterDisplay>();
             // Lines are kept at their full 16 characters, because lcd_line writes into them by
             // index.
             l.lines = {std::string(16, ' '), std::string(16, ' ')};
             l.cursor = 0;
             lcd_report(rd);
             return ok();
         }));
    r.on(0xC3, [](Reader& rd, P p) {
        // Accepts the 16 columns of each line: 0 to 0x0F and 0x40 to 0x4F.
        if (p.size() != 1 || (p[0] >= 16 && p[0] < 0x40) || p[0] > 0x4F)
            return fail(status::kBadParameter);
        rd.part<CharacterDisplay>().cursor = p[0];
        return ok();
    });
    r.on(0xC4, [](Reader& rd, P p) { return lcd_line(rd, p, 0); });
    r.on(0xC5, [](Reader& rd, P p) { return lcd_line(rd, p, 1); });

    // Memories.
    r.on(0xC6, fm_read);
    r.on(0xC7, fm_write);
    r.on(0xC8, flash_read);
    r.on(0xC9, flash_write);

    // Keypad and digital I/O.
    r.on(0xCA, no_payload([](Reader& rd) {
             auto& k = rd.part<Keypad>();
             uint16_t key = 0;  // no key waiting
             if (!k.keys.empty()) {
                 // Reading a key uses it up, so each waiting key is reported once, oldest first,
                 // with the high byte leading.
                 key = k.keys.front();
                 k.keys.pop_front();
             }
             return ok({static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)});
         }));
    r.on(0xCB, no_payload([](Reader& rd) { return ok({rd.part<DigitalIo>().inputs}); }));
    r.on(0xCC, [](Reader& rd, P p) {
        if (p.size() != 1) return fail(status::kBadParameter);
        auto& io = rd.part<DigitalIo>();
        // Only a changed output byte raises an event; repeating the same one is still answered
        // with ok.
        if (io.outputs != p[0]) {
            io.outputs = p[0];
            char text[32];
            std::snprintf(text, sizeof text, "outputs: 0x%02X", p[0]);
            rd.event(text);
        }
        return ok();
    });
}

}  // namespace kq::sim
