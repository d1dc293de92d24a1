// kovax beep, display, lcd, time and eeprom: the reader's own devices.
#include <cstdio>
#include <ctime>

#include "args.h"
#include "kovax.h"

namespace kq::tool {

namespace {

// The first word of a command with subcommands, or a usage error listing them.
std::string subcommand(const Args& a, const char* command, const char* choices) {
    // The choices text is the only hint the user gets here, so keep it in step with the
    // subcommands the caller compares against. The test must come first because the return below
    // indexes element 0.
    if (a.positional().empty())
        throw usage_error(std::string(command) + " needs a subcommand: " + choices);
    return a.positional()[0];
}

// The words are counted and parsed before ctx.reader() is called, so a mistyped command ends in a
// usage error without touching the device. The other handlers keep this order too.
int run_beep(Context& ctx) {
    const Args a(ctx.args(), {});
    a.expect(0, 1, "beep");
    // The limit of 65535 is what makes the cast to unsigned short below lossless.
    const auto ms = a.positional().empty() ? 100 : parse_number(a.positional()[0], 65535, "ms");
    ctx.check(rf_beep(ctx.reader(), static_cast<unsigned short>(ms)), "rf_beep");
    return kExitOk;
}

// "12.34" as a value of up to four digits and the digit its point follows (1 units to 4
// thousands), when it is one; such numbers go through rf_disp, which serves both display
// forms, the others (signs, more digits) through rf_disp_val's eight positions.
bool four_digits(const std::string& text, unsigned short* value, unsigned char* point) {
    // Only the first point is erased, so a second one stays in digits and makes the test below
    // fail. "12.34" gives dot 2 and digits "1234"; "1.2.3" leaves "12.3" and is refused.
    const auto dot = text.find('.');
    std::string digits = text;
    if (dot != std::string::npos) digits.erase(dot, 1);
    // A leading point (".5") is refused as well. Once this test has passed, stoi sees one to four
    // plain digits, so it cannot throw and the result, at most 9999, fits an unsigned short.
    if (digits.empty() || digits.size() > 4 || digits.find('.') != std::string::npos || dot == 0 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = static_cast<unsigned short>(std::stoi(digits));
    *point = dot == std::string::npos ? 0 : static_cast<unsigned char>(digits.size() - dot + 1);
    return true;
}

// Tries the four-digit form first, since it needs no knowledge of the reader model. The status is
// read only for numbers that four_digits refuses.
int run_display(Context& ctx) {
    const Args a(ctx.args(), {});
    a.expect(1, 1, "display");
    const std::string& text = a.positional()[0];
    if (text.size() > 9) throw usage_error("display: at most 8 positions: " + text);
    unsigned short value = 0;
    unsigned char point = 0;
    if (four_digits(text, &value, &point)) {
        ctx.check(rf_disp(ctx.reader(), point, value), "rf_disp");
        return kExitOk;
    }
    // A KOVA reader's display has four digits and no sign: rf_disp_val would show only the
    // four leftmost of eight positions there, which is not the number asked for.
    unsigned char status[256] = {};
    ctx.check(rf_get_status(ctx.reader(), status), "rf_get_status");
    // rfind with position 0 can match only at the very start, so this is a prefix test; "KOVA"
    // later in the status text does not count.
    if (std::string(reinterpret_cast<const char*>(status)).rfind("KOVA", 0) == 0)
        throw usage_error("display: this reader shows four digits and a point (0 to 9999): " +
                          text);
    ctx.check(rf_disp_val(ctx.reader(), static_cast<short>(text.size()), text.c_str()),
              "rf_disp_val");
    return kExitOk;
}

int run_lcd(Context& ctx) {
    const Args a(ctx.args(), {});
    const std::string sub = subcommand(a, "lcd", "on, off, clear, line");
    if (sub == "on" || sub == "off" || sub == "clear") {
        // The counts given to expect include the subcommand word itself, so 1 means nothing may
        // follow on, off or clear.
        a.expect(1, 1, "lcd");
        const ReaderHandle h = ctx.reader();
        if (sub == "on") ctx.check(LCD_On(h), "LCD_On");
        if (sub == "off") ctx.check(LCD_Off(h), "LCD_Off");
        if (sub == "clear") ctx.check(LCD_Clear(h), "LCD_Clear");
        return kExitOk;
    }
    if (sub != "line") throw usage_error("lcd: unknown subcommand " + sub);
    a.expect(3, 4, "lcd");
    // The same words as the usage line: LINE 1 or 2, CELL 0 to 15; checked before the open.
    const auto line = parse_number(a.positional()[1], 255, "line");
    if (line < 1 || line > 2) throw usage_error("lcd line: LINE is 1 or 2");
    const std::string& text = a.positional()[2];
    const auto start = a.positional().size() > 3 ? parse_number(a.positional()[3], 255, "cell") : 0;
    // This test has to precede the next one: with start at most 15, the 16 - start in the message
    // below is at least 1.
    if (start > 15) throw usage_error("lcd line: CELL is 0 to 15");
    // CELL 10 with a TEXT of 7 gives 17 and is refused, the message allowing 6. The length is
    // counted in bytes, so a multi-byte UTF-8 character takes more than one cell in this sum.
    if (start + text.size() > 16)
        throw usage_error("lcd line: a line holds 16 cells; TEXT has at most " +
                          std::to_string(16 - start) + " characters from cell " +
                          std::to_string(start));
    ctx.check(LCD_Line(ctx.reader(), static_cast<unsigned char>(line),
                       static_cast<unsigned char>(start), static_cast<unsigned char>(text.size()),
                       text.c_str()),
              "LCD_Line");
    return kExitOk;
}

int run_time(Context& ctx) {
    const Args a(ctx.args(), {});
    const std::string sub = subcommand(a, "time", "get, set");
    if (sub == "get") {
        a.expect(1, 1, "time");
        // Fourteen digits and a terminating zero.
        char text[15] = {};
        ctx.check(rf_gettimehex(ctx.reader(), text), "rf_gettimehex");
        // The explicit length makes t exactly 14 characters whatever the buffer holds, so none of
        // the substr calls below can start past its end. "20261222151657" comes out as "2026-12-22
        // 15:16:57".
        const std::string t(text, 14);
        ctx.emit(
            Record{{"time", t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " +
                                t.substr(8, 2) + ":" + t.substr(10, 2) + ":" + t.substr(12, 2)}});
        return kExitOk;
    }
    if (sub != "set") throw usage_error("time: unknown subcommand " + sub);
    // A date and time separated by a space must arrive as one quoted word; split in two, they make
    // three words with "set" and are refused.
    a.expect(1, 2, "time");
    std::string text;
    if (a.positional().size() == 1 || a.positional()[1] == "now") {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
        text = buf;
    } else {
        for (const char c : a.positional()[1])
            if (c >= '0' && c <= '9') text += c;  // "2026-12-22 15:16:57" reads as its digits
        // Separators are already gone, so this counts digits alone: a date without a time has 8
        // and is refused.
        if (text.size() != 14)
            throw usage_error("time set: expected YYYYMMDDhhmmss or now: " + a.positional()[1]);
    }
    ctx.check(rf_settimehex(ctx.reader(), text.c_str()), "rf_settimehex");
    return kExitOk;
}

// Reading and writing have different limits: read stops at 300, write at 384, so bytes written
// from 300 to 383 cannot be read back with this command.
int run_eeprom(Context& ctx) {
    const Args a(ctx.args(), {});
    const std::string sub = subcommand(a, "eeprom", "read, write");
    if (sub == "read") {
        a.expect(3, 3, "eeprom");
        const auto offset = parse_number(a.positional()[1], 299, "offset");
        const auto length = parse_number(a.positional()[2], 300, "length");
        if (length < 1) throw usage_error("eeprom read: LENGTH is 1 or more");
        // The two limits above do not suffice on their own: 200 and 150 each pass, but their sum
        // of 350 runs past the area. Offset 299 leaves room for a length of 1.
        if (offset + length > 300)
            throw usage_error("eeprom read: offset + length goes beyond 300");
        // The buffer is sized to length before the call because rf_srd_eeprom is given only a bare
        // pointer to fill.
        Bytes data(length);
        ctx.check(rf_srd_eeprom(ctx.reader(), static_cast<short>(offset),
                                static_cast<short>(length), data.data()),
                  "rf_srd_eeprom");
        ctx.emit(Record{{"offset", static_cast<long long>(offset)}, {"data", hex(data)}});
        return kExitOk;
    }
    if (sub != "write") throw usage_error("eeprom: unknown subcommand " + sub);
    a.expect(3, 3, "eeprom");
    const auto offset = parse_number(a.positional()[1], 383, "offset");
    const Bytes data = parse_hex(a.positional()[2], "data");
    // Offset 380 takes 4 bytes (384) but not 5. The bound also keeps a write clear of the settings
    // that the help text places at 392 and above, and lets both values fit a short.
    if (data.empty() || offset + data.size() > 384)
        throw usage_error("eeprom write: 1 byte or more, and offset + length at most 384");
    ctx.check(rf_swr_eeprom(ctx.reader(), static_cast<short>(offset),
                            static_cast<short>(data.size()), data.data()),
              "rf_swr_eeprom");
    return kExitOk;
}

// Each row pairs the texts with the handler that carries them out. The limits and defaults in the
// help are written out by hand, so a changed bound in a handler has to be changed here as well.
constexpr Command kCommands[] = {
    {"beep", "beep [MS]", "sound the reader's buzzer",
     "Sounds the buzzer for MS milliseconds (0 to 65535, default 100).\n", run_beep},
    {"display", "display NUMBER", "show a number on the reader's numeric display",
     "Shows a decimal number of digits, '-' and one '.' (\"12.34\", \"-7\") right-aligned on\n"
     "the numeric display: eight positions, or the four digits of a KOVA reader.\n",
     run_display},
    {"lcd", "lcd on|off|clear | lcd line 1|2 TEXT [CELL]", "drive the two-line character display",
     "on, off and clear switch and clear the display; line writes TEXT to line 1 or 2,\n"
     "starting at cell CELL (0 to 15, default 0). A line holds 16 cells, so TEXT has at\n"
     "most 16 - CELL characters.\n",
     run_lcd},
    {"time", "time get | time set [YYYYMMDDhhmmss|now]", "read or set the reader's clock",
     "get prints the clock as YYYY-MM-DD hh:mm:ss; set sets it to the given time (digits\n"
     "only count, so \"2026-12-22 15:16:57\" is taken) or, by default, to this computer's\n"
     "local time.\n",
     run_time},
    {"eeprom", "eeprom read OFFSET LENGTH | eeprom write OFFSET HEX",
     "read or write the reader's EEPROM",
     "read prints LENGTH bytes from OFFSET (the readable area is 0 to 299); write writes the\n"
     "bytes of HEX at OFFSET (the writable area is 0 to 383; 392 and above hold settings).\n"
     "Numbers are decimal or 0x hex.\n",
     run_eeprom},
};

}  // namespace

// The span only points at kCommands, which has static storage and so stays valid for the whole
// run. Its length follows the array, so a new row is included without a change here.
std::span<const Command> reader_commands() {
    return kCommands;
}

}  // namespace kq::tool
