// Terminal peripherals: the card unit, the two-line character display, the FM24C16 and
// AT45DB161B memories, the keypad and the digital inputs and outputs; one exchange each.
#include <cstring>

#include "kovax_qj.h"
#include "link/link.h"

namespace kq::reader {

using link::Status;

namespace {
constexpr uint8_t kOpenCard = 0x90;
constexpr uint8_t kLcdOn = 0xC0;
constexpr uint8_t kLcdOff = 0xC1;
constexpr uint8_t kLcdClear = 0xC2;
constexpr uint8_t kLcdCursor = 0xC3;
constexpr uint8_t kLcdLine1 = 0xC4;
constexpr uint8_t kLcdLine2 = 0xC5;
constexpr uint8_t kFmRead = 0xC6;
constexpr uint8_t kFmWrite = 0xC7;
constexpr uint8_t kFlashRead = 0xC8;
constexpr uint8_t kFlashWrite = 0xC9;
constexpr uint8_t kKeyboard = 0xCA;
constexpr uint8_t kInputs = 0xCB;
constexpr uint8_t kOutputs = 0xCC;
constexpr uint8_t kCheckCard = 0xD0;
constexpr uint8_t kPushCard = 0xD1;

constexpr unsigned kMaxTransfer = 64;  // memory bytes per command
constexpr unsigned kLineCells = 16;

// One exchange whose reply lands in a zeroed buffer of the call's own, so that bytes a short
// reply did not carry read as 0; the caller copies from it only on success.
struct Exchange {
    uint8_t reply[link::kMaxReplyData] = {};
    Status run(link::ReaderHandle handle, uint8_t code, std::span<const uint8_t> payload = {}) {
        return link::command(handle, code, payload, reply);
    }
};

Status copy_reply(link::ReaderHandle handle, uint8_t code, unsigned char* out, std::size_t n) {
    if (out == nullptr) return link::kRange;
    Exchange x;
    const Status status = x.run(handle, code);
    if (status == link::kOk) std::memcpy(out, x.reply, n);
    return status;
}

void put_flash_header(uint8_t* payload, uint32_t address, unsigned short count) {
    payload[0] = static_cast<uint8_t>(address >> 24);
    payload[1] = static_cast<uint8_t>(address >> 16);
    payload[2] = static_cast<uint8_t>(address >> 8);
    payload[3] = static_cast<uint8_t>(address);
    payload[4] = static_cast<uint8_t>(count >> 8);
    payload[5] = static_cast<uint8_t>(count);
}

Status no_reply(link::ReaderHandle handle, uint8_t code, std::span<const uint8_t> payload = {}) {
    Exchange x;
    return x.run(handle, code, payload);
}
}  // namespace

}  // namespace kq::reader

