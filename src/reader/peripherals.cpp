// Terminal peripherals: the card unit, the two-line character display, the FM24C16 and
// AT45DB161B memories, the keypad and the digital inputs and outputs; one exchange each.
#include <cstring>

#include "families/exchange.h"
#include "kovax_qj.h"
#include "link/commands.h"
#include "link/export_lock.h"
#include "link/link.h"

namespace kq::reader {

using link::Status;

namespace {
// Builds one command per call for the terminal's attached devices and hands back what the reader
// answers. Every export takes the lock, checks its arguments before anything is sent, and then
// uses exchange_dropped when only the status matters or a fixed-size read when data come back. The
// two memories share read_memory and the 64-byte limit, but their headers differ: three bytes for
// the FM24C16, six for the AT45DB161B. No state is kept here between calls.
constexpr unsigned kMaxTransfer = 64;  // memory bytes per command
// Limits LCD_Line's text and also sizes its payload buffer, so the two stay in step.
constexpr unsigned kLineCells = 16;

// Both fields go high byte first, unlike the EEPROM header: address 0x00012345 with count 64 gives
// 00 01 23 45 00 40.
void put_flash_header(uint8_t* payload, uint32_t address, unsigned short count) {
    payload[0] = static_cast<uint8_t>(address >> 24);
    payload[1] = static_cast<uint8_t>(address >> 16);
    payload[2] = static_cast<uint8_t>(address >> 8);
    payload[3] = static_cast<uint8_t>(address);
    payload[4] = static_cast<uint8_t>(count >> 8);
    payload[5] = static_cast<uint8_t>(count);
}

// A memory read: the first `count` reply bytes to `out` (none asked: nothing handed back).
Status read_memory(link::ReaderHandle handle, uint8_t code, std::span<const uint8_t> payload,
                   unsigned char* out, std::size_t count) {
    // With count 0 the command is still sent and its status returned. An empty reply is then no
    // error, and out may be null.
    return count ? families::exchange_fixed(handle, code, payload, out, count)
                 : families::exchange_dropped(handle, code, payload);
}
}  // namespace

}  // namespace kq::reader

