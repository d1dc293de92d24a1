// Terminal peripherals: the frame of each export, the argument checks, how replies reach the
// caller, and the simulated card unit, character display, memories, keypad and digital I/O.
#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <numeric>

#include "link/link.h"
#include "reader_devices.h"
#include "support/virtual_reader.h"

using namespace kq;
using kq::sim::Bytes;

namespace {
// The base SetUp runs first, and open_serial then supplies the handle that the tests pass to the
// exports. A test can look at both ends: the export's return value and outputs on the caller's
// side, and the received commands, the events and the parts' own state on the reader's side.
class Peripherals : public test::VirtualReaderTest {
  protected:
    void SetUp() override {
        VirtualReaderTest::SetUp();
        h = open_serial();
    }
    // Finds a simulated part by its type and hands back a reference, not a copy, so what a test
    // changes here is what the reader answers from in the next command.
    template <class T>
    T& dev() {
        return reader().part<T>();
    }
    ReaderHandle h = 0;
};

// Only the first four bytes are given; the language fills the other 60 with zero.
const unsigned char k64[64] = {0x10, 0x02, 0x03, 0x10};  // control bytes among the data
}  // namespace

// The calls are stored as lambdas so that each one runs inside the loop, after the record has been
// emptied. The two cards are needed because open_card and FNK_PushCard report an empty unit
// otherwise, and the push uses up one of them.
TEST_F(Peripherals, EachExportSendsItsCodeAndPayload) {
    dev<sim::CardUnit>().cards.resize(2);
    unsigned char b1 = 0, b4[4], buf[64];
    unsigned short key = 0;
    int wide = 0x1A5;  // a 32-bit value of which only the low byte travels
    struct Case {
        const char* what;
        std::function<int16_t()> call;
        uint8_t code;
        Bytes payload;
    } cases[] = {
        {"open_card", [&] { return open_card(h, &b1, b4); }, 0x90, {}},
        {"FNK_CheckCard", [&] { return FNK_CheckCard(h, &b1); }, 0xD0, {}},
        {"FNK_PushCard", [&] { return FNK_PushCard(h); }, 0xD1, {}},
        {"LCD_On", [&] { return LCD_On(h); }, 0xC0, {}},
        {"LCD_Off", [&] { return LCD_Off(h); }, 0xC1, {}},
        {"LCD_Clear", [&] { return LCD_Clear(h); }, 0xC2, {}},
        {"LCD_move_cursor", [&] { return LCD_move_cursor(h, 0x45); }, 0xC3, {0x45}},
        {"LCD_Line 2",
         [&] { return LCD_Line(h, 2, 10, 6, "ABCDEF"); },
         0xC5,
         {10, 6, 'A', 'B', 'C', 'D', 'E', 'F'}},
        {"LCD_Line 1 empty", [&] { return LCD_Line(h, 1, 3, 0, nullptr); }, 0xC4, {3, 0}},
        {"FM24C16_Read",
         [&] { return FM24C16_Read(h, 0x0123, 16, buf); },
         0xC6,
         {0x01, 0x23, 0x10}},
        {"FM24C16_Read 0",
         [&] { return FM24C16_Read(h, 0x0123, 0, nullptr); },
         0xC6,
         {0x01, 0x23, 0x00}},
        {"FM24C16_Write",
         [&] { return FM24C16_Write(h, 0x0102, 2, k64); },
         0xC7,
         {0x01, 0x02, 0x02, 0x10, 0x02}},
        {"AT45DB161B_Read",
         [&] { return AT45DB161B_Read(h, 0x00012345, 64, buf); },
         0xC8,
         {0x00, 0x01, 0x23, 0x45, 0x00, 0x40}},
        {"AT45DB161B_Write",
         [&] { return AT45DB161B_Write(h, 0x00102030, 3, k64); },
         0xC9,
         {0x00, 0x10, 0x20, 0x30, 0x00, 0x03, 0x10, 0x02, 0x03}},
        {"Get_Keyboard", [&] { return Get_Keyboard(h, &key); }, 0xCA, {}},
        {"IO_Input_Control", [&] { return IO_Input_Control(h, &b1); }, 0xCB, {}},
        {"IO_Output_Control", [&] { return IO_Output_Control(h, wide); }, 0xCC, {0xA5}},
    };
    // Without forget() the commands of the earlier rows would still be on record, and
    // only_command() is there to pick out the single command of this row.
    for (const auto& c : cases) {
        forget();
        EXPECT_EQ(c.call(), 0) << c.what;
        const auto cmd = only_command();
        EXPECT_EQ(cmd.code, c.code) << c.what;
        EXPECT_EQ(cmd.payload, c.payload) << c.what;
    }
}

