// AT88RF020 tags: each operation is one 10-byte tag command sent through the transparent
// exchange of rf_apdu_trn, and its answer checked by the command byte and the status byte.
#include <cstring>

#include "cards/cards.h"
#include "kovax_qj.h"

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
// Reply bytes of the transparent exchange: the answer's length at byte 3 (not relied on:
// the answer is taken as it arrived), then the answer itself, whose byte 0 echoes the
// command byte and whose byte 1 is the status (or the page number).
constexpr std::size_t kEcho = 4;
constexpr std::size_t kStatus = 5;

// Sends one command into `r`. The answer bytes decide, as they arrived: a reply that ends
// before the status byte, or whose first answer byte is not the command byte, is no answer
// to this command and gives the acknowledgement code rather than a success.
Status run(ReaderHandle h, const uint8_t (&command)[kCommandLength], Reply& r) {
    if (apdu_exchange(h, 0, 0, 0, kCommandLength, command, r) != link::kOk) return r.status;
    if (!r.has(kStatus + 1) || r.at(kEcho) != command[0]) return link::kAck;
    return link::kOk;
}

uint8_t command_byte(kq_ulong cid, uint8_t operation) {
    return static_cast<uint8_t>((cid & 0x0F) << 4 | operation);
}

// Every operation but the read: the low 4 bits of the status byte are 0 on success.
Status operate(ReaderHandle h, const uint8_t (&command)[kCommandLength]) {
    Reply r;
    const Status status = run(h, command, r);
    if (status != link::kOk) return status;
    return (r.at(kStatus) & 0x0F) == 0 ? link::kOk : r.at(kStatus);
}

// An operation with `n` bytes of the caller's data at command byte `at` (page at byte 1).
Status operate_with(ReaderHandle h, kq_ulong cid, uint8_t operation, uint8_t page,
                    std::size_t at, const unsigned char* data, std::size_t n) {
    if (data == nullptr) return link::kRange;
    uint8_t command[kCommandLength] = {command_byte(cid, operation), page};
    std::memcpy(command + at, data, n);
    return operate(h, command);
}
}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq;  // link::, cards::
using link::Status;

int16_t KQ_API at88rf020_read(ReaderHandle icdev, kq_ulong cid, kq_ulong page, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    const uint8_t page_byte = static_cast<uint8_t>(page);
    const uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kRead),
                                                    page_byte};
    link::Reply r;
    const Status status = cards::run(icdev, command, r);
    if (status != link::kOk) return status;
    const uint8_t echoed = r.at(cards::kStatus);
    if (echoed != page_byte) {
        // A status byte of 0 with another page number is no read of this page.
        return echoed != 0 ? Status{echoed} : link::kAck;
    }
    // The page bytes after the echoed page number as they arrived, 8 at most, whatever the
    // answer's length byte says; an answer that ends at the page number read no page.
    if (r.copy_arrived(cards::kStatus + 1, out, cards::kPage) == 0) return link::kForm;
    return link::kOk;
}

int16_t KQ_API at88rf020_write(ReaderHandle icdev, kq_ulong cid, kq_ulong page,
                               const unsigned char* data) {
    const link::ExportLock lock(icdev);
    return cards::operate_with(icdev, cid, cards::kWrite, static_cast<uint8_t>(page), 2, data, 8);
}

int16_t KQ_API at88rf020_lock(ReaderHandle icdev, kq_ulong cid, const unsigned char* lock_bytes) {
    const link::ExportLock lock(icdev);
    return cards::operate_with(icdev, cid, cards::kLock, 0, 6, lock_bytes, 4);
}

int16_t KQ_API at88rf020_check(ReaderHandle icdev, kq_ulong cid, const unsigned char* code) {
    const link::ExportLock lock(icdev);
    return cards::operate_with(icdev, cid, cards::kCheck, 0, 2, code, 8);
}

int16_t KQ_API at88rf020_deselect(ReaderHandle icdev, kq_ulong cid) {
    const link::ExportLock lock(icdev);
    const uint8_t command[cards::kCommandLength] = {cards::command_byte(cid, cards::kDeselect)};
    return cards::operate(icdev, command);
}

int16_t KQ_API at88rf020_count(ReaderHandle icdev, kq_ulong cid, const unsigned char* data) {
    const link::ExportLock lock(icdev);
    return cards::operate_with(icdev, cid, cards::kCount, 0, 4, data, 6);
}

}  // extern "C"
