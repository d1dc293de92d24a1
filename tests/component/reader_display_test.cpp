// Numeric display in both forms, buzzer, clock and its decimal text, and the display settings:
// the frames each export sends and what the simulated reader shows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "link/link.h"
#include "reader_devices.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {
// The display calls choose their payload form from the status text, so answering with this string
// is enough to make them send eight position codes instead of packed BCD.
constexpr const char* kPositionReader = "QJ-POS SIM V1.0";

// Each test begins with an open handle and the simulator's default status text; position_kind()
// switches the kind for the rest of the test.
class ReaderDisplay : public test::VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
    }
    // The reader now answers as a reader of the position kind.
    void position_kind() { reader().status_text = kPositionReader; }

    // Every display call asks the status first: the payload of the display command after it.
    Bytes display_payload() {
        const auto& rx = reader().received;
        EXPECT_EQ(rx.size(), 2u);
        // EXPECT_EQ only records a failure and carries on, so this return keeps rx[0] and rx[1]
        // from being read when they don't exist.
        if (rx.size() != 2) return {};
        EXPECT_EQ(rx[0].code, 0x4F);
        EXPECT_EQ(rx[1].code, 0x35);
        return rx[1].payload;
    }

    ReaderHandle h = 0;
};
}  // namespace

// The payload is a point byte followed by four BCD digits. Point n sets bit n - 1, so 2 gives 0x02
// and 4 gives 0x08, and 0 sets none. Value 7 with point 4 shows as 0.007, since the zeros right of
// the point are displayed.
TEST_F(ReaderDisplay, DispSendsPackedBcdToKovaReaders) {
    // Point 2 lights the tens digit's point, which stands right of that digit.
    ASSERT_EQ(rf_disp(h, 2, 1234), 0);
    EXPECT_EQ(display_payload(), (Bytes{0x02, 0x12, 0x34}));
    EXPECT_EQ(reader().events.back(), "display: 123.4");
    forget();
    ASSERT_EQ(rf_disp(h, 0, 0), 0);
    EXPECT_EQ(display_payload(), (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(reader().events.back(), "display: 0");
    forget();
    ASSERT_EQ(rf_disp(h, 4, 7), 0);
    EXPECT_EQ(display_payload(), (Bytes{0x08, 0x00, 0x07}));
    EXPECT_EQ(reader().events.back(), "display: 0.007");
}

// The value fills positions 0 to 3, right-aligned, with 15 in place of leading zeros and in the
// last four positions. Point n adds 0x80 to the code at index 4 - n: for 1234 with point 2 that is
// index 2, so 3 becomes 0x83. The point may fall on a filler, as 0x8F does for value 5 with point
// 3.
TEST_F(ReaderDisplay, DispSendsPositionCodesToOtherReaders) {
    position_kind();
    struct Case {
        unsigned char point;
        unsigned short value;
        Bytes codes;
        const char* shown;
    } cases[] = {
        {2, 1234, {1, 2, 0x83, 4, 15, 15, 15, 15}, "123.4"},
        {0, 5, {15, 15, 15, 5, 15, 15, 15, 15}, "5"},
        {3, 5, {15, 0x8F, 15, 5, 15, 15, 15, 15}, ". 5"},
        {0, 0, {15, 15, 15, 0, 15, 15, 15, 15}, "0"},
        {1, 9020, {9, 0, 2, 0x80, 15, 15, 15, 15}, "9020."},
        {4, 9999, {0x89, 9, 9, 9, 15, 15, 15, 15}, "9.999"},
    };
    for (const auto& c : cases) {
        forget();
        ASSERT_EQ(rf_disp(h, c.point, c.value), 0) << c.value;
        EXPECT_EQ(display_payload(), c.codes) << c.value;
        EXPECT_EQ(reader().part<sim::NumericDisplay>().shown, c.shown) << c.value;
    }
}

// The largest point is 4 and the largest value 9999, for both kinds of reader. The refusal comes
// after the status query, so exactly one command is logged and no display command follows.
TEST_F(ReaderDisplay, DispRefusesPointAndValueAfterTheStatusQuery) {
    for (const char* kind : {"KOVA-QJ SIM V1.0", kPositionReader}) {
        reader().status_text = kind;
        // Each pair breaks one limit only, so neither check can hide behind the other.
        for (auto [point, value] : {std::pair{5, 0}, std::pair{0, 10000}}) {
            forget();
            EXPECT_EQ(
                rf_disp(h, static_cast<unsigned char>(point), static_cast<unsigned short>(value)),
                link::kRange)
                << kind;
            ASSERT_EQ(reader().received.size(), 1u) << kind;
            EXPECT_EQ(reader().received[0].code, 0x4F);
        }
    }
}

// A failed query does not end the call: the eight-code form is sent anyway. This reader expects
// the packed form, so its own refusal becomes the result.
TEST_F(ReaderDisplay, FailedStatusQueryCountsAsTheOtherKind) {
    reader().script(sim::fail(0x01));  // the status query fails; the reader is a KOVA one
    EXPECT_EQ(rf_disp(h, 0, 5), sim::status::kBadParameter);  // eight codes it does not take
    EXPECT_EQ(display_payload(), (Bytes{15, 15, 15, 5, 15, 15, 15, 15}));
}

// Only codes 0 to 3 are used. The flag in 0x82 at index 1 becomes point bit 0x04, and the digits
// 1, 2, 3 and the filler 15 pack to 12 30, the filler turning into a zero.
TEST_F(ReaderDisplay, Disp8PacksTheFourLeftCodesForKovaReaders) {
    unsigned char codes[8] = {1, 0x82, 3, 15, 0x77, 0x88, 0x99, 0xAA};
    ASSERT_EQ(rf_disp8(h, 0, codes), 0);  // the count is not examined
    EXPECT_EQ(display_payload(), (Bytes{0x04, 0x12, 0x30}));
    // The call clears the point flag in the caller's own array, 0x82 becoming 2, and leaves the
    // last four codes alone. A caller that reuses the array loses its point.
    EXPECT_EQ(Bytes(codes, codes + 8), (Bytes{1, 2, 3, 15, 0x77, 0x88, 0x99, 0xAA}));
    // The rightmost flagged code of the four carries the point.
    forget();
    unsigned char two[8] = {0x81, 0x02, 0x83, 0x04};
    ASSERT_EQ(rf_disp8(h, 8, two), 0);
    EXPECT_EQ(display_payload(), (Bytes{0x02, 0x12, 0x34}));
}

// Here the codes travel unchanged, whatever their values, and the array is not modified. The count
// must be exactly 8, but it is examined only after the status query has gone out.
TEST_F(ReaderDisplay, Disp8PassesCodesToOtherReadersAndChecksTheCount) {
    position_kind();
    unsigned char codes[8] = {0xFF, 0x00, 0x80, 0x11, 0x10, 0x0F, 0x42, 0x09};
    ASSERT_EQ(rf_disp8(h, 8, codes), 0);
    EXPECT_EQ(display_payload(), Bytes(codes, codes + 8));
    for (short bad : {short{7}, short{9}, short{0}, short{-8}}) {
        forget();
        EXPECT_EQ(rf_disp8(h, bad, codes), link::kRange) << bad;
        EXPECT_EQ(reader().received.size(), 1u) << bad;  // the status query only
    }
}

// Unlike rf_disp, this form aligns to position 7, fills with 16 and writes a minus as 17. A point
// takes no position of its own but adds 0x80 to the digit before it, so "12.34" yields 1, 0x82, 3,
// 4 at the end, and the nine characters of "1234.5678" fit eight positions.
TEST_F(ReaderDisplay, DispValBuildsRightAlignedCodes) {
    position_kind();
    struct Case {
        const char* text;
        Bytes codes;
        const char* shown;
    } cases[] = {
        {"12.34", {16, 16, 16, 16, 1, 0x82, 3, 4}, "12.34"},
        {"-5", {16, 16, 16, 16, 16, 16, 17, 5}, "-5"},
        {"-12.5", {16, 16, 16, 16, 17, 1, 0x82, 5}, "-12.5"},
        {"1234.5678", {1, 2, 3, 0x84, 5, 6, 7, 8}, "1234.5678"},
        {"", {16, 16, 16, 16, 16, 16, 16, 16}, ""},
        {"0.", {16, 16, 16, 16, 16, 16, 16, 0x80}, "0."},
    };
    for (const auto& c : cases) {
        forget();
        ASSERT_EQ(rf_disp_val(h, static_cast<short>(std::strlen(c.text)), c.text), 0) << c.text;
        EXPECT_EQ(display_payload(), c.codes) << c.text;
        EXPECT_EQ(reader().part<sim::NumericDisplay>().shown, c.shown) << c.text;
    }
    EXPECT_EQ(reader().events.back(), "display: 0.");
}

// Text is refused for more than eight digits, a second point, a point with no digit before it, or
// a character other than digits, minus and point. These checks come before the status query, so
// nothing at all is logged, in contrast to rf_disp and rf_disp8.
TEST_F(ReaderDisplay, DispValRefusesBadTextBeforeAnythingIsSent) {
    position_kind();
    for (const char* bad : {"123456789", "1..2", ".5", "1.2.3", "-.5", "12a", "1 2", "+1"}) {
        EXPECT_EQ(rf_disp_val(h, static_cast<short>(std::strlen(bad)), bad), link::kRange) << bad;
    }
    EXPECT_EQ(rf_disp_val(h, -1, "5"), link::kRange);
    // The lowest short has no positive counterpart in its type, so a check that negated the length
    // could go wrong here.
    EXPECT_EQ(rf_disp_val(h, -32768, "5"), link::kRange);
    EXPECT_EQ(rf_disp_val(h, 3, nullptr), link::kRange);
    EXPECT_TRUE(reader().received.empty());
    // Only the given length is examined.
    EXPECT_EQ(rf_disp_val(h, 2, "42junk"), 0);
}

// The packed form carries only positions 0 to 3. Eight digits therefore show their first four,
// while "12.34" sits in positions 4 to 7 and leaves nothing visible, its point included.
TEST_F(ReaderDisplay, DispValOnAKovaReaderShowsTheFourLeftPositions) {
    ASSERT_EQ(rf_disp_val(h, 8, "12345678"), 0);
    EXPECT_EQ(display_payload(), (Bytes{0x00, 0x12, 0x34}));
    forget();
    ASSERT_EQ(rf_disp_val(h, 5, "12.34"), 0);  // positions 0 to 3 are fillers
    EXPECT_EQ(display_payload(), (Bytes{0x00, 0x00, 0x00}));
}

// The beep length travels low byte first, 0x1234 being 4660 ms. The three settings are single-byte
// EEPROM writes at 0x0188 to 0x018A, that is 392 to 394, which is why the check below adds 0x100
// to the address byte.
TEST_F(ReaderDisplay, BeepAndSettingsFrames) {
    ASSERT_EQ(rf_beep(h, 0x1234), 0);
    EXPECT_EQ(only_command().payload, (Bytes{0x34, 0x12}));
    EXPECT_EQ(only_command().code, 0x36);
    EXPECT_EQ(reader().events.back(), "beep: 4660 ms");

    int wide = 0x1FF;  // a 32-bit value of which only the low byte travels
    struct Case {
        int16_t(KQ_API* call)(ReaderHandle, unsigned char);
        uint8_t address;
    } cases[] = {{rf_disp_mode, 0x88}, {rf_setbright, 0x89}, {rf_ctl_mode, 0x8A}};
    for (const auto& c : cases) {
        forget();
        ASSERT_EQ(c.call(h, wide), 0);
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, 0x38);
        EXPECT_EQ(cmd.payload, (Bytes{c.address, 0x01, 0x01, 0xFF}));
        EXPECT_EQ(reader().part<sim::ReaderEeprom>().bytes[0x100 + c.address], 0xFF);
    }
}

namespace {
// The simulated clock reads the ms field instead of real time, so tests let time pass by adding to
// ms and stay exact without sleeping.
class ReaderClock : public ReaderDisplay {
  protected:
    void SetUp() override {
        ReaderDisplay::SetUp();
        reader().part<sim::ReaderClock>().run_on([this] { return ms; });
    }
    int64_t ms = 1'000'000;
};
}  // namespace

// Fourteen digits pack into seven BCD bytes, from the century down to the seconds. Adding 65,400
// ms to 15:16:57 gives 15:18:02, the remaining 400 ms being dropped.
TEST_F(ReaderClock, TextTimeRunsFromTheTimeSet) {
    ASSERT_EQ(rf_settimehex(h, "20261222151657"), 0);
    const auto set = only_command();
    EXPECT_EQ(set.code, 0x39);
    EXPECT_EQ(set.payload, (Bytes{0x20, 0x26, 0x12, 0x22, 0x15, 0x16, 0x57}));

    ms += 65'400;
    char text[16];
    std::memset(text, '#', sizeof text);
    forget();
    ASSERT_EQ(rf_gettimehex(h, text), 0);
    EXPECT_EQ(only_command().code, 0x3A);
    EXPECT_TRUE(only_command().payload.empty());
    EXPECT_EQ(std::string(text, 14), "20261222151802");
    EXPECT_EQ(text[14], '#');  // no terminator
}

// The rows cover a year's end, 29 February in the leap year 2024, and 2100, which is not a leap
// year although divisible by 4. The last row adds no time, so it is a plain round trip of a date
// before 2000.
TEST_F(ReaderClock, BinaryTimeCarriesOverDaysMonthsAndLeapYears) {
    struct Case {
        Bytes set;
        int64_t seconds;
        Bytes expected;
    } cases[] = {
        {{0x20, 0x28, 0x12, 0x31, 0x23, 0x59, 0x59}, 2, {0x20, 0x29, 0x01, 0x01, 0x00, 0x00, 0x01}},
        {{0x20, 0x24, 0x02, 0x28, 0x23, 0x59, 0x59}, 1, {0x20, 0x24, 0x02, 0x29, 0x00, 0x00, 0x00}},
        {{0x21, 0x00, 0x02, 0x28, 0x23, 0x59, 0x59}, 1, {0x21, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00}},
        {{0x19, 0x99, 0x06, 0x15, 0x08, 0x30, 0x00}, 0, {0x19, 0x99, 0x06, 0x15, 0x08, 0x30, 0x00}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(rf_settime(h, c.set.data()), 0);
        ms += c.seconds * 1000;
        unsigned char now[7] = {};
        ASSERT_EQ(rf_gettime(h, now), 0);
        EXPECT_EQ(Bytes(now, now + 7), c.expected);
    }
}

// The library lets these through because they consist of digits; it is the reader that knows the
// calendar. The result is thus the reader's status and not kRange. The list holds month 13, 30
// February, hour 24, minute 60, 29 February of a common year and day 0.
TEST_F(ReaderClock, ReaderRefusesATimeThatIsNoTime) {
    for (const char* bad : {"20261322000000", "20260230000000", "20261222240000", "20261222006000",
                            "20250229000000", "20260100000000"}) {
        EXPECT_EQ(rf_settimehex(h, bad), sim::status::kBadTime) << bad;
    }
    // The binary form is not examined by the library either, so the nibble A in 0x2A also reaches
    // the reader and is refused there.
    const unsigned char nibbles[7] = {0x20, 0x2A, 0x01, 0x01, 0, 0, 0};
    EXPECT_EQ(rf_settime(h, nibbles), sim::status::kBadTime);
}

// The bad character stands last, first and in the middle. The third text is also 14 characters
// long, so it is refused for its content and not its length.
TEST_F(ReaderClock, TextWithANonDigitIsRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(rf_settimehex(h, "2026122215165A"), link::kRange);
    EXPECT_EQ(rf_settimehex(h, "A0261222151657"), link::kRange);
    EXPECT_EQ(rf_settimehex(h, "2026-12-22 151"), link::kRange);
    EXPECT_TRUE(reader().received.empty());
}

// A text shorter than 14 digits ends at its NUL: not a character past it is read (ASan sees
// the heap copies end where the texts do).
TEST_F(ReaderClock, ShortTextIsRefusedWithoutReadingPastItsEnd) {
    // With lengths 0, 1, 4 and 13 the NUL falls on the first digit of a pair as well as on the
    // second.
    for (const std::string t : {"", "2", "2026", "2026122215165"}) {
        std::unique_ptr<char[]> exact(new char[t.size() + 1]);
        std::memcpy(exact.get(), t.c_str(), t.size() + 1);
        EXPECT_EQ(rf_settimehex(h, exact.get()), link::kRange) << t;
    }
    EXPECT_TRUE(reader().received.empty());
}

// Each nibble is turned into a digit modulo 10: 0x1A gives "10" and 0xF0 gives "50". The output
// stays 14 decimal digits even for a malformed reply.
TEST_F(ReaderClock, TextOfReplyNibblesAboveNineIsTheirRemainder) {
    reader().script(sim::ok({0x12, 0x05, 0x31, 0x1A, 0xF0, 0x99, 0x00}));
    char text[14];
    ASSERT_EQ(rf_gettimehex(h, text), 0);
    EXPECT_EQ(std::string(text, 14), "12053110509900");
}

// A success with fewer than seven bytes still counts, and the rest of the seven are zeroed; the
// eighth byte is never touched. A failed reply passes its status on and leaves the caller's text
// as it was.
TEST_F(ReaderClock, ShortOrFailedReplies) {
    unsigned char now[8];
    std::memset(now, 0xEE, sizeof now);
    reader().script(sim::ok({0x20, 0x26}));
    ASSERT_EQ(rf_gettime(h, now), 0);
    EXPECT_EQ(Bytes(now, now + 8), (Bytes{0x20, 0x26, 0, 0, 0, 0, 0, 0xEE}));

    char text[14];
    std::memset(text, '#', sizeof text);
    reader().script(sim::fail(0x09));
    EXPECT_EQ(rf_gettimehex(h, text), 0x09);
    EXPECT_EQ(text[0], '#');
    // A success without any time byte is no time: nothing is written.
    std::memset(now, 0xEE, sizeof now);
    reader().script(sim::ok({}));
    EXPECT_EQ(rf_gettime(h, now), link::kForm);
    reader().script(sim::ok({}));
    EXPECT_EQ(rf_gettimehex(h, text), link::kForm);
    EXPECT_EQ(now[0], 0xEE);
    EXPECT_EQ(text[0], '#');
}