// The sizes are the header plus 64 data bytes: 2 + 1 + 64 = 67 for the FM24C16 and 4 + 2 + 64 = 70
// for the AT45DB161B. The control bytes in the data add nothing to the count, since the payload is
// compared as the reader understood it.
TEST_F(Peripherals, FullMemoryTransfersAreOneCommandEach) {
    ASSERT_EQ(FM24C16_Write(h, 0x0700, 64, k64), 0);
    EXPECT_EQ(only_command().payload.size(), 67u);
    forget();
    // These are the last 64 bytes of the simulated flash: 0x1FFFC0 + 0x40 = 0x200000, its end.
    ASSERT_EQ(AT45DB161B_Write(h, 0x001FFFC0, 64, k64), 0);
    EXPECT_EQ(only_command().payload.size(), 70u);

    unsigned char back[64];
    ASSERT_EQ(FM24C16_Read(h, 0x0700, 64, back), 0);
    EXPECT_EQ(Bytes(back, back + 64), Bytes(k64, k64 + 64));
    ASSERT_EQ(AT45DB161B_Read(h, 0x001FFFC0, 64, back), 0);
    EXPECT_EQ(Bytes(back, back + 64), Bytes(k64, k64 + 64));
}

// The accepted positions come first, to show that a valid call does reach the reader; otherwise an
// empty record at the end would prove little.
TEST_F(Peripherals, ArgumentChecksRefuseBeforeAnythingIsSent) {
    unsigned char buf[80] = {};
    // The two ends of each display line: 0 to 15 for the first, 64 to 79 for the second. The gap
    // from 16 to 63 belongs to neither, which is why 16 and 63 are refused below.
    for (int pos : {0, 15, 64, 79}) {
        EXPECT_EQ(LCD_move_cursor(h, static_cast<unsigned char>(pos)), 0) << pos;
    }
    EXPECT_EQ(reader().received.size(), 4u);
    forget();
    // This table holds results, not lambdas: every call runs while the array is being filled,
    // after forget(), so one look at the record covers them all. Several rows aim at narrow
    // arithmetic. Start 255 with count 1 makes 256, which is 0 in a byte, and the low byte of
    // 0x1040 is 0x40, an allowed 64; a check made after truncation would let them through.
    struct Case {
        const char* what;
        int16_t result;
    } refused[] = {
        {"cursor 16", LCD_move_cursor(h, 16)},
        {"cursor 63", LCD_move_cursor(h, 63)},
        {"cursor 80", LCD_move_cursor(h, 80)},
        {"cursor 255", LCD_move_cursor(h, 255)},
        {"line 0", LCD_Line(h, 0, 0, 1, "A")},
        {"line 3", LCD_Line(h, 3, 0, 1, "A")},
        {"line past its end", LCD_Line(h, 2, 10, 7, "ABCDEFG")},
        {"line start 255", LCD_Line(h, 1, 255, 1, "A")},
        {"line count 255", LCD_Line(h, 1, 1, 255, "A")},
        {"line without text", LCD_Line(h, 1, 0, 2, nullptr)},
        {"FM read 65", FM24C16_Read(h, 0, 65, buf)},
        {"FM write 65", FM24C16_Write(h, 0, 65, buf)},
        {"flash read 65", AT45DB161B_Read(h, 0, 65, buf)},
        {"flash write 65", AT45DB161B_Write(h, 0, 65, buf)},
        {"flash read 0x1040", AT45DB161B_Read(h, 0, 0x1040, buf)},
        {"keypad into nothing", Get_Keyboard(h, nullptr)},
    };
    for (const auto& c : refused) EXPECT_EQ(c.result, link::kRange) << c.what;
    EXPECT_TRUE(reader().received.empty());
}

