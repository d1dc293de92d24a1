// ISO 15693 tags: tag_exchange, the standard command set (inventory, select, states, system
// information, block reads, writes and locks, AFI and DSFID), the verified single-block write
// and rf_get_datalen.
#include "cards/iso15693.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kovax_qj.h"

namespace kq::cards {

Status tag_exchange(ReaderHandle handle, uint8_t code, uint8_t sub, std::size_t n,
                    const uint8_t* data, TagReply& dest) {
    if (n > kMaxTagData) return link::kRange;
    uint8_t payload[link::kMaxPayload] = {};
    payload[0] = sub;
    if (n) std::memcpy(payload + 1, data, n);
    const Status sent = link::link_send(handle, code, static_cast<uint8_t>(n + 1), payload);
    if (sent != link::kOk) return sent;
    uint8_t scratch[link::kMaxReplyData] = {};
    const Status status = link::link_receive(handle, scratch, sizeof scratch);
    if (status != link::kOk) return status;
    std::memcpy(dest.data(), scratch, link::reply_length);
    return link::kOk;
}

Status iso_rule_a(ReaderHandle handle, uint8_t sub, std::size_t n, const uint8_t* data) {
    TagReply r{};
    const Status status = tag_exchange(handle, kIso15693Command, sub, n, data, r);
    if (status != link::kOk) return status;
    return rule_a(ReplyView(r));
}

namespace {

enum Sub : uint8_t {
    kInventory = 0x00,
    kSelect = 0x01,
    kResetToReady = 0x02,
    kStayQuiet = 0x03,
    kSystemInfo = 0x04,
    kReadBlocks = 0x05,
    kWriteBlocks = 0x06,
    kLockBlock = 0x07,
    kWriteAfi = 0x08,
    kWriteDsfid = 0x09,
    kLockDsfid = 0x0A,
    kBlockSecurity = 0x0B,
    kLockAfi = 0x0E,
};

constexpr std::size_t kInventoryRecord = 9;  // DSFID and UID
constexpr int kSlots = 16;
constexpr uint8_t kUidLastByte = 0xE0;
// 12 + 4 x 60 = 252 payload bytes: the most blocks one command frame carries.
constexpr unsigned kMaxWriteBlocks = 60;

// Data: flags, one parameter byte, the UID field (10 bytes), checked with rule A.
Status flags_byte_uid(ReaderHandle h, uint8_t sub, uint8_t flags, uint8_t mode, uint8_t value,
                      const unsigned char* uid) {
    uint8_t data[10] = {flags, value};
    put_uid_field(mode, uid, data + 2);
    return iso_rule_a(h, sub, sizeof data, data);
}

// Data: flags and the UID field (9 bytes), checked with rule A.
Status flags_uid(ReaderHandle h, uint8_t sub, uint8_t flags, uint8_t mode,
                 const unsigned char* uid) {
    uint8_t data[9] = {flags};
    put_uid_field(mode, uid, data + 1);
    return iso_rule_a(h, sub, sizeof data, data);
}

// The block reads: rule B, then out[0] = the number of data bytes and the data after it, at
// most `room` of them (what the caller's buffer holds for the blocks asked for).
Status read_counted(ReaderHandle h, uint8_t sub, uint8_t flags, uint8_t mode, uint8_t first,
                    uint8_t count, const unsigned char* uid, std::size_t room, unsigned char* out) {
    uint8_t data[11] = {flags, first, count};
    put_uid_field(mode, uid, data + 3);
    TagReply r{};
    const Status status = tag_exchange(h, kIso15693Command, sub, sizeof data, data, r);
    if (status != link::kOk) return status;
    const ReplyView reply(r);
    const Status checked = rule_b(reply);
    if (checked != link::kOk) return checked;
    // A reply without its two status bytes cannot be a successful read: it is refused as
    // malformed rather than reported as success.
    if (reply.size() < 2) return link::kForm;
    const std::size_t n = std::min(reply.size() - 2, room);
    out[0] = static_cast<uint8_t>(n);
    reply.copy(2, n, out + 1);
    return link::kOk;
}

}  // namespace

}  // namespace kq::cards

