// I-CODE labels: configuration, port and information of the reader's I-CODE unit, the
// time-slot anticollision and the slot-organised reads, writes and halt, EAS, the time-slot
// count they share (icode_timeslots), and rf_config_mode.
#include <cstring>

#include "cards/iso15693.h"
#include "kovax_qj.h"

namespace kq::cards {

namespace {

constexpr uint8_t kMaxSlotCode = 7;
constexpr uint8_t kMaxBlock = 15;
constexpr uint8_t kMaxReadBlocks = 16;

// Code 1 gives 4 slots, not 2: 1, 4, 8, ... 256.
uint16_t slots_of(uint8_t code) {
    return code == 0 ? 1 : static_cast<uint16_t>(2u << code);
}

uint8_t slot_parameter(uint8_t code, uint8_t p) {
    return static_cast<uint8_t>(code << 5 | (p & 0x1F));
}

// One exchange under command 0x10 whose whole reply goes to `out`: however many slots the
// exchange names, the caller gives room for the longest reply (255 bytes), and
// rf_get_datalen tells how many arrived.
Status copied(ReaderHandle h, uint8_t sub, std::size_t n, const uint8_t* data,
              unsigned char* out) {
    Reply r;
    if (tag_exchange(h, link::kCmdIcode, sub, n, data, r) != link::kOk) return r.status;
    r.copy_arrived(0, out, link::kReplyRoom);
    return link::kOk;
}

// One exchange under command 0x10 whose first reply byte is the result; a reply without it
// acknowledges nothing (kAck).
Status first_byte(ReaderHandle h, uint8_t sub, std::size_t n, const uint8_t* data) {
    Reply r;
    if (tag_exchange(h, link::kCmdIcode, sub, n, data, r) != link::kOk) return r.status;
    return r.count > 0 ? r.at(0) : link::kAck;
}

}  // namespace
}  // namespace kq::cards

extern "C" {

using namespace kq::cards;
namespace link = kq::link;

int16_t KQ_API rf_icode_config(ReaderHandle icdev, unsigned char a, unsigned char b) {
    const link::ExportLock lock(icdev);
    const uint8_t data[2] = {a, b};
    return first_byte(icdev, kSubIcodeConfig, sizeof data, data);
}

int16_t KQ_API rf_icode_get_info(ReaderHandle icdev, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    return copied(icdev, kSubIcodeGetInfo, 0, nullptr, out);
}

int16_t KQ_API rf_icode_set_port(ReaderHandle icdev, unsigned char value) {
    const link::ExportLock lock(icdev);
    const uint8_t data[1] = {value};
    Reply r;
    if (tag_exchange(icdev, link::kCmdIcode, kSubIcodeSetPort, 1, data, r) != link::kOk)
        return r.status;
    return r.starts_with(value) ? link::kOk : link::kIcodeSetPortAck;
}

int16_t KQ_API rf_icode_get_port(ReaderHandle icdev, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    Reply r;
    tag_exchange(icdev, link::kCmdIcode, kSubIcodeGetPort, 0, nullptr, r);
    return hand_back(r, out, 1);
}

int16_t KQ_API rf_icode_read_unselected(ReaderHandle icdev, unsigned char p,
                                        unsigned char slot_code, unsigned char first,
                                        unsigned char count, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (slot_code > kMaxSlotCode || out == nullptr) return link::kRange;
    const uint8_t data[3] = {static_cast<uint8_t>(slot_parameter(slot_code, p) | 0x01), first,
                             count};
    return copied(icdev, kSubIcodeReadUnselected, sizeof data, data, out);
}

int16_t KQ_API rf_icode_anticoll(ReaderHandle icdev, unsigned char p, unsigned char slot_code,
                                 unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (slot_code > kMaxSlotCode || out == nullptr) return link::kRange;
    // Set before the exchange: a failed anticollision has still chosen the slot count.
    link::set_icode_timeslots(icdev, slots_of(slot_code));
    const uint8_t data[1] = {slot_parameter(slot_code, p)};
    return copied(icdev, kSubIcodeAnticoll, sizeof data, data, out);
}

int16_t KQ_API rf_icode_read(ReaderHandle icdev, unsigned char first, unsigned char count,
                             unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (first > kMaxBlock || count > kMaxReadBlocks || out == nullptr) return link::kRange;
    const uint8_t data[2] = {first, count};
    return copied(icdev, kSubIcodeRead, sizeof data, data, out);
}

int16_t KQ_API rf_icode_write(ReaderHandle icdev, unsigned char p, unsigned char block,
                              const unsigned char* data, const unsigned char* slot_field,
                              unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (block > kMaxBlock) return link::kRange;
    if (data == nullptr || slot_field == nullptr || out == nullptr) return link::kRange;
    // One bit per time slot, whole bytes: 1 byte for up to 8 slots, 32 for 256.
    const std::size_t field_bytes = (link::icode_timeslots(icdev) + 7u) / 8u;
    uint8_t body[6 + 32] = {static_cast<uint8_t>(p & 0x1F), block};
    std::memcpy(body + 2, data, 4);
    std::memcpy(body + 6, slot_field, field_bytes);
    return copied(icdev, kSubIcodeWrite, 6 + field_bytes, body, out);
}

int16_t KQ_API rf_icode_halt(ReaderHandle icdev, unsigned char p, const unsigned char* data,
                             unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (data == nullptr || out == nullptr) return link::kRange;
    uint8_t body[5] = {p};
    std::memcpy(body + 1, data, 4);
    return copied(icdev, kSubIcodeHalt, sizeof body, body, out);
}

int16_t KQ_API rf_reset_quiet_bit(ReaderHandle icdev) {
    const link::ExportLock lock(icdev);
    return first_byte(icdev, kSubIcodeResetQuietBit, 0, nullptr);
}

int16_t KQ_API rf_eas(ReaderHandle icdev, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    return copied(icdev, kSubIcodeEas, 0, nullptr, out);
}

int KQ_API rf_get_timeslots(void) {
    return link::last_icode_timeslots();  // names no reader: the last one chosen
}

int16_t KQ_API rf_config_mode(ReaderHandle icdev, unsigned char mode, unsigned char value) {
    const link::ExportLock lock(icdev);
    if (mode == 0) return rf_icode_config(icdev, 2, value);
    if (mode != 1) return link::kForm;
    const uint8_t payload[2] = {0x01, value};
    return exchange_dropped(icdev, link::kCmdConfigMode, payload);
}

}  // extern "C"
