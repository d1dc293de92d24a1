// Reader configuration and status: status text, configuration bytes, reset, control bits,
// port byte, protocol and work mode, the serial check mode, and the library version.
#include <cstring>

#include "families/exchange.h"
#include "kovax_qj.h"
#include "link/commands.h"
#include "link/export_lock.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/registry.h"
#include "reader/eeprom.h"

namespace kq::reader {

using link::Status;

uint8_t host_485 = 0;  // set by set_host_485; nothing reads it

namespace {
constexpr char kLibraryVersion[] = "KOVAX#DRV-QJV1.0.0";
// Room of the caller's status text buffer: what rf_get_status copies at most.
constexpr std::size_t kStatusTextRoom = 100;
constexpr std::size_t kStatusCleared = 11;

Status send_byte(ReaderHandle h, uint8_t code, uint8_t value) {
    const uint8_t payload[1] = {value};
    return families::exchange_dropped(h, code, payload);
}
}  // namespace

}  // namespace kq::reader

extern "C" {

using namespace kq;  // link::, reader::
using link::Status;

int16_t KQ_API rf_get_status(ReaderHandle icdev, unsigned char* state) {
    const link::ExportLock lock(icdev);
    if (state == nullptr) return link::kRange;
    std::memset(state, 0, reader::kStatusCleared);
    link::Reply r;
    if (link::command(icdev, link::kCmdGetStatus, {}, r) != link::kOk) return r.status;
    // Callers pass buffers of up to 100 bytes, the room the header documents; a reader that
    // sends a longer text (a reply can carry 255 bytes) must not write past it, so the rest
    // is dropped (rf_get_datalen still gives the whole length).
    r.copy_arrived(0, state, reader::kStatusTextRoom);
    return link::kOk;
}

int16_t KQ_API rf_config(ReaderHandle icdev, unsigned char flags, unsigned char baud) {
    const link::ExportLock lock(icdev);
    const uint8_t payload[2] = {flags, baud};
    if (link::link_send(icdev, link::kCmdConfig, 2, payload) != link::kOk) return link::kCheck;
    link::Reply r;
    return link::link_receive(icdev, r);
}

int16_t KQ_API rf_reset(ReaderHandle icdev, unsigned short msec) {
    const link::ExportLock lock(icdev);
    const uint8_t payload[2] = {static_cast<uint8_t>(msec), static_cast<uint8_t>(msec >> 8)};
    return families::exchange_dropped(icdev, link::kCmdReset, payload);
}

int16_t KQ_API rf_set_control_bit(ReaderHandle icdev, unsigned char bit) {
    const link::ExportLock lock(icdev);
    return reader::send_byte(icdev, link::kCmdSetControlBit, bit);
}

int16_t KQ_API rf_clr_control_bit(ReaderHandle icdev, unsigned char bit) {
    const link::ExportLock lock(icdev);
    return reader::send_byte(icdev, link::kCmdClrControlBit, bit);
}

int16_t KQ_API rf_setport(ReaderHandle icdev, unsigned char port) {
    const link::ExportLock lock(icdev);
    return reader::send_byte(icdev, link::kCmdSetPort, port);
}

int16_t KQ_API rf_getport(ReaderHandle icdev, unsigned char* port) {
    const link::ExportLock lock(icdev);
    if (port == nullptr) return link::kRange;
    return families::exchange_fixed(icdev, link::kCmdGetPort, {}, port, 1);
}

int16_t KQ_API rf_comm_check(ReaderHandle icdev, unsigned char mode) {
    const link::ExportLock lock(icdev);
    if (!link::is_check_mode(mode)) return link::kRange;
    // Sent and answered under the old mode; the library switches only after status 0.
    const Status status = reader::send_byte(icdev, link::kCmdCommCheck, mode);
    if (status == link::kOk) link::agree_check_mode(icdev, mode);
    return status;
}

int16_t KQ_API set_host_check(unsigned char mode) {
    // Every open link and every new one: no handle names a reader (the mode is atomic, so an
    // exchange of another thread reads the old or the new mode whole).
    if (!link::is_check_mode(mode)) return link::kRange;
    link::set_host_check_mode(mode);
    return link::kOk;
}

int16_t KQ_API set_host_485(unsigned char flag) {
    reader::host_485 = flag ? 1 : 0;
    return link::kOk;
}

int16_t KQ_API rf_set_485(ReaderHandle icdev, unsigned char value) {
    const link::ExportLock lock(icdev);
    return reader::eeprom_write_chunks(icdev, reader::kRs485Address, 1, &value);
}

int16_t KQ_API rf_select_protocal(ReaderHandle icdev, unsigned char protocol) {
    const link::ExportLock lock(icdev);
    return reader::send_byte(icdev, link::kCmdSelectProtocol, protocol);
}

int16_t KQ_API set_work_mode(ReaderHandle icdev, unsigned char mode) {
    const link::ExportLock lock(icdev);
    return reader::send_byte(icdev, link::kCmdWorkMode, mode);
}

int16_t KQ_API lib_ver(char* text) {
    if (text == nullptr) return link::kRange;
    std::memcpy(text, reader::kLibraryVersion, sizeof reader::kLibraryVersion);
    return link::kOk;
}

}  // extern "C"