// Scripted replies replace the simulated parts' own answers, so short, failed and empty replies
// can be produced at will. The 0xEE fill marks memory that a call must leave alone.
TEST_F(Peripherals, RepliesReachTheCallerZeroFilledAndOnlyOnSuccess) {
    unsigned short key = 0xEEEE;
    reader().script(sim::ok({0x12, 0x34}));
    ASSERT_EQ(Get_Keyboard(h, &key), 0);
    EXPECT_EQ(key, 0x1234);
    // The first reply byte is the high half of the key, so a lone 0x12 gives 0x1200: the missing
    // low byte counts as zero.
    reader().script(sim::ok({0x12}));
    ASSERT_EQ(Get_Keyboard(h, &key), 0);
    EXPECT_EQ(key, 0x1200);

    unsigned char one = 0xEE, four[4];
    reader().script(sim::ok({0xB0, 0xB1, 0xB2, 0xB3, 0xB4}));
    ASSERT_EQ(open_card(h, &one, four), 0);
    EXPECT_EQ(one, 0xB0);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{0xB1, 0xB2, 0xB3, 0xB4}));
    // Byte 0 is the kind and the rest is the serial, so this reply holds one serial byte and the
    // other three must be cleared, not left over from the call before.
    reader().script(sim::ok({0x04, 0x01}));
    ASSERT_EQ(open_card(h, &one, four), 0);
    EXPECT_EQ(Bytes(four, four + 4), (Bytes{0x01, 0, 0, 0}));

    // Six bytes are asked for and three arrive: 1, 2, 3, then three zeros up to the requested
    // length. The last two bytes lie beyond the request and keep 0xEE.
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    reader().script(sim::ok({1, 2, 3}));
    ASSERT_EQ(FM24C16_Read(h, 0, 6, out), 0);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 0, 0, 0, 0xEE, 0xEE}));

    std::memset(out, 0xEE, sizeof out);
    one = 0xEE;
    key = 0xEEEE;
    // One failure is queued for each of the four calls that follow. The reader's status comes back
    // unchanged as the return value, and the outputs keep their fill.
    for (int i = 0; i < 4; ++i) reader().script(sim::fail(0x21));
    EXPECT_EQ(AT45DB161B_Read(h, 0, 8, out), 0x21);
    EXPECT_EQ(FNK_CheckCard(h, &one), 0x21);
    EXPECT_EQ(Get_Keyboard(h, &key), 0x21);
    EXPECT_EQ(IO_Input_Control(h, &one), 0x21);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(one, 0xEE);
    EXPECT_EQ(key, 0xEEEE);

    // A success that carries no byte at all has nothing to hand back.
    struct Case {
        const char* what;
        std::function<int16_t()> call;
    } empty[] = {
        {"open_card", [&] { return open_card(h, &one, four); }},
        {"FNK_CheckCard", [&] { return FNK_CheckCard(h, &one); }},
        {"Get_Keyboard", [&] { return Get_Keyboard(h, &key); }},
        {"IO_Input_Control", [&] { return IO_Input_Control(h, &one); }},
        {"FM24C16_Read", [&] { return FM24C16_Read(h, 0, 4, out); }},
        {"AT45DB161B_Read", [&] { return AT45DB161B_Read(h, 0, 4, out); }},
    };
    // One empty reply is queued per call, so the rows stay in step. The outputs still hold the
    // fill set before the failures, which lets the checks after the loop cover this case too.
    for (const auto& c : empty) {
        reader().script(sim::ok({}));
        EXPECT_EQ(c.call(), link::kForm) << c.what;
    }
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(one, 0xEE);
    EXPECT_EQ(key, 0xEEEE);
    reader().script(sim::ok({}));
    EXPECT_EQ(FM24C16_Read(h, 0, 0, out), 0);  // none asked, none needed
}

