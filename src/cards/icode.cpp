// I-CODE labels: configuration, port and information of the reader's I-CODE unit, the
// time-slot anticollision and the slot-organised reads, writes and halt, EAS, the time-slot
// count they share (icode_timeslots), and rf_config_mode.
#include <algorithm>
#include <cstring>

#include "cards/iso15693.h"
#include "kovax_qj.h"

namespace kq::cards {

uint16_t icode_timeslots = 1;

namespace {

enum Sub : uint8_t {
    kConfig = 0x01,
    kGetInfo = 0x02,
    kSetPort = 0x03,
    kGetPort = 0x04,
    kReadUnselected = 0x05,
    kAnticoll = 0x06,
    kRead = 0x07,
    kWrite = 0x08,
    kHalt = 0x09,
    kResetQuietBit = 0x0A,
    kEas = 0x0B,
};

constexpr uint8_t kMaxSlotCode = 7;
constexpr uint8_t kMaxBlock = 15;
constexpr uint8_t kMaxReadBlocks = 16;
constexpr uint8_t kConfigModeCommand = 0x1A;

// Code 1 gives 4 slots, not 2: 1, 4, 8, ... 256.
uint16_t slots_of(uint8_t code) {
    return code == 0 ? 1 : static_cast<uint16_t>(2u << code);
}

uint8_t slot_parameter(uint8_t code, uint8_t p) {
    return static_cast<uint8_t>(code << 5 | (p & 0x1F));
}

// A full reply's size, as far as one reply can carry it.
std::size_t full_reply(std::size_t bytes) {
    return std::min(bytes, link::kMaxReplyData);
}

// One exchange under command 0x10 whose reply goes to `out` whole, at most `room` bytes.
Status copied(ReaderHandle h, uint8_t sub, std::size_t n, const uint8_t* data, std::size_t room,
              unsigned char* out) {
    TagReply r{};
    const Status status = tag_exchange(h, kIcodeCommand, sub, n, data, r);
    if (status != link::kOk) return status;
    const std::size_t bytes = std::min<std::size_t>(link::reply_length, room);
    if (bytes) std::memcpy(out, r.data(), bytes);
    return link::kOk;
}

// One exchange under command 0x10 whose first reply byte is the result.
Status first_byte(ReaderHandle h, uint8_t sub, std::size_t n, const uint8_t* data) {
    TagReply r{};
    const Status status = tag_exchange(h, kIcodeCommand, sub, n, data, r);
    if (status != link::kOk) return status;
    return ReplyView(r)[0];
}

}  // namespace
}  // namespace kq::cards

extern "C" {

using namespace kq::cards;
namespace link = kq::link;

int16_t KQ_API rf_icode_config(ReaderHandle icdev, unsigned char a, unsigned char b) {
    const uint8_t data[2] = {a, b};
    return first_byte(icdev, kConfig, sizeof data, data);
}

int16_t KQ_API rf_icode_get_info(ReaderHandle icdev, unsigned char* out) {
    return copied(icdev, kGetInfo, 0, nullptr, 3, out);
}

int16_t KQ_API rf_icode_set_port(ReaderHandle icdev, unsigned char value) {
    const uint8_t data[1] = {value};
    TagReply buffer{};
    const Status status = tag_exchange(icdev, kIcodeCommand, kSetPort, 1, data, buffer);
    if (status != link::kOk) return status;
    return ReplyView(buffer)[0] == value ? link::kOk : link::kIcodeSetPortAck;
}

int16_t KQ_API rf_icode_get_port(ReaderHandle icdev, unsigned char* out) {
    TagReply buffer{};
    const Status status = tag_exchange(icdev, kIcodeCommand, kGetPort, 0, nullptr, buffer);
    if (status != link::kOk) return status;
    out[0] = ReplyView(buffer)[0];
    return link::kOk;
}

int16_t KQ_API rf_icode_read_unselected(ReaderHandle icdev, unsigned char p,
                                        unsigned char slot_code, unsigned char first,
                                        unsigned char count, unsigned char* out) {
    if (slot_code > kMaxSlotCode) return link::kRange;
    const uint8_t data[3] = {static_cast<uint8_t>(slot_parameter(slot_code, p) | 0x01), first,
                             count};
    const std::size_t room = full_reply(slots_of(slot_code) * (1u + 4u * count));
    return copied(icdev, kReadUnselected, sizeof data, data, room, out);
}

int16_t KQ_API rf_icode_anticoll(ReaderHandle icdev, unsigned char p, unsigned char slot_code,
                                 unsigned char* out) {
    if (slot_code > kMaxSlotCode) return link::kRange;
    // Set before the exchange: a failed anticollision has still chosen the slot count.
    icode_timeslots = slots_of(slot_code);
    const uint8_t data[1] = {slot_parameter(slot_code, p)};
    return copied(icdev, kAnticoll, sizeof data, data, full_reply(8u * icode_timeslots), out);
}

int16_t KQ_API rf_icode_read(ReaderHandle icdev, unsigned char first, unsigned char count,
                             unsigned char* out) {
    if (first > kMaxBlock || count > kMaxReadBlocks) return link::kRange;
    const uint8_t data[2] = {first, count};
    const std::size_t room = full_reply(icode_timeslots * (1u + 4u * count));
    return copied(icdev, kRead, sizeof data, data, room, out);
}

int16_t KQ_API rf_icode_write(ReaderHandle icdev, unsigned char p, unsigned char block,
                              const unsigned char* data, const unsigned char* slot_field,
                              unsigned char* out) {
    if (block > kMaxBlock) return link::kRange;
    // One bit per time slot, whole bytes: 1 byte for up to 8 slots, 32 for 256.
    const std::size_t field_bytes = (icode_timeslots + 7u) / 8u;
    uint8_t body[6 + 32] = {static_cast<uint8_t>(p & 0x1F), block};
    std::memcpy(body + 2, data, 4);
    std::memcpy(body + 6, slot_field, field_bytes);
    return copied(icdev, kWrite, 6 + field_bytes, body, full_reply(icode_timeslots), out);
}

int16_t KQ_API rf_icode_halt(ReaderHandle icdev, unsigned char p, const unsigned char* data,
                             unsigned char* out) {
    uint8_t body[5] = {p};
    std::memcpy(body + 1, data, 4);
    return copied(icdev, kHalt, sizeof body, body, full_reply(icode_timeslots), out);
}

int16_t KQ_API rf_reset_quiet_bit(ReaderHandle icdev) {
    return first_byte(icdev, kResetQuietBit, 0, nullptr);
}

int16_t KQ_API rf_eas(ReaderHandle icdev, unsigned char* out) {
    return copied(icdev, kEas, 0, nullptr, 1, out);
}

int KQ_API rf_get_timeslots(void) {
    return icode_timeslots;
}

int16_t KQ_API rf_config_mode(ReaderHandle icdev, unsigned char mode, unsigned char value) {
    if (mode == 0) return rf_icode_config(icdev, 2, value);
    if (mode != 1) return link::kForm;
    const uint8_t payload[2] = {0x01, value};
    const Status sent = link::link_send(icdev, kConfigModeCommand, 2, payload);
    if (sent != link::kOk) return sent;
    uint8_t discarded[link::kMaxReplyData];
    return link::link_receive(icdev, discarded, sizeof discarded);
}

}  // extern "C"