// Reply data reach the caller only on success: a reply shorter than what an export hands
// back leaves zeros for the rest, and one that carries nothing gives KQ_E_FORM.
extern "C" {

namespace r = kq::reader;
namespace f = kq::families;
namespace link = kq::link;
using link::Status;

int16_t KQ_API open_card(ReaderHandle icdev, unsigned char* kind, unsigned char* serial) {
    const link::ExportLock lock(icdev);
    if (kind == nullptr || serial == nullptr) return link::kRange;
    link::Reply x;
    // Two separate outputs are filled from one reply, so the reply is taken apart here instead of
    // by exchange_fixed. On any failure neither kind nor serial is written.
    if (link::command(icdev, link::kCmdOpenCard, {}, x) != link::kOk) return x.status;
    if (x.count == 0) return link::kForm;
    *kind = x.at(0);
    // The serial is reply bytes 1 to 4, behind the kind. A reply of three bytes fills two of them
    // and leaves the other two zero.
    x.copy(1, 4, serial);
    return link::kOk;
}

int16_t KQ_API FNK_CheckCard(ReaderHandle icdev, unsigned char* state) {
    const link::ExportLock lock(icdev);
    if (state == nullptr) return link::kRange;
    return f::exchange_fixed(icdev, link::kCmdCheckCard, {}, state, 1);
}

int16_t KQ_API FNK_PushCard(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return f::exchange_dropped(icdev, link::kCmdPushCard);
}

int16_t KQ_API LCD_On(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return f::exchange_dropped(icdev, link::kCmdLcdOn);
}

int16_t KQ_API LCD_Off(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return f::exchange_dropped(icdev, link::kCmdLcdOff);
}

int16_t KQ_API LCD_Clear(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return f::exchange_dropped(icdev, link::kCmdLcdClear);
}

int16_t KQ_API LCD_move_cursor(ReaderHandle icdev, unsigned char position) {
    const link::ExportLock lock(icdev);
    // Two runs of 16 cells are accepted, 0 to 15 and 64 to 79, one for each display line; 16, 63
    // and 80 are refused.
    if ((position >= 16 && position < 64) || position > 79) return link::kRange;
    const uint8_t payload[1] = {position};
    return f::exchange_dropped(icdev, link::kCmdLcdCursor, payload);
}

// The line number picks the command and is not part of the payload, which holds start, count and
// the text. Exactly count characters are copied, so the text needs no NUL.
int16_t KQ_API LCD_Line(ReaderHandle icdev, unsigned char line, unsigned char start,
                        unsigned char count, const char* text) {
    const link::ExportLock lock(icdev);
    if (line != 1 && line != 2) return link::kRange;
    // This check also guards the copy into the 18-byte payload. Start 10 with count 6 just fits,
    // count 7 is refused.
    if (unsigned{start} + count > r::kLineCells) return link::kRange;
    if (count > 0 && text == nullptr) return link::kRange;
    uint8_t payload[2 + r::kLineCells];
    payload[0] = start;
    payload[1] = count;
    if (count > 0) std::memcpy(payload + 2, text, count);  // text may be null when empty
    return f::exchange_dropped(icdev, line == 1 ? link::kCmdLcdLine1 : link::kCmdLcdLine2,
                               {payload, std::size_t{2} + count});
}

// The address is sent high byte first and is not range-checked here. The count limit is tested
// before the pointer, and a null out is accepted only when count is 0.
int16_t KQ_API FM24C16_Read(ReaderHandle icdev, unsigned short address, unsigned char count,
                            unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (count > r::kMaxTransfer) return link::kRange;
    if (count > 0 && out == nullptr) return link::kRange;
    const uint8_t payload[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                count};
    return r::read_memory(icdev, link::kCmdFmRead, payload, out, count);
}

int16_t KQ_API FM24C16_Write(ReaderHandle icdev, unsigned short address, unsigned char count,
                             const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (count > r::kMaxTransfer) return link::kRange;
    if (count > 0 && data == nullptr) return link::kRange;
    // Sized for the largest write, 3 + 64 bytes; only the header and count data bytes are sent.
    uint8_t payload[3 + r::kMaxTransfer];
    payload[0] = static_cast<uint8_t>(address >> 8);
    payload[1] = static_cast<uint8_t>(address);
    payload[2] = count;
    if (count > 0) std::memcpy(payload + 3, data, count);
    return f::exchange_dropped(icdev, link::kCmdFmWrite, {payload, std::size_t{3} + count});
}

int16_t KQ_API AT45DB161B_Read(ReaderHandle icdev, kq_ulong address, unsigned short count,
                               unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (count > r::kMaxTransfer) return link::kRange;
    if (count > 0 && out == nullptr) return link::kRange;
    // The header is the whole payload of a read, so all six bytes are sent whatever the count.
    uint8_t payload[6];
    r::put_flash_header(payload, address, count);
    return r::read_memory(icdev, link::kCmdFlashRead, payload, out, count);
}

int16_t KQ_API AT45DB161B_Write(ReaderHandle icdev, kq_ulong address, unsigned short count,
                                const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (count > r::kMaxTransfer) return link::kRange;
    if (count > 0 && data == nullptr) return link::kRange;
    // Room for the six header bytes and 64 data bytes. The count check above is what keeps the
    // copy inside it, since count itself could be as high as 65535.
    uint8_t payload[6 + r::kMaxTransfer];
    r::put_flash_header(payload, address, count);
    if (count > 0) std::memcpy(payload + 6, data, count);
    return f::exchange_dropped(icdev, link::kCmdFlashWrite, {payload, std::size_t{6} + count});
}

int16_t KQ_API Get_Keyboard(ReaderHandle icdev, unsigned short* key) {
    const link::ExportLock lock(icdev);
    if (key == nullptr) return link::kRange;
    // A local pair of bytes, so the caller's key changes only on success and does not depend on
    // the host's byte order.
    uint8_t bytes[2];
    const Status status = f::exchange_fixed(icdev, link::kCmdKeyboard, {}, bytes, 2);
    // High byte first: 0x01 and 0x2C give 300.
    if (status == link::kOk) *key = static_cast<unsigned short>(bytes[0] << 8 | bytes[1]);
    return status;
}

int16_t KQ_API IO_Input_Control(ReaderHandle icdev, unsigned char* inputs) {
    const link::ExportLock lock(icdev);
    if (inputs == nullptr) return link::kRange;
    return f::exchange_fixed(icdev, link::kCmdInputs, {}, inputs, 1);
}

// The whole byte goes out as given. No earlier value is remembered or merged here, so a caller
// that wants to change one bit has to supply the others too.
int16_t KQ_API IO_Output_Control(ReaderHandle icdev, unsigned char value) {
    const link::ExportLock lock(icdev);
    const uint8_t payload[1] = {value};
    return f::exchange_dropped(icdev, link::kCmdOutputs, payload);
}

}  // extern "C"
