// Reader configuration and status: status text, configuration bytes, reset, control bits,
// port byte, protocol and work mode, the serial check mode, and the library version.
#include <cstring>

#include "kovax_qj.h"
#include "link/frame.h"
#include "link/link.h"

namespace kq::reader {

using link::Status;

uint8_t host_485 = 0;  // set by set_host_485; nothing reads it

namespace {
constexpr char kLibraryVersion[] = "KOVAX#DRV-QJV1.0.0";
// Room of the caller's status text buffer: what rf_get_status copies at most.
constexpr std::size_t kStatusTextRoom = 100;

Status send_byte(ReaderHandle h, uint8_t code, uint8_t value) {
    const uint8_t payload[1] = {value};
    return link::command(h, code, payload);
}
}  // namespace

}  // namespace kq::reader

extern "C" {

using kq::link::Status;

int16_t KQ_API rf_get_status(ReaderHandle icdev, unsigned char* state) {
    std::memset(state, 0, 11);
    // Callers pass buffers of up to 100 bytes, the room the header documents; a reader that
    // sends a longer text (a reply can carry 255 bytes) must not write past it, so the rest
    // is dropped (rf_get_datalen still gives the whole length).
    return kq::link::command(icdev, 0x4F, {}, {state, kq::reader::kStatusTextRoom});
}

int16_t KQ_API rf_config(ReaderHandle icdev, unsigned char flags, unsigned char baud) {
    const uint8_t payload[2] = {flags, baud};
    if (kq::link::link_send(icdev, 0x52, 2, payload) != kq::link::kOk) return kq::link::kCheck;
    uint8_t discarded[kq::link::kMaxReplyData];
    return kq::link::link_receive(icdev, discarded, sizeof discarded);
}

int16_t KQ_API rf_reset(ReaderHandle icdev, unsigned short msec) {
    const uint8_t payload[2] = {static_cast<uint8_t>(msec), static_cast<uint8_t>(msec >> 8)};
    return kq::link::command(icdev, 0x4E, payload);
}

int16_t KQ_API rf_set_control_bit(ReaderHandle icdev, unsigned char bit) {
    return kq::reader::send_byte(icdev, 0x50, bit);
}

int16_t KQ_API rf_clr_control_bit(ReaderHandle icdev, unsigned char bit) {
    return kq::reader::send_byte(icdev, 0x51, bit);
}

int16_t KQ_API rf_setport(ReaderHandle icdev, unsigned char port) {
    return kq::reader::send_byte(icdev, 0x54, port);
}

int16_t KQ_API rf_getport(ReaderHandle icdev, unsigned char* port) {
    return kq::link::command(icdev, 0x55, {}, {port, 1});
}

int16_t KQ_API rf_comm_check(ReaderHandle icdev, unsigned char mode) {
    if (!kq::link::is_check_mode(mode)) return kq::link::kRange;
    // Sent and answered under the old mode; the library switches only after status 0.
    const Status status = kq::reader::send_byte(icdev, 0x4D, mode);
    if (status == kq::link::kOk) kq::link::check_mode = mode;
    return status;
}

int16_t KQ_API set_host_check(unsigned char mode) {
    if (!kq::link::is_check_mode(mode)) return kq::link::kRange;
    kq::link::check_mode = mode;
    return kq::link::kOk;
}

int16_t KQ_API set_host_485(unsigned char flag) {
    kq::reader::host_485 = flag ? 1 : 0;
    return kq::link::kOk;
}

int16_t KQ_API rf_set_485(ReaderHandle icdev, unsigned char value) {
    // The EEPROM write command at address 396 (0x018C, low byte first), one byte.
    const uint8_t payload[4] = {0x8C, 0x01, 0x01, value};
    return kq::link::command(icdev, 0x38, payload);
}

int16_t KQ_API rf_select_protocal(ReaderHandle icdev, unsigned char protocol) {
    return kq::reader::send_byte(icdev, 0x60, protocol);
}

int16_t KQ_API set_work_mode(ReaderHandle icdev, unsigned char mode) {
    return kq::reader::send_byte(icdev, 0x60, mode);
}

int16_t KQ_API lib_ver(char* text) {
    std::memcpy(text, kq::reader::kLibraryVersion, sizeof kq::reader::kLibraryVersion);
    return kq::link::kOk;
}

}  // extern "C"