// Cards leave in the order they were added. An empty unit is no error for FNK_CheckCard, which
// succeeds with state 0, while open_card and FNK_PushCard return kUnitEmpty.
TEST_F(Peripherals, CardUnitShowsPushesOutAndRunsEmpty) {
    auto& unit = dev<sim::CardUnit>();
    unit.cards.push_back({0x04, {0xDE, 0xAD, 0xBE, 0xEF}});
    unit.cards.push_back({0x08, {0x01, 0x02, 0x03, 0x04}});
    unsigned char state = 0xEE, kind = 0, serial[4];
    ASSERT_EQ(FNK_CheckCard(h, &state), 0);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(open_card(h, &kind, serial), 0);
    EXPECT_EQ(kind, 0x04);
    EXPECT_EQ(Bytes(serial, serial + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_EQ(FNK_PushCard(h), 0);
    EXPECT_EQ(reader().events.back(), "card unit: card pushed out, 1 left");
    ASSERT_EQ(open_card(h, &kind, serial), 0);
    EXPECT_EQ(kind, 0x08);
    ASSERT_EQ(FNK_PushCard(h), 0);
    ASSERT_EQ(FNK_CheckCard(h, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(open_card(h, &kind, serial), sim::status::kUnitEmpty);
    EXPECT_EQ(FNK_PushCard(h), sim::status::kUnitEmpty);
}

TEST_F(Peripherals, CharacterDisplayReportsWhatAPersonSees) {
    ASSERT_EQ(LCD_Line(h, 1, 0, 5, "HELLO"), 0);
    ASSERT_EQ(LCD_Line(h, 2, 10, 6, "WORLD!"), 0);
    EXPECT_EQ(reader().events,
              (std::vector<std::string>{"lcd 1: HELLO", "lcd 2:           WORLD!"}));
    // Writing six characters from column 10 would put the cursor at 0x40 + 16 = 0x50, past the
    // line; it stops on the last cell, 0x4F.
    EXPECT_EQ(dev<sim::CharacterDisplay>().cursor, 0x4F);
    ASSERT_EQ(LCD_move_cursor(h, 0x03), 0);
    EXPECT_EQ(dev<sim::CharacterDisplay>().cursor, 0x03);

    reader().events.clear();
    ASSERT_EQ(LCD_Off(h), 0);
    // HELLO fills columns 0 to 4, so this text continues it at column 5. The byte 0x01 has no
    // visible form and is reported as a question mark. Nothing is reported while the display is
    // off, but the text is kept and LCD_On then reports both lines.
    ASSERT_EQ(LCD_Line(h, 1, 5, 3, "\x01XY"), 0);  // written while dark
    EXPECT_EQ(reader().events, (std::vector<std::string>{"lcd: off"}));
    ASSERT_EQ(LCD_On(h), 0);
    EXPECT_EQ(reader().events, (std::vector<std::string>{"lcd: off", "lcd: on", "lcd 1: HELLO?XY",
                                                         "lcd 2:           WORLD!"}));
    reader().events.clear();
    ASSERT_EQ(LCD_Clear(h), 0);
    EXPECT_EQ(reader().events, (std::vector<std::string>{"lcd 1: ", "lcd 2: "}));
    // The stored line is always 16 cells wide; the event text drops the trailing blanks, hence
    // "lcd 1: " above.
    EXPECT_EQ(dev<sim::CharacterDisplay>().lines[0], std::string(16, ' '));
}

TEST_F(Peripherals, KeypadQueueAndDigitalIo) {
    dev<sim::Keypad>().keys = {'1', '#'};
    unsigned short key = 0xEEEE;
    ASSERT_EQ(Get_Keyboard(h, &key), 0);
    EXPECT_EQ(key, '1');
    ASSERT_EQ(Get_Keyboard(h, &key), 0);
    EXPECT_EQ(key, '#');
    // An empty queue is a success with key 0, not a failure.
    ASSERT_EQ(Get_Keyboard(h, &key), 0);
    EXPECT_EQ(key, 0);

    dev<sim::DigitalIo>().inputs = 0x5A;
    unsigned char in = 0;
    ASSERT_EQ(IO_Input_Control(h, &in), 0);
    EXPECT_EQ(in, 0x5A);
    ASSERT_EQ(IO_Output_Control(h, 0x81), 0);
    ASSERT_EQ(IO_Output_Control(h, 0x81), 0);  // unchanged outputs report nothing new
    EXPECT_EQ(dev<sim::DigitalIo>().outputs, 0x81);
    EXPECT_EQ(reader().events, (std::vector<std::string>{"outputs: 0x81"}));
}

// These requests pass the library's own count check, so the refusal is the device's status and not
// kRange. The FM24C16 ends at 0x0800: 0x07C0 + 64 just fits and 0x07C1 + 64 is one too far. In the
// last call 0xFFFFFFFF + 1 would wrap to 0 in 32 bits, and must still be refused.
TEST_F(Peripherals, SimulatedMemoriesRefuseAddressesPastTheirEnd) {
    unsigned char buf[64] = {};
    EXPECT_EQ(FM24C16_Read(h, 0x07C0, 64, buf), 0);
    EXPECT_EQ(FM24C16_Read(h, 0x07C1, 64, buf), sim::status::kDeviceRange);
    EXPECT_EQ(FM24C16_Write(h, 0x0800, 1, buf), sim::status::kDeviceRange);
    EXPECT_EQ(AT45DB161B_Read(h, 0x001FFFC1, 64, buf), sim::status::kDeviceRange);
    EXPECT_EQ(AT45DB161B_Write(h, 0xFFFFFFFF, 1, buf), sim::status::kDeviceRange);
}

TEST_F(Peripherals, FlashIsSparseAndReadsErasedWhereNothingWasWritten) {
    unsigned char data[10];
    std::iota(data, data + 10, 1);
    // Six bytes land below 0x1000 and four from there on, which makes two blocks; the write near
    // the end of the flash makes the third.
    ASSERT_EQ(AT45DB161B_Write(h, 0x0FFA, 10, data), 0);  // across a block boundary
    ASSERT_EQ(AT45DB161B_Write(h, 0x1FFFF0, 4, data), 0);
    EXPECT_EQ(dev<sim::At45db161b>().blocks.size(), 3u);
    unsigned char back[14];
    // The window opens two bytes before the data and closes two after it, so it shows both that
    // the halves join up and that their neighbours stay erased.
    ASSERT_EQ(AT45DB161B_Read(h, 0x0FF8, 14, back), 0);
    EXPECT_EQ(Bytes(back, back + 14),
              (Bytes{0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF}));
    ASSERT_EQ(AT45DB161B_Read(h, 0x123456, 4, back), 0);
    EXPECT_EQ(Bytes(back, back + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // Reading an unwritten address must not create a block, so the count is still three.
    EXPECT_EQ(dev<sim::At45db161b>().blocks.size(), 3u);
}
