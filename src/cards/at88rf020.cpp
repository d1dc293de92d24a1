// AT88RF020 tags: each operation is one 10-byte tag command sent through the transparent
// exchange rf_apdu_trn, and its answer checked by the command byte and the status byte.
#include <cstring>

#include "kovax_qj.h"
#include "link/link.h"

namespace kq::cards {

namespace {
constexpr std::size_t kCommandLength = 10;
// Operation codes (bits 3-0 of the command byte).
constexpr uint8_t kLock = 0x2;
constexpr uint8_t kWrite = 0x3;
constexpr uint8_t kRead = 0x4;
constexpr uint8_t kCheck = 0x6;
constexpr uint8_t kDeselect = 0xA;
constexpr uint8_t kCount = 0xE;
constexpr std::size_t kPage = 8;

struct Answer {
    link::Status status;   // nonzero: the exchange's result, returned as it is
    const uint8_t* bytes;  // the tag's answer, `length` bytes that really arrived
    std::size_t length;
};

// Sends one command; the answer is bounded by the answer length (reply byte 3) and by the
// reply data that arrived.
Answer run(ReaderHandle h, const uint8_t (&command)[kCommandLength],
           uint8_t (&reply)[link::kMaxReplyData]) {
    std::memset(reply, 0, sizeof reply);
    const link::Status status = rf_apdu_trn(h, 0, 0, 0, kCommandLength, command, reply);
    if (status != link::kOk) return {status, reply, 0};
    const std::size_t arrived = link::reply_length > 4 ? link::reply_length - 4u : 0u;
    const std::size_t n = reply[3] < arrived ? reply[3] : arrived;
    // An answer without the echoed command byte and a status byte is no answer to this
    // command: it gives the acknowledgement code rather than a success.
    if (n < 2 || reply[4] != command[0]) return {link::kAck, reply, 0};
    return {link::kOk, reply + 4, n};
}

uint8_t command_byte(kq_ulong cid, uint8_t operation) {
    return static_cast<uint8_t>((cid & 0x0F) << 4 | operation);
}

// Every operation but the read: the low 4 bits of the status byte are 0 on success.
link::Status operate(ReaderHandle h, const uint8_t (&command)[kCommandLength]) {
    uint8_t reply[link::kMaxReplyData];
    const Answer a = run(h, command, reply);
    if (a.status != link::kOk) return a.status;
    return (a.bytes[1] & 0x0F) == 0 ? link::kOk : a.bytes[1];
}
}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq;  // link::, cards::
using link::Status;

int16_t KQ_API at88rf020_read(ReaderHandle icdev, kq_ulong cid, kq_ulong page, unsigned char* out) {
    const uint8_t page_byte = static_cast<uint8_t>(page);
    const uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kRead),
                                                    page_byte};
    uint8_t reply[link::kMaxReplyData];
    const cards::Answer a = cards::run(icdev, command, reply);
    if (a.status != link::kOk) return a.status;
    if (a.bytes[1] != page_byte) {
        // A status byte of 0 with another page number is no read of this page.
        return a.bytes[1] != 0 ? Status{a.bytes[1]} : link::kAck;
    }
    const std::size_t data = a.length - 2;
    std::memcpy(out, a.bytes + 2, data < cards::kPage ? data : cards::kPage);
    return link::kOk;
}

int16_t KQ_API at88rf020_write(ReaderHandle icdev, kq_ulong cid, kq_ulong page,
                               const unsigned char* data) {
    uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kWrite),
                                              static_cast<uint8_t>(page)};
    std::memcpy(command + 2, data, 8);
    return cards::operate(icdev, command);
}

int16_t KQ_API at88rf020_lock(ReaderHandle icdev, kq_ulong cid, const unsigned char* lock) {
    uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kLock)};
    std::memcpy(command + 6, lock, 4);
    return cards::operate(icdev, command);
}

int16_t KQ_API at88rf020_check(ReaderHandle icdev, kq_ulong cid, const unsigned char* code) {
    uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kCheck)};
    std::memcpy(command + 2, code, 8);
    return cards::operate(icdev, command);
}

int16_t KQ_API at88rf020_deselect(ReaderHandle icdev, kq_ulong cid) {
    const uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kDeselect)};
    return cards::operate(icdev, command);
}

int16_t KQ_API at88rf020_count(ReaderHandle icdev, kq_ulong cid, const unsigned char* data) {
    uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kCount)};
    std::memcpy(command + 4, data, 6);
    return cards::operate(icdev, command);
}

}  // extern "C"
