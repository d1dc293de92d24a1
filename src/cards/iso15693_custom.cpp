// ISO 15693 custom commands: inventory reads with block data (normal and fast), the EAS
// commands, and the two-block write and lock.
#include <array>
#include <cstring>

#include "cards/iso15693.h"
#include "kovax_qj.h"

namespace kq::cards {
namespace {

constexpr uint8_t kManufacturer = 0x04;  // the IC manufacturer code custom commands carry
constexpr int kSlots = 16;
constexpr std::size_t kEasAnswer = 32;
constexpr std::size_t kEasReply = 3 + kEasAnswer;  // statuses, response flags, the answer
// The largest record that fits one reply after its two status bytes and response flags.
constexpr std::size_t kMaxRecord = link::kMaxReplyData - 3;

Status inventory_read(ReaderHandle h, uint8_t sub, uint8_t mode, uint8_t afi, uint8_t first,
                      uint8_t count, unsigned char* out) {
    if (out == nullptr) return link::kRange;
    const std::size_t record = 4u * count + ((mode & 0x04) ? 8 : 0);
    // A record that no reply can hold has no meaning: refused before anything is sent.
    if (record > kMaxRecord) return link::kRange;
    const uint8_t data[6] = {static_cast<uint8_t>(0x06 | (mode & 0x07) << 4),
                             kManufacturer,
                             static_cast<uint8_t>((mode & 0x01) ? afi : 0x00),
                             0x00,
                             first,
                             count};
    Reply r;
    if (tag_exchange(h, link::kCmdIso15693, sub, sizeof data, data, r) != link::kOk)
        return r.status;

    if (mode & 0x02) {  // one slot
        const Status checked = rule_c(r);
        if (checked != link::kOk) return checked;
        // A success that ends before the record has no record to hand back.
        if (r.count < 3 + record) return link::kForm;
        r.copy(3, record, out + 1);
        out[0] = static_cast<uint8_t>(record);
        return link::kOk;
    }

    // Sixteen slots: an entry is two zero status bytes and zero response flags, then the
    // record; any other byte is a one-byte slot status. No entry starts past the reply's end.
    std::size_t p = 0;
    std::size_t taken = 0;
    for (int pass = 0; pass < kSlots && p < r.count; ++pass) {
        if (r.at(p) == 0 && r.at(p + 1) == 0 && r.at(p + 2) == 0) {
            // A record cut short by the reply's end reads as zeros, but only while the byte
            // count of out[0] can still report it.
            if (taken + record > 0xFF) break;
            r.copy(p + 3, record, out + 1 + taken);
            taken += record;
            p += record + 3;
        } else {
            p += 1;
        }
    }
    out[0] = static_cast<uint8_t>(taken);
    return link::kOk;
}

// The EAS data: flags (mode bit 0 the select flag) and the manufacturer code.
std::array<uint8_t, 2> eas_data(uint8_t mode) {
    return {static_cast<uint8_t>(0x02 | (mode & 0x01) << 4), kManufacturer};
}

Status eas_rule_a(ReaderHandle h, uint8_t sub, uint8_t mode) {
    return iso_rule_a(h, sub, 2, eas_data(mode).data());
}

uint8_t two_block_flags(uint8_t mode) {
    return static_cast<uint8_t>(0x42 | (mode & 0x07) << 4);
}

}  // namespace
}  // namespace kq::cards

extern "C" {

using namespace kq::cards;
namespace link = kq::link;

int16_t KQ_API rf_inventory_read(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                                 unsigned char first, unsigned char count, unsigned char* out) {
    const link::ExportLock lock(icdev);
    return inventory_read(icdev, kSubInventoryRead, mode, afi, first, count, out);
}

int16_t KQ_API rf_fast_inventory_read(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                                      unsigned char first, unsigned char count,
                                      unsigned char* out) {
    const link::ExportLock lock(icdev);
    return inventory_read(icdev, kSubFastInventoryRead, mode, afi, first, count, out);
}

int16_t KQ_API rf_set_EAS(ReaderHandle icdev, unsigned char mode) {
    const link::ExportLock lock(icdev);
    return eas_rule_a(icdev, kSubSetEas, mode);
}

int16_t KQ_API rf_clear_EAS(ReaderHandle icdev, unsigned char mode) {
    const link::ExportLock lock(icdev);
    return eas_rule_a(icdev, kSubClearEas, mode);
}

int16_t KQ_API rf_alarm_EAS(ReaderHandle icdev, unsigned char mode, unsigned char* out) {
    const link::ExportLock lock(icdev);
    if (out == nullptr) return link::kRange;
    Reply r;
    if (tag_exchange(icdev, link::kCmdIso15693, kSubAlarmEas, 2, eas_data(mode).data(), r) !=
        link::kOk)
        return r.status;
    const Status checked = rule_c(r);
    if (checked != link::kOk) return checked;
    // A success that ends before the tag's 32 answer bytes has no answer to hand back.
    if (r.count < kEasReply) return link::kForm;
    r.copy(3, kEasAnswer, out);
    return link::kOk;
}

int16_t KQ_API rf_lock_EAS(ReaderHandle icdev, unsigned char mode) {
    const link::ExportLock lock(icdev);
    return eas_rule_a(icdev, kSubLockEas, mode);
}

int16_t KQ_API rf_write_2_blocks(ReaderHandle icdev, unsigned char mode, unsigned char block,
                                 const unsigned char* uid, const unsigned char* data) {
    const link::ExportLock lock(icdev);
    if (data == nullptr || uid_missing(mode, uid)) return link::kRange;
    if (block & 0x01) return link::kForm;  // the pair starts at an even block
    uint8_t body[18] = {two_block_flags(mode), block};
    put_uid_field(mode, uid, body + 2);
    std::memcpy(body + 10, data, 8);
    return iso_rule_a(icdev, kSubWrite2Blocks, sizeof body, body);
}

int16_t KQ_API rf_lock_2_blocks(ReaderHandle icdev, unsigned char mode, unsigned char block,
                                const unsigned char* uid) {
    const link::ExportLock lock(icdev);
    if (uid_missing(mode, uid)) return link::kRange;
    uint8_t body[10] = {two_block_flags(mode), block};
    put_uid_field(mode, uid, body + 2);
    return iso_rule_a(icdev, kSubLock2Blocks, sizeof body, body);
}

}  // extern "C"
