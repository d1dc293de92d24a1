// Hex text conversion: digits, case, terminators, counts cut to 8 bits, and bad digits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kovax_qj.h"

// Each byte gives two digits, so six bytes fill text[0] to text[11] and the NUL lands in text[12];
// comparing 13 characters checks the NUL too, and the 'x' after it shows where writing stopped.
TEST(HexText, BytesBecomeUpperCaseDigitsAndANul) {
    const unsigned char bytes[6] = {0x00, 0x09, 0x0A, 0x9F, 0xA0, 0xFF};
    char text[16];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(hex_a(bytes, text, 6), 0);
    EXPECT_EQ(std::string(text, 13), std::string("00090A9FA0FF\0", 13));
    EXPECT_EQ(text[13], 'x');
}

TEST(HexText, CountsUseTheirLowEightBits) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
    char text[520];
    // 258 is 0x102, whose low eight bits are 2: two bytes, four digits. 256 cuts to 0 and leaves
    // just the NUL.
    struct Case {
        int32_t count;
        std::size_t digits;
    } cases[] = {{0, 0}, {256, 0}, {258, 4}, {255, 510}};
    for (const auto& c : cases) {
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(hex_a(bytes, text, c.count), 0);
        EXPECT_EQ(std::strlen(text), c.digits) << c.count;
        EXPECT_EQ(text[c.digits + 1], 'x') << c.count;
    }
    // Relies on the 255 case running last: its final byte is bytes[254], 0xFE, whose digits sit at
    // 508 and 509.
    EXPECT_EQ(std::string(text + 508, 2), "FE");

    unsigned char out[4];
    std::memset(out, 0xEE, sizeof out);
    // Here the count is in characters, not bytes, so two of them give one byte, followed by a zero
    // byte.
    EXPECT_EQ(a_hex("12345678", out, 258), 0);  // two characters
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0xEE);
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(a_hex("12", out, 256), 0);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xEE);
}

TEST(HexText, DigitsOfEitherCaseMix) {
    unsigned char out[4];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(a_hex("0aF9", out, 4), 0);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xF9);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0xEE);
}

TEST(HexText, ConversionStopsAtTheFirstBadCharacter) {
    struct Case {
        const char* text;
        int written;  // bytes of the good pairs before the bad character
    } cases[] = {{"12G4", 1}, {"1 2F", 0}, {"0x12", 0}, {"+1", 0}, {"abcdeg", 2}};
    for (const auto& c : cases) {
        unsigned char out[4];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(a_hex(c.text, out, static_cast<int32_t>(std::strlen(c.text))), -1) << c.text;
        // A failed call adds no closing zero: everything from c.written on keeps the 0xEE fill,
        // which no good pair here produces.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i] == 0xEE, i >= c.written) << c.text << i;
    }
}

TEST(HexText, AnOddCountIsRefusedWithoutReadingPastIt) {
    // The character after the count is not a digit: reading it would be a fault too.
    const char text[4] = {'A', 'B', 'C', 'Z'};
    unsigned char out[4];
    std::memset(out, 0xEE, sizeof out);
    // The pair "AB" is stored before the unpaired 'C' makes the call fail.
    EXPECT_EQ(a_hex(text, out, 3), -1);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xEE);
    // A lone bad digit is reported as bad.
    EXPECT_EQ(a_hex("Z", out, 1), -1);
    // Round trip.
    const unsigned char key[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23};
    char hex[13];
    // Twelve digits give six bytes, and the closing zero needs the seventh.
    unsigned char back[7];
    ASSERT_EQ(hex_a(key, hex, 6), 0);
    ASSERT_EQ(a_hex(hex, back, 12), 0);
    EXPECT_EQ(std::memcmp(key, back, 6), 0);
}