extern "C" {

using namespace kq::cards;
namespace link = kq::link;

int16_t KQ_API rf_inventory(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                            unsigned char* out) {
    const uint8_t data[3] = {static_cast<uint8_t>(0x06 | (mode & 0x03) << 4),
                             static_cast<uint8_t>((mode & 0x01) ? afi : 0x00), 0x00};
    TagReply buffer{};
    const Status status = tag_exchange(icdev, kIso15693Command, kInventory, 3, data, buffer);
    if (status != link::kOk) return status;
    const ReplyView r(buffer);

    if (mode & 0x02) {  // one slot
        if (r[0] == 0 && r[1] == 0 && r[2] == 0) {
            out[0] = kInventoryRecord;
            r.copy(3, kInventoryRecord, out + 1);
            return link::kOk;
        }
        return r[0] ? r[0] : r[1] ? r[1] : tag_error(r[3]);
    }

    // Sixteen slots: one-byte statuses for empty or colliding slots, 12-byte entries for the
    // tags; anything else ends the scan, keeping the tags found before it.
    std::size_t p = 0;
    std::size_t taken = 0;
    for (int pass = 0; pass < kSlots; ++pass) {
        if (r[p] || r[p + 1]) {
            p += 1;
        } else if (r[p + 2] == 0 && r[p + 11] == kUidLastByte) {
            r.copy(p + 3, kInventoryRecord, out + 1 + taken);
            taken += kInventoryRecord;
            p += 12;
        } else {
            break;
        }
    }
    if (taken == 0) return 1;  // no tag answered
    out[0] = static_cast<uint8_t>(taken);
    return link::kOk;
}

int16_t KQ_API rf_select_uid(ReaderHandle icdev, const unsigned char* uid) {
    uint8_t data[9] = {kAddressedFlags};
    std::memcpy(data + 1, uid, 8);
    return iso_rule_a(icdev, kSelect, sizeof data, data);
}

int16_t KQ_API rf_reset_to_ready(ReaderHandle icdev, unsigned char mode, const unsigned char* uid) {
    return flags_uid(icdev, kResetToReady, flags2(mode), mode, uid);
}

int16_t KQ_API rf_stay_quiet(ReaderHandle icdev, const unsigned char* uid) {
    uint8_t data[9] = {kAddressedFlags};
    std::memcpy(data + 1, uid, 8);
    TagReply r{};
    const Status status = tag_exchange(icdev, kIso15693Command, kStayQuiet, 9, data, r);
    if (status != link::kOk) return status;
    return rule_b(ReplyView(r));
}

int16_t KQ_API rf_get_sysinfo(ReaderHandle icdev, unsigned char mode, const unsigned char* uid,
                              unsigned char* out) {
    uint8_t data[9] = {flags2(mode)};
    put_uid_field(mode, uid, data + 1);
    TagReply buffer{};
    const Status status = tag_exchange(icdev, kIso15693Command, kSystemInfo, 9, data, buffer);
    if (status != link::kOk) return status;
    const ReplyView r(buffer);
    const Status checked = rule_b(r);
    if (checked != link::kOk) return checked;
    // Information flags, UID, then one byte for each of DSFID, AFI, memory size, IC reference.
    const std::size_t length = 9 + std::popcount(static_cast<unsigned>(r[2] & 0x0F));
    out[0] = static_cast<uint8_t>(length);
    r.copy(2, length, out + 1);
    return link::kOk;
}

int16_t KQ_API rf_read_mulblock(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                unsigned char count, const unsigned char* uid, unsigned char* out) {
    // With the option flag every block comes after its security status byte.
    const std::size_t room = static_cast<std::size_t>(count) * ((mode & 0x04) ? 5 : 4);
    return read_counted(icdev, kReadBlocks, flags3(mode), mode, first, count, uid, room, out);
}

int16_t KQ_API rf_write_mulblock(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                 unsigned char count, const unsigned char* uid,
                                 const unsigned char* data) {
    if (count > kMaxWriteBlocks) return link::kRange;  // would not fit one command frame
    uint8_t body[11 + 4 * kMaxWriteBlocks] = {flags3(mode), first, count};
    put_uid_field(mode, uid, body + 3);
    const std::size_t bytes = 4u * count;
    if (bytes) std::memcpy(body + 11, data, bytes);
    return iso_rule_a(icdev, kWriteBlocks, 11 + bytes, body);
}

int16_t KQ_API rf_lock_block(ReaderHandle icdev, unsigned char mode, unsigned char block,
                             const unsigned char* uid) {
    return flags_byte_uid(icdev, kLockBlock, flags3(mode), mode, block, uid);
}

int16_t KQ_API rf_write_AFI(ReaderHandle icdev, unsigned char mode, unsigned char afi,
                            const unsigned char* uid) {
    return flags_byte_uid(icdev, kWriteAfi, flags3(mode), mode, afi, uid);
}

int16_t KQ_API rf_write_DSFID(ReaderHandle icdev, unsigned char mode, unsigned char dsfid,
                              const unsigned char* uid) {
    return flags_byte_uid(icdev, kWriteDsfid, flags3(mode), mode, dsfid, uid);
}

int16_t KQ_API rf_lock_DSFID(ReaderHandle icdev, unsigned char mode, const unsigned char* uid) {
    return flags_uid(icdev, kLockDsfid, flags3(mode), mode, uid);
}

int16_t KQ_API rf_get_mulblock_security(ReaderHandle icdev, unsigned char mode, unsigned char first,
                                        unsigned char count, const unsigned char* uid,
                                        unsigned char* out) {
    return read_counted(icdev, kBlockSecurity, flags2(mode), mode, first, count, uid, count, out);
}

int16_t KQ_API rf_lock_AFI(ReaderHandle icdev, unsigned char mode, const unsigned char* uid) {
    return flags_uid(icdev, kLockAfi, flags3(mode), mode, uid);
}

int16_t KQ_API rf_write_single_block(ReaderHandle icdev, unsigned char mode, unsigned char block,
                                     const unsigned char* uid, const unsigned char* data) {
    const uint8_t m = static_cast<uint8_t>(mode | 0x04);
    // The write's own result is not used: the read-back decides.
    rf_write_mulblock(icdev, m, block, 1, uid, data);
    uint8_t scratch[1 + 5] = {};
    const Status status = rf_read_mulblock(icdev, m, block, 1, uid, scratch);
    if (status != link::kOk) return status;
    const std::size_t read = scratch[0];
    // Fewer than 4 bytes read back cannot show the block's content: not confirmed.
    if (read < 4) return link::kAck;
    return std::memcmp(scratch + read - 3, data, 4) == 0 ? link::kOk : link::kAck;
}

int KQ_API rf_get_datalen(void) {
    return link::reply_length;
}

}  // extern "C"