extern "C" {

using kq::link::Status;
namespace r = kq::reader;

int16_t KQ_API open_card(ReaderHandle icdev, unsigned char* kind, unsigned char* serial) {
    if (kind == nullptr || serial == nullptr) return kq::link::kRange;
    r::Exchange x;
    const Status status = x.run(icdev, r::kOpenCard);
    if (status != kq::link::kOk) return status;
    *kind = x.reply[0];
    std::memcpy(serial, x.reply + 1, 4);
    return status;
}

int16_t KQ_API FNK_CheckCard(ReaderHandle icdev, unsigned char* state) {
    return r::copy_reply(icdev, r::kCheckCard, state, 1);
}

int16_t KQ_API FNK_PushCard(ReaderHandle icdev) {
    return r::no_reply(icdev, r::kPushCard);
}

int16_t KQ_API LCD_On(ReaderHandle icdev) {
    return r::no_reply(icdev, r::kLcdOn);
}

int16_t KQ_API LCD_Off(ReaderHandle icdev) {
    return r::no_reply(icdev, r::kLcdOff);
}

int16_t KQ_API LCD_Clear(ReaderHandle icdev) {
    return r::no_reply(icdev, r::kLcdClear);
}

int16_t KQ_API LCD_move_cursor(ReaderHandle icdev, unsigned char position) {
    if ((position >= 16 && position < 64) || position > 79) return kq::link::kRange;
    const uint8_t payload[1] = {position};
    return r::no_reply(icdev, r::kLcdCursor, payload);
}

int16_t KQ_API LCD_Line(ReaderHandle icdev, unsigned char line, unsigned char start,
                        unsigned char count, const char* text) {
    if (line != 1 && line != 2) return kq::link::kRange;
    if (unsigned{start} + count > r::kLineCells) return kq::link::kRange;
    if (count > 0 && text == nullptr) return kq::link::kRange;
    uint8_t payload[2 + r::kLineCells];
    payload[0] = start;
    payload[1] = count;
    if (count > 0) std::memcpy(payload + 2, text, count);  // text may be null when empty
    return r::no_reply(icdev, line == 1 ? r::kLcdLine1 : r::kLcdLine2,
                       {payload, std::size_t{2} + count});
}

int16_t KQ_API FM24C16_Read(ReaderHandle icdev, unsigned short address, unsigned char count,
                            unsigned char* out) {
    if (count > r::kMaxTransfer) return kq::link::kRange;
    if (count > 0 && out == nullptr) return kq::link::kRange;
    const uint8_t payload[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                count};
    r::Exchange x;
    const Status status = x.run(icdev, r::kFmRead, payload);
    if (status == kq::link::kOk && count > 0) std::memcpy(out, x.reply, count);
    return status;
}

int16_t KQ_API FM24C16_Write(ReaderHandle icdev, unsigned short address, unsigned char count,
                             const unsigned char* data) {
    if (count > r::kMaxTransfer) return kq::link::kRange;
    if (count > 0 && data == nullptr) return kq::link::kRange;
    uint8_t payload[3 + r::kMaxTransfer];
    payload[0] = static_cast<uint8_t>(address >> 8);
    payload[1] = static_cast<uint8_t>(address);
    payload[2] = count;
    if (count > 0) std::memcpy(payload + 3, data, count);
    return r::no_reply(icdev, r::kFmWrite, {payload, std::size_t{3} + count});
}

int16_t KQ_API AT45DB161B_Read(ReaderHandle icdev, kq_ulong address, unsigned short count,
                               unsigned char* out) {
    if (count > r::kMaxTransfer) return kq::link::kRange;
    if (count > 0 && out == nullptr) return kq::link::kRange;
    uint8_t payload[6];
    r::put_flash_header(payload, address, count);
    r::Exchange x;
    const Status status = x.run(icdev, r::kFlashRead, payload);
    if (status == kq::link::kOk && count > 0) std::memcpy(out, x.reply, count);
    return status;
}

int16_t KQ_API AT45DB161B_Write(ReaderHandle icdev, kq_ulong address, unsigned short count,
                                const unsigned char* data) {
    if (count > r::kMaxTransfer) return kq::link::kRange;
    if (count > 0 && data == nullptr) return kq::link::kRange;
    uint8_t payload[6 + r::kMaxTransfer];
    r::put_flash_header(payload, address, count);
    if (count > 0) std::memcpy(payload + 6, data, count);
    return r::no_reply(icdev, r::kFlashWrite, {payload, std::size_t{6} + count});
}

int16_t KQ_API Get_Keyboard(ReaderHandle icdev, unsigned short* key) {
    if (key == nullptr) return kq::link::kRange;
    r::Exchange x;
    const Status status = x.run(icdev, r::kKeyboard);
    if (status == kq::link::kOk) *key = static_cast<unsigned short>(x.reply[0] << 8 | x.reply[1]);
    return status;
}

int16_t KQ_API IO_Input_Control(ReaderHandle icdev, unsigned char* inputs) {
    return r::copy_reply(icdev, r::kInputs, inputs, 1);
}

int16_t KQ_API IO_Output_Control(ReaderHandle icdev, unsigned char value) {
    const uint8_t payload[1] = {value};
    return r::no_reply(icdev, r::kOutputs, payload);
}

}  // extern "C"
