// Export rows of the terminal peripherals: card unit, character display, memories, keypad
// and digital I/O. Reply data reach the caller only on success.
#include "harness.h"

namespace kq::fuzz {

namespace {
// Rows that receive data carry kWritesOnlyOnSuccess, so a new reading row needs the flag as well.
// The memory rows use one drawn count both as the length passed and as the size of the buffer,
// which leaves no slack between them.
const ExportRow kRows[] = {
    {"open_card",
     [](ExportCall& c) -> int32_t { return open_card(c.handle, c.output(1), c.output(4)); },
     kWritesOnlyOnSuccess},
    {"FNK_CheckCard", [](ExportCall& c) -> int32_t { return FNK_CheckCard(c.handle, c.output(1)); },
     kWritesOnlyOnSuccess},
    {"FNK_PushCard", [](ExportCall& c) -> int32_t { return FNK_PushCard(c.handle); }},
    {"LCD_On", [](ExportCall& c) -> int32_t { return LCD_On(c.handle); }},
    {"LCD_Off", [](ExportCall& c) -> int32_t { return LCD_Off(c.handle); }},
    {"LCD_Clear", [](ExportCall& c) -> int32_t { return LCD_Clear(c.handle); }},
    {"LCD_move_cursor", [](ExportCall& c) -> int32_t { return LCD_move_cursor(c.handle, c.u8()); }},
    // text: exactly count characters, no terminator.
    {"LCD_Line",
     [](ExportCall& c) -> int32_t {
         // Nothing ties these three together: start 200 with count 100 goes to the export as it
         // is.
         const uint8_t line = c.u8(), start = c.u8(), count = c.u8();
         // With count 5 the text is text[0] to text[4], so a search for a NUL would run off its
         // end.
         const char* text = c.chars(count);
         return LCD_Line(c.handle, line, start, count, text);
     }},
    {"FM24C16_Read",
     [](ExportCall& c) -> int32_t {
         const uint16_t address = c.u16();
         const uint8_t count = c.u8();
         // A count of 0 asks for an empty buffer, into which the export may write nothing.
         return FM24C16_Read(c.handle, address, count, c.output(count));
     },
     kWritesOnlyOnSuccess},
    {"FM24C16_Write",
     [](ExportCall& c) -> int32_t {
         const uint16_t address = c.u16();
         const uint8_t count = c.u8();
         return FM24C16_Write(c.handle, address, count, c.input(count));
     }},
    {"AT45DB161B_Read",
     [](ExportCall& c) -> int32_t {
         const uint32_t address = c.u32();
         // A 16-bit count, so one call can cover up to 65535 bytes, where the FM24C16 rows stop at
         // 255.
         const uint16_t count = c.u16();
         return AT45DB161B_Read(c.handle, address, count, c.output(count));
     },
     kWritesOnlyOnSuccess},
    {"AT45DB161B_Write",
     [](ExportCall& c) -> int32_t {
         const uint32_t address = c.u32();
         const uint16_t count = c.u16();
         // The input has exactly count bytes, so a transfer rounded up to a larger unit would read
         // past it.
         return AT45DB161B_Write(c.handle, address, count, c.input(count));
     }},
    {"Get_Keyboard",
     [](ExportCall& c) -> int32_t { return Get_Keyboard(c.handle, c.ushort_out()); },
     kWritesOnlyOnSuccess},
    {"IO_Input_Control",
     [](ExportCall& c) -> int32_t { return IO_Input_Control(c.handle, c.output(1)); },
     kWritesOnlyOnSuccess},
    {"IO_Output_Control",
     [](ExportCall& c) -> int32_t { return IO_Output_Control(c.handle, c.u8()); }},
};
// Runs during static initialisation; kNullPointers goes with rows that pass their pointers bare.
[[maybe_unused]] const bool registered = register_rows("peripherals", kRows, kNullPointers);
}  // namespace

}  // namespace kq::fuzz
